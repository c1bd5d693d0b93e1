/*
 * Checks and repairs UTF-8 and converts UTF-16 bytes to it. Validation and lossy repair both step
 * through the text with one strict decoder, so they agree on what is malformed; malformed input is
 * either refused or replaced by U+FFFD.
 */
#include "veskar/base/utf8.hpp"

#include <cstdint>

namespace veskar {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

}  // namespace

// Returns the sequence length, or 0 when malformed, with bad set to how many bytes to skip. The
// caller must keep i below s.size(), and cp counts only when the result is non-zero.
size_t decode_utf8_at(std::string_view s, size_t i, char32_t& cp, size_t& bad) {
  const auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  const uint8_t c = b(i);
  bad = 1;
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  size_t len;
  uint8_t lo = 0x80, hi = 0xBF;  // bounds of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    cp = c & 0x0F;
    // The narrowed second byte refuses overlong forms (E0, F0), surrogates (ED) and values above
    // U+10FFFF (F4).
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (size_t k = 1; k < len; ++k) {
    if (i + k >= s.size()) return 0;
    const uint8_t t = b(i + k);
    const uint8_t l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (t < l || t > h) return 0;
    cp = (cp << 6) | (t & 0x3F);
    // For E2 82 41 this leaves bad at 2, so utf8_lossy writes one replacement and resumes at 41.
    bad = k + 1;
  }
  return len;
}

bool valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    size_t bad;
    const size_t n = decode_utf8_at(s, i, cp, bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    size_t bad;
    const size_t n = decode_utf8_at(s, i, cp, bad);
    if (n == 0) {
      append_utf8(out, kReplacement);
      i += bad;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

// A strict failure on a lone surrogate leaves the units already converted in out.
bool append_utf16(std::string& out, std::string_view bytes, bool big_endian, bool strict) {
  if (strict && bytes.size() % 2 != 0) return false;
  const size_t units = bytes.size() / 2;
  auto unit = [&](size_t k) -> char32_t {
    const auto a = static_cast<uint8_t>(bytes[2 * k]), b = static_cast<uint8_t>(bytes[2 * k + 1]);
    return big_endian ? (char32_t{a} << 8 | b) : (char32_t{b} << 8 | a);
  };
  const auto is_lead = [](char32_t u) { return u >= 0xD800 && u <= 0xDBFF; };
  const auto is_trail = [](char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; };
  for (size_t k = 0; k < units; ++k) {
    const char32_t u = unit(k);
    if (is_lead(u) && k + 1 < units && is_trail(unit(k + 1))) {
      // D83D DE00 gives 10000 + F400 + 200 = 1F600, all in hex.
      append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (unit(k + 1) - 0xDC00));
      ++k;
    } else if (is_lead(u) || is_trail(u)) {
      if (strict) return false;
      append_utf8(out, kReplacement);
    } else {
      append_utf8(out, u);
    }
  }
  if (bytes.size() % 2 != 0) append_utf8(out, kReplacement);
  return true;
}

}  // namespace veskar
