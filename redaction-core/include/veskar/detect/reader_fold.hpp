// Text as a reader compares it: the one folding under which removed text is
// looked for in what an output still shows, and the interface's Find, name
// lists, Replace and after-checks compare what they find (the interface has
// the same definition in TypeScript, held to the same table of cases). Two
// texts a reader takes for the same words fold alike:
// - invisible characters are dropped (general category Cf or the
//   Default_Ignorable_Code_Point property: soft hyphens, zero-width spaces
//   and joiners, byte-order marks, bidirectional controls);
// - compatibility forms and compositions are those of NFKC: full-width
//   Latin as CJK documents write names, ligatures as their letters, a letter
//   and its combining accent as the precomposed letter;
// - letters are case-folded: each character's full lower-case mapping of the
//   full upper-case mapping of its full lower-case mapping, without locale
//   or context ("STRASSE", "Straße" and "STRAẞE" fold alike);
// - apostrophes and primes fold to U+0027, hyphens, dashes and the minus sign
//   to U+002D;
// - white space folds to U+0020, one for each run.
// Texts are cut into segments (a character and the marks, Hangul vowels and
// finals and invisible characters that follow it) and each segment is folded
// on its own, so that every folded character can say which character of the
// text it came from. Joining words over a hyphen at a line end or a page
// break is the business of whoever reads lines and pages, not of the fold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "veskar/base/utf8.hpp"
#include "veskar/base/wiping_allocator.hpp"

namespace veskar {

inline constexpr char32_t kFoldedSpace = U' ';
inline constexpr char32_t kFoldedHyphen = U'-';
inline constexpr char32_t kFoldedApostrophe = U'\'';

// FoldCase: whether case folds too (Find's "Match case" keeps it).
enum class FoldCase : uint8_t { fold, keep };

namespace reader_fold_detail {

using FoldedChars = std::basic_string<char32_t, std::char_traits<char32_t>, WipingAllocator<char32_t>>;

// continues_segment: |c| belongs to the segment of the character before it.
bool continues_segment(char32_t c);

// fold_segment appends the folded characters of |segment| (UTF-8, invalid
// sequences read as U+FFFD) to |out|; white space is U+0020, not yet
// collapsed.
void fold_segment(std::string_view segment, FoldCase fold_case, FoldedChars& out);

// fold_ascii: the folded form of an ASCII character that no character after
// it composes with.
inline char32_t fold_ascii(unsigned char c, FoldCase fold_case) {
  if (c >= 'A' && c <= 'Z') return fold_case == FoldCase::fold ? c + ('a' - 'A') : c;
  if (c == '`') return kFoldedApostrophe;
  if (c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r') return kFoldedSpace;
  return c;
}

// next_char reads one UTF-8 character of |text| at |pos| and moves past it;
// an invalid sequence reads as U+FFFD and moves past its ill-formed part.
char32_t next_char(std::string_view text, size_t& pos);

}  // namespace reader_fold_detail

// fold_for_reading calls |emit|(c, at) for each folded character of |text|
// (UTF-8; invalid sequences read as U+FFFD) in order, |at| the byte offset
// in |text| of the segment it came from. Working copies are wiped.
template <class F>
void fold_for_reading(std::string_view text, F&& emit, FoldCase fold_case = FoldCase::fold) {
  using namespace reader_fold_detail;
  bool after_space = false;
  auto put = [&](char32_t c, size_t at) {
    if (c == kFoldedSpace) {
      if (after_space) return;
      after_space = true;
    } else {
      after_space = false;
    }
    emit(c, at);
  };
  FoldedChars folded;
  for (size_t pos = 0; pos < text.size();) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    // Most text is ASCII, and nothing composes with an ASCII character that
    // another ASCII character follows.
    if (byte < 0x80 && (pos + 1 == text.size() || static_cast<unsigned char>(text[pos + 1]) < 0x80)) {
      put(fold_ascii(byte, fold_case), pos);
      ++pos;
      continue;
    }
    size_t end = pos;
    next_char(text, end);
    while (end < text.size()) {
      size_t after = end;
      if (!continues_segment(next_char(text, after))) break;
      end = after;
    }
    folded.clear();
    fold_segment(text.substr(pos, end - pos), fold_case, folded);
    for (const char32_t c : folded) put(c, pos);
    pos = end;
  }
}

// continues_word: whether |c| (folded) goes on with a word of letters or
// digits before or after it: a letter or digit of a script that puts spaces
// between its words. Han, kana, Hangul, Thai, Lao, Khmer and Myanmar are
// written without them, so a Latin name followed by an honorific in kanji
// ends where the kanji begin.
bool continues_word(char32_t c);

// folded_for_reading returns |text| folded, as UTF-8.
std::string folded_for_reading(std::string_view text, FoldCase fold_case = FoldCase::fold);

// folded_for_reading_into appends |text| folded to |out|, as UTF-8 (for
// removed text: every working copy is wiped).
void folded_for_reading_into(SensitiveText& out, std::string_view text, FoldCase fold_case = FoldCase::fold);

}  // namespace veskar
