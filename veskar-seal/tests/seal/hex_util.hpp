// Hexadecimal helpers for the seal tests.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace veskar::testing {

// from_hex decodes |hex|, ignoring blanks; the tests' fixtures are well formed.
inline std::vector<uint8_t> from_hex(std::string_view hex) {
  std::vector<uint8_t> out;
  // high holds the first digit of a pair, and -1 means none is waiting. Blanks are skipped
  // wherever they stand, even inside a pair. A lone last digit is dropped.
  int high = -1;
  for (char c : hex) {
    if (c == ' ') continue;
    // No validation: a character that is neither 0 to 9 nor a to f is taken as an uppercase digit.
    const int v = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : c - 'A' + 10;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  return out;
}

inline std::string to_hex(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xF]);
  }
  return out;
}

// The length comes from the view, so NUL bytes inside the text are kept.
inline std::string to_hex(std::string_view text) {
  return to_hex(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

inline std::vector<uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

}  // namespace veskar::testing
