/*
 * Makes bytes and paths fit to print or compare as text. Decoding is left to the base UTF-8
 * functions; debug_quote walks its input one decoded character at a time and chooses an escape for
 * each.
 */
#include "qpdf/text.hpp"

#include <cstdio>

namespace veskar::qpdf_text {

std::string lossy_utf8(std::span<const uint8_t> bytes) {
  return utf8_lossy(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The result is a view into the storage of |s|, so it must not outlive it; input of white space
// alone gives an empty view.
std::string_view trim_start_white(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r' || s[i] == '\f' || s[i] == '\v'))
    ++i;
  return s.substr(i);
}

std::string debug_quote(std::string_view s) {
  std::string out = "\"";
  char buf[16];
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    size_t bad;
    const size_t n = decode_utf8_at(s, i, cp, bad);
    // A length of 0 means no character starts at i; |bad| then says how many bytes to escape and
    // skip.
    if (n == 0) {
      for (size_t k = 0; k < bad; ++k) {
        std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<uint8_t>(s[i + k]));
        out += buf;
      }
      i += bad;
      continue;
    }
    switch (cp) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case 0:
        out += "\\0";
        break;
      default:
        if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) {
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
          out += buf;
        } else {
          out.append(s.substr(i, n));
        }
    }
    i += n;
  }
  out += '"';
  return out;
}

}  // namespace veskar::qpdf_text
