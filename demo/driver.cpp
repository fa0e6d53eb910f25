#include "demo/driver.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <memory>
#include <ostream>

#include "demo/regression_task.h"
#include "engine/population.h"
#include "engine/run_params.h"
#include "platform/clock.h"
#include "platform/number_format.h"
#include "platform/random.h"

namespace vintrel {
namespace {

constexpr uint16_t kPopulationSize = 2000;
constexpr int32_t kStepLimit = 80000;
constexpr int32_t kPeriodSeconds = 5;
constexpr int32_t kPeriodSteps = 1000;
constexpr float kTarget = -4.0f;

// The deadline of a period that starts now. Within the last seconds before 2^31 it
// lies beyond every reading of the 32-bit clock: no deadline then (0), since none could
// be met.
int32_t period_deadline() {
  int32_t now = wall_seconds();
  return now > INT32_MAX - kPeriodSeconds ? 0 : now + kPeriodSeconds;
}

// `heading` (if any) and `opening` as pieces of their own, then "<steps> generates,
// error = <best>" and the best member on the next line; then flushes `out`. Returns
// whether all of it was written: otherwise says so on `diagnostics`.
bool write_report(std::ostream& out, const char* heading, const char* opening,
                  Population& population, std::ostream& diagnostics) {
  errno = 0;
  if (heading != nullptr) out << heading;
  out << opening;
  out << population.step_count();
  out << " generates, error = ";
  write_number(out, population.best_fitness());
  out << "\n";
  population.best()->write(0, out);
  out.flush();
  if (out) return true;
  const int error = errno;
  diagnostics << "vintrel: cannot write the reports";
  if (error != 0) diagnostics << " (" << std::strerror(error) << ")";
  diagnostics << "; stopped after " << population.step_count() << " steps" << std::endl;
  return false;
}

}  // namespace

int run_regression_demo(std::ostream& out, std::ostream& diagnostics) {
  auto task = std::make_unique<RegressionTask>();
  auto params = std::make_unique<RunParams>();
  seed_random(static_cast<uint32_t>(wall_seconds()));
  auto population = std::make_unique<Population>(*task, *params, kPopulationSize);

  bool done = false;
  while (population->step_count() < kStepLimit && !done) {
    population->run_until(period_deadline(), kPeriodSteps, kTarget);
    if (!write_report(out, nullptr, "\n\nAfter ", *population, diagnostics)) {
      return kStatusOutputFailed;
    }
    done = population->best_fitness() >= kTarget;
  }
  if (!write_report(out, "\n\nFINAL RESULTS...", "\nAfter ", *population, diagnostics)) {
    return kStatusOutputFailed;
  }
  // Leaving the scope deletes the population, then the parameters, then the task.
  return done ? kStatusReached : kStatusNotReached;
}

int run_regression_demo(std::ostream& out) { return run_regression_demo(out, std::cerr); }

}  // namespace vintrel
