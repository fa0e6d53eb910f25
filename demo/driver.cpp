/*
 * Evolves a population on RegressionTask in periods, writing a report after each period and a last
 * one at the end. The step limit and the target are tested between periods, and the result is 1 if
 * the target was met, otherwise 0. The task and the parameters are built first because the
 * population is constructed from both.
 */
#include "demo/driver.h"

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
// Fitness is minus the squared error summed over 20 cases, so -4 allows a mean squared error of
// 0.2.
constexpr float kTarget = -4.0f;

// `opening`, then "<steps> generates, error = <best>" and the best member on the next
// line.
void write_report(std::ostream& out, const char* opening, Population& population) {
  out << opening;
  out << population.step_count();
  out << " generates, error = ";
  write_number(out, population.best_fitness());
  out << "\n";
  population.best()->write(0, out);
}

}  // namespace

int run_regression_demo(std::ostream& out) {
  auto task = std::make_unique<RegressionTask>();
  auto params = std::make_unique<RunParams>();
  seed_random(static_cast<uint32_t>(wall_seconds()));
  auto population = std::make_unique<Population>(*task, *params, kPopulationSize);

  bool done = false;
  while (population->step_count() < kStepLimit && !done) {
    population->run_until(wall_seconds() + kPeriodSeconds, kPeriodSteps, kTarget);
    write_report(out, "\n\nAfter ", *population);
    done = population->best_fitness() >= kTarget;
  }
  out << "\n\nFINAL RESULTS...";
  write_report(out, "\nAfter ", *population);

  // Released in reverse order of construction, the population before what it was built from.
  population.reset();
  params.reset();
  task.reset();
  return done ? 1 : 0;
}

}  // namespace vintrel
