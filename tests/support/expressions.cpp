#include "tests/support/expressions.h"

#include <sstream>

namespace vintrel::testing {

Node number(int value) { return Node{kNumber, static_cast<uint8_t>(127 - value)}; }

Node node(uint8_t op, uint8_t operand) { return Node{op, operand}; }

std::vector<Node> expression_of(Individual& individual) {
  int16_t length = individual.subtree_length(0);
  return std::vector<Node>(individual.nodes(), individual.nodes() + length);
}

std::string written(Individual& individual, int16_t layout) {
  std::ostringstream out;
  individual.write(layout, out);
  return out.str();
}

}  // namespace vintrel::testing
