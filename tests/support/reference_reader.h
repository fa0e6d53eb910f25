// A second reader of the expression text format, for checking Individual::read.
//
// It is written straight from the grammar, one recursive call per expression and per
// pair of parentheses, over a whole text held in memory: slow and plain, sharing no code
// with the reader it checks. Its stack grows with the nesting of the text, so it suits
// texts of the fuzzer's sizes (16 KB), not arbitrarily deep ones. It follows the same choices where
// the format leaves some open: a zero byte ends a token, bytes 128 to 255 are name characters,
// number tokens saturate far above every range checked, a number needs primitive 0 to be a terminal
// (kReadNumberNoTerminal otherwise) and takes the operand primitive 0 names for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/individual.h"

namespace vintrel::testing {

struct ReferenceRead {
  int16_t code;             // a ReadResult
  std::vector<Node> nodes;  // the nodes stored before the read ended, in order
  std::size_t consumed;     // how many characters of the text the read took
};

// Reads one expression from the start of `text` for an individual of `capacity` nodes
// whose task has `count` primitives in `primitives` (not owned).
ReferenceRead reference_read(std::string_view text, const PrimitiveSlot* primitives, int16_t count,
                             int16_t capacity);

}  // namespace vintrel::testing
