// What the Levenberg-Marquardt fits of constants share (Eigen's headers: included by the
// fitting library's own sources only).
#pragma once

#include <Eigen/Core>

namespace vintrel {

// The types Eigen's Levenberg-Marquardt asks of a functor, for any count of parameters
// and residuals.
struct LeastSquaresFunctor {
  using Scalar = double;
  using InputType = Eigen::VectorXd;
  using ValueType = Eigen::VectorXd;
  using JacobianType = Eigen::MatrixXd;
  enum { InputsAtCompileTime = Eigen::Dynamic, ValuesAtCompileTime = Eigen::Dynamic };
};

// A residual this large stands for one that is not finite: the solver's norm of it
// grows so much that no step to such a point is taken.
constexpr double kHugeResidual = 1e30;

}  // namespace vintrel
