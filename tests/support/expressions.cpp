#include "tests/support/expressions.h"

#include <algorithm>
#include <sstream>
#include <string>

namespace vintrel::testing {

Node number(int value) { return Node{kNumber, static_cast<uint8_t>(127 - value)}; }

Node node(uint8_t op, uint8_t operand) { return Node{op, operand}; }

std::vector<Node> expression_of(const Individual& individual) {
  // Walked rather than the kept length(): tests also grow and change nodes in place.
  int16_t length =
      Individual::checked_length(individual.nodes(), individual.capacity(), individual.primitives(),
                                 individual.primitive_count());
  return std::vector<Node>(individual.nodes(), individual.nodes() + std::max<int16_t>(length, 0));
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
