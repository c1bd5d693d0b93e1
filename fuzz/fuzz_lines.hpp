// Splitting a fuzz input into lines, for targets whose input is several
// texts one after the other.
#pragma once

#include <string_view>

namespace veskar_fuzz {

// next_line takes the next line (without its "\n") off |text|.
inline std::string_view next_line(std::string_view& text) {
  const size_t nl = text.find('\n');
  const std::string_view line = text.substr(0, nl);
  text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
  return line;
}

}  // namespace veskar_fuzz
