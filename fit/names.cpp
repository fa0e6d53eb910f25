/*
 * Turns column names into distinct identifiers, one per column in the same order. The numbered
 * suffix comes last, so that uniqueness is tested on the name in its final form.
 */
#include "fit/names.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "fit/data_task.h"

namespace vintrel {
namespace {

// Python's keywords: a formula's names must not be one, or SymPy would not parse it.
constexpr std::array<std::string_view, 35> kKeywords = {
    "False", "None",     "True",  "and",    "as",   "assert", "async",  "await",    "break",
    "class", "continue", "def",   "del",    "elif", "else",   "except", "finally",  "for",
    "from",  "global",   "if",    "import", "in",   "is",     "lambda", "nonlocal", "not",
    "or",    "pass",     "raise", "return", "try",  "while",  "with",   "yield"};

// Compares ranges itself, so the answer does not depend on the locale.
bool plain(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool reserved(const std::string& name) {
  if (std::find(kKeywords.begin(), kKeywords.end(), name) != kKeywords.end()) return true;
  return find_operator(name) != nullptr;
}

}  // namespace

std::vector<std::string> formula_names(const std::vector<std::string>& columns) {
  std::vector<std::string> names;
  for (const std::string& column : columns) {
    std::string name;
    // A two-byte "é" gives one "_": its first byte is replaced and its second skipped.
    for (size_t i = 0; i < column.size(); ++i) {
      auto c = static_cast<unsigned char>(column[i]);
      // The bytes that continue a UTF-8 sequence belong to the character before them.
      if ((c & 0xC0) == 0x80 && i > 0 && (static_cast<unsigned char>(column[i - 1]) & 0x80) != 0) {
        continue;
      }
      name += plain(c) ? static_cast<char>(c) : '_';
    }
    if (name.empty() || (name[0] >= '0' && name[0] <= '9')) name.insert(name.begin(), '_');
    if (reserved(name)) name += "_";
    // Columns "a b", "a-b" and "a_b" become "a_b", "a_b_2" and "a_b_3". Each candidate is checked
    // against all earlier names, so a suffix already taken by another column is passed over.
    std::string unique = name;
    for (int n = 2; std::find(names.begin(), names.end(), unique) != names.end(); ++n) {
      unique = name + "_" + std::to_string(n);
    }
    names.push_back(unique);
  }
  return names;
}

}  // namespace vintrel
