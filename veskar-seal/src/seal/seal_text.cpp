/*
 * Turns raw file bytes into code points, lines, tokens and hex bytes, and renders arbitrary bytes
 * as a printable quoted literal. utf8_at is the one decoder underneath: line_at reaches it through
 * decode_utf8 and rejects a line with bad bytes, while debug_literal calls it directly and escapes
 * bad bytes instead. A caller takes a Line from line_at, splits its text with tokens and hands a
 * token to decode_hex_exact or ascii. Nothing here keeps state between calls.
 */
#include "seal_text.hpp"

#include <cstdint>
#include <cstdio>

namespace veskar::seal_text {
namespace {

// decode_utf8 appends the code points of |text| to |out|; false when the text
// is not well-formed UTF-8.
bool decode_utf8(std::string_view text, std::vector<char32_t>& out) {
  // On failure |out| keeps the code points decoded before the bad byte, so the caller has to
  // discard it.
  for (size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    const size_t n = utf8_at(text, i, cp);
    if (n == 0) return false;
    out.push_back(cp);
    i += n;
  }
  return true;
}

// prints tells whether |cp| shows as itself.
bool prints(char32_t cp) {
  if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) return false;
  return !(cp == 0xAD || (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202E) ||
           (cp >= 0x2060 && cp <= 0x206F) || cp == 0xFEFF || (cp >= 0xFFF9 && cp <= 0xFFFB));
}

int hex_value(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

}  // namespace

bool is_unicode_whitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

size_t utf8_at(std::string_view s, size_t i, char32_t& cp) {
  // |i| must be below s.size(). When 0 is returned, |cp| may hold a partial value.
  const auto b0 = static_cast<uint8_t>(s[i]);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  size_t n;
  // |min| is the smallest value that needs |n| bytes: C0 80 decodes to 0, below 0x80, and is
  // refused as overlong. E2 82 AC gives 2, then 0x82, then 0x20AC, and passes.
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    n = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    n = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    n = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (s.size() - i < n) return 0;
  for (size_t k = 1; k < n; ++k) {
    const auto b = static_cast<uint8_t>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

std::string debug_literal(std::string_view s) {
  std::string out = "\"";
  char buf[16];
  for (size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    const size_t n = utf8_at(s, i, cp);
    if (n == 0) {
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<uint8_t>(s[i]));
      out += buf;
      // Skipping a single byte lets decoding resume at the very next one: a truncated E2 82 comes
      // out as \xe2\x82.
      ++i;
      continue;
    }
    switch (cp) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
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
      case 0:
        out += "\\0";
        break;
      default:
        if (prints(cp)) {
          out.append(s.substr(i, n));
        } else {
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
          out += buf;
        }
    }
    i += n;
  }
  out += '"';
  return out;
}

bool decode_hex_exact(const std::u32string& token, std::span<uint8_t> out) {
  // The parity test is needed because 5 / 2 is 2, so five digits would otherwise pass for two
  // bytes.
  if (token.size() % 2 != 0 || token.size() / 2 != out.size()) return false;
  for (size_t i = 0; i < out.size(); ++i) {
    const int hi = hex_value(token[2 * i]);
    const int lo = hex_value(token[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return true;
}

std::optional<Line> line_at(std::string_view file, size_t start) {
  size_t end = file.find('\n', start);
  if (end == std::string_view::npos) {
    end = file.size();
  } else if (end > start && file[end - 1] == '\r') {
    // For "ab\r\n" read from 0, |end| moves from 3 to 2, so the text is "ab" and rest is "\r\n".
    // Without a line feed, a final carriage return stays in the text.
    --end;
  }
  Line line;
  if (!decode_utf8(file.substr(start, end - start), line.text)) return std::nullopt;
  line.rest = file.substr(end);
  return line;
}

std::vector<std::u32string> tokens(const std::vector<char32_t>& line, size_t limit) {
  std::vector<std::u32string> out;
  size_t i = 0;
  while (i < line.size() && out.size() < limit) {
    while (i < line.size() && is_unicode_whitespace(line[i])) ++i;
    if (i == line.size()) break;
    std::u32string& token = out.emplace_back();
    while (i < line.size() && !is_unicode_whitespace(line[i])) token.push_back(line[i++]);
  }
  return out;
}

std::optional<std::string> ascii(const std::u32string& token) {
  std::string out;
  out.reserve(token.size());
  for (char32_t c : token) {
    if (c >= 0x80) return std::nullopt;
    out.push_back(static_cast<char>(c));
  }
  return out;
}

}  // namespace veskar::seal_text
