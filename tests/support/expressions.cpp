#include "tests/support/expressions.h"

#include <sstream>
#include <string>

namespace vintrel::testing {

Node number(int value) { return Node{kNumber, static_cast<uint8_t>(127 - value)}; }

Node node(uint8_t op, uint8_t operand) { return Node{op, operand}; }

std::vector<Node> expression_of(const Individual& individual) {
  // Counted afresh rather than taken from length(), so that a test sees the nodes that
  // are there even where the kept length is wrong; empty when they are no expression.
  int16_t length =
      Individual::checked_length(individual.nodes(), individual.capacity(), individual.primitives(),
                                 individual.primitive_count());
  if (length < 0) return {};
  return std::vector<Node>(individual.nodes(), individual.nodes() + length);
}

std::string written(Individual& individual, int16_t layout) {
  std::ostringstream out;
  individual.write(layout, out);
  return out.str();
}

std::string raw_of(const Individual& individual) {
  std::string list;
  for (int16_t i = 0; i < individual.capacity(); ++i) {
    const Node& n = individual.nodes()[i];
    list += std::to_string(n.op) + ' ' + std::to_string(n.operand) + '\n';
  }
  return list;
}

}  // namespace vintrel::testing
