// Integers read from decoded JSON or CBOR with their type and range checked: a file's
// number is never converted where it does not fit (a float never becomes an integer).
#pragma once

#include <cstdint>
#include <limits>
#include <optional>

namespace vintrel {

// The integer `json` (any nlohmann basic_json) holds, as a T, or nothing when it holds
// no integer or one outside T's range.
template <typename T, typename Json>
std::optional<T> json_integer(const Json& json) {
  static_assert(std::numeric_limits<T>::is_integer);
  if (json.is_number_unsigned()) {
    auto value = json.template get<uint64_t>();
    if (value > static_cast<uint64_t>(std::numeric_limits<T>::max())) return std::nullopt;
    return static_cast<T>(value);
  }
  if (json.is_number_integer()) {
    auto value = json.template get<int64_t>();
    if (value < 0 && !std::numeric_limits<T>::is_signed) return std::nullopt;
    if constexpr (std::numeric_limits<T>::is_signed) {
      if (value < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
          value > static_cast<int64_t>(std::numeric_limits<T>::max())) {
        return std::nullopt;
      }
    } else if (static_cast<uint64_t>(value) > std::numeric_limits<T>::max()) {
      return std::nullopt;
    }
    return static_cast<T>(value);
  }
  return std::nullopt;
}

}  // namespace vintrel
