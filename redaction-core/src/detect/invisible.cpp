// Invisible characters are judged by the Unicode tables of the ICU build the
// program links: general category Cf or the Default_Ignorable_Code_Point
// property. The walk keeps invalid UTF-8 bytes as they are, so a broken
// sequence never hides what follows it.
#include "veskar/detect/invisible.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

namespace veskar {

bool is_invisible_code_point(char32_t c) {
  const auto cp = static_cast<UChar32>(c);
  return u_charType(cp) == U_FORMAT_CHAR || u_hasBinaryProperty(cp, UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
}

StrippedText strip_invisible(std::string_view input) {
  StrippedText out;
  out.text.reserve(input.size());
  out.offsets.reserve(input.size());
  const auto* s = reinterpret_cast<const uint8_t*>(input.data());
  const size_t length = input.size();
  size_t i = 0;
  while (i < length) {
    if (s[i] < 0x80) {
      // No ASCII character is invisible: a run of them is copied whole,
      // which keeps the common case away from the character tables.
      size_t end = i + 1;
      while (end < length && s[end] < 0x80) ++end;
      out.text.append(input.data() + i, end - i);
      for (; i < end; ++i) out.offsets.push_back(i);
      continue;
    }
    const size_t start = i;
    UChar32 c = 0;
    // U8_NEXT works on int32_t lengths; step through in windows so that
    // inputs beyond 2 GiB are still read in order.
    const size_t window = std::min<size_t>(length - start, 8);
    int32_t at = 0;
    U8_NEXT(s + start, at, static_cast<int32_t>(window), c);
    i = start + static_cast<size_t>(at);
    if (c >= 0 && is_invisible_code_point(static_cast<char32_t>(c))) {
      // Adjacent removals land on the same position: one seam.
      out.seams.insert(out.text.size());
      continue;
    }
    // Valid text and invalid bytes alike are kept; invalid bytes never
    // make a seam.
    for (size_t k = start; k < i; ++k) {
      out.text.push_back(static_cast<char>(s[k]));
      out.offsets.push_back(k);
    }
  }
  return out;
}

}  // namespace veskar
