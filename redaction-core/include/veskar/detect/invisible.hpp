// Invisible-character stripping: a second form of a text without the
// characters that render as nothing (format characters and default-ignorable
// code points: zero-width spaces, joiners, soft hyphens, byte-order marks,
// variation selectors), with the map back to the input's byte offsets and the
// places where something was removed, so that matching can see across them.
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace veskar {

// StrippedText: |text| is the input without invisible characters (invalid
// UTF-8 bytes kept as they are); |offsets| holds, per byte of |text|, its
// offset in the input; |seams| the positions in |text| where one or more
// adjacent invisible characters were removed.
struct StrippedText {
  std::string text;
  std::vector<size_t> offsets;
  std::set<size_t> seams;
};

// is_invisible_code_point returns true for a character of general category
// Cf or with the Default_Ignorable_Code_Point property.
bool is_invisible_code_point(char32_t c);

// strip_invisible never fails.
StrippedText strip_invisible(std::string_view input);

}  // namespace veskar
