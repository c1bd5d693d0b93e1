// Invisible-character stripping: the stripped text, its map back to the
// input's byte offsets and the seams where something was removed.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "veskar/detect/invisible.hpp"

namespace veskar {
namespace {

TEST(InvisibleStripping, TextOffsetsAndSeams) {
  struct Case {
    std::string name;
    std::string input;
    std::string text;
    std::vector<size_t> offsets;
    std::set<size_t> seams;
  };
  const std::vector<Case> cases = {
      {"zero-width space", "a\u200Bb", "ab", {0, 4}, {1}},
      {"two adjacent give one seam", "a\u200B\u200Db", "ab", {0, 7}, {1}},
      {"only invisible", "\u200B\uFEFF", "", {}, {0}},
      {"trailing", "ab\u00AD", "ab", {0, 1}, {2}},
      {"invalid byte kept without a seam",
       "a\xFF"
       "b",
       "a\xFF"
       "b",
       {0, 1, 2},
       {}},
      {"invalid bytes between removals", "\u200B\xFF\u200B", "\xFF", {3}, {0, 1}},
      {"empty", "", "", {}, {}},
      {"soft hyphen and byte-order mark", "x\u00ADy\uFEFFz", "xyz", {0, 3, 7}, {1, 2}},
      {"variation selector and spaces stay", "a \uFE0Fb", "a b", {0, 1, 5}, {2}},
      {"bidi override is a format character", "a\u202Eb", "ab", {0, 4}, {1}},
      {"plain text untouched", "hello world", "hello world", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StrippedText s = strip_invisible(c.input);
    EXPECT_EQ(s.text, c.text);
    EXPECT_EQ(s.offsets, c.offsets);
    EXPECT_EQ(s.seams, c.seams);
  }
}

// Stripping copies runs of ASCII without looking them up; the character
// tables must agree that none of them is invisible.
TEST(InvisibleStripping, NoAsciiCharacterIsInvisible) {
  for (char32_t c = 0; c < 0x80; ++c) EXPECT_FALSE(is_invisible_code_point(c)) << static_cast<uint32_t>(c);
}

}  // namespace
}  // namespace veskar
