// Writing one JSON string, for every writer of JSON text: the tree writers
// and the few places that build a short document by hand.
#pragma once

#include <string_view>

namespace veskar {

// append_json_string appends |s| to |out| as a JSON string: quote and
// backslash escaped, control characters as \b \f \n \r \t or \u00XX, every
// other byte as it is. |out| may be any string type, so that secrets can be
// written into a buffer that is wiped.
template <class S>
void append_json_string(S& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

}  // namespace veskar
