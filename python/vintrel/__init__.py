"""vintrel: symbolic regression by steady-state genetic programming, as a scikit-learn
estimator over vintrel's C++ search."""

from vintrel._vintrel import __version__
from vintrel.regressor import SymbolicRegressor

__license__ = "MIT"
__all__ = ["SymbolicRegressor", "__version__"]
