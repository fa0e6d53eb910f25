// Evolves the regression task for a few thousand steps through the installed headers
// and libraries, then writes and reads back its best expression.
#include <iostream>
#include <sstream>

#include "demo/regression_task.h"
#include "engine/population.h"
#include "engine/rnd.h"

int main() {
  vintrel::RegressionTask task;
  vintrel::RunParams params;
  vintrel::seed_random(7);
  vintrel::Population population(task, params, 300);
  population.run_until(0, 3000, 0.0f);
  std::ostringstream text;
  population.best()->write(0, text);
  vintrel::Individual copy(*population.best());
  std::istringstream in(text.str());
  if (copy.read(in, 1) != vintrel::kReadOk) return 2;
  std::cout << population.step_count() << text.str() << "\n";
  return 0;
}
