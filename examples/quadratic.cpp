#include <iostream>

#include "engine/population.h"
#include "engine/rnd.h"

using namespace vintrel;

float x_value = 0;  // the input the terminal X reads

float eval_x(Individual&) { return x_value; }
float eval_one(Individual&) { return 1; }
float eval_plus(Individual& ind) {
  float a = ind.eval_next();  // first argument first
  float b = ind.eval_next();
  return a + b;
}
float eval_times(Individual& ind) {
  float a = ind.eval_next();
  float b = ind.eval_next();
  return a * b;
}

// Evolve x^2 + x + 1 on x = 0..9.
class QuadraticTask : public Task {
 public:
  QuadraticTask() {
    add_primitive(std::make_unique<Primitive>("one", 0, 0, 100, &eval_one));
    add_primitive(std::make_unique<Primitive>("x", 0, 0, 100, &eval_x));
    add_primitive(std::make_unique<Primitive>("plus", 2, 0, 100, &eval_plus));
    add_primitive(std::make_unique<Primitive>("times", 2, 0, 100, &eval_times));
  }
  float fitness(Individual& ind) override {
    float sum = 0;
    for (int x = 0; x < 10; ++x) {
      x_value = static_cast<float>(x);
      float e = static_cast<float>(x * x + x + 1) - ind.evaluate();
      sum -= e * e;
    }
    ind.set_fitness(sum);
    return sum;
  }
};

int main() {
  QuadraticTask task;
  RunParams params;  // defaults; change slots before creating the population
  seed_random(42);
  Population population(task, params, 500);
  population.run_until(0, 20000, 0.0f);  // no deadline, 20000 steps, stop at a perfect score
  population.best()->write(0, std::cout);
}
