// Text helpers of the seal code: seal lines (the text after a seal marker up
// to the end of its line, read the same way by the version-1 reader and by
// seal detection), their tokens, and the quoted literal that minting errors
// and self-check notes are shown in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace veskar::seal_text {

// Line is one seal line: its code points (without the line feed and a
// carriage return directly before it) and the rest of the file, which starts
// at that carriage return or line feed.
struct Line {
  std::vector<char32_t> text;
  std::string_view rest;
  // ends_file: nothing but one "\n" or "\r\n" follows the line.
  bool ends_file() const { return rest.empty() || rest == "\n" || rest == "\r\n"; }
};

// line_at returns the line of |file| that starts at |start| (at most
// file.size()), or nullopt when its bytes are not well-formed UTF-8.
std::optional<Line> line_at(std::string_view file, size_t start);

// tokens returns the first |limit| pieces of |line| separated by Unicode
// white space.
std::vector<std::u32string> tokens(const std::vector<char32_t>& line, size_t limit);

// decode_hex_exact decodes |token| (hex digits of either case) into |out|;
// false unless it is exactly 2 * out.size() digits.
bool decode_hex_exact(const std::u32string& token, std::span<uint8_t> out);

// is_unicode_whitespace tells whether |c| has the Unicode White_Space property.
bool is_unicode_whitespace(char32_t c);

// utf8_at reads the UTF-8 sequence that starts at |i| of |s| into |cp| and
// returns its length, or 0 when no well-formed sequence starts there
// (overlongs, surrogates and values above U+10FFFF included).
size_t utf8_at(std::string_view s, size_t i, char32_t& cp);

// debug_literal returns |s| in double quotes: '"' and '\' take a backslash;
// line feed, carriage return, tab and NUL read \n \r \t \0; any other
// character that does not print (controls, and the invisible format
// characters that can hide or reorder text) reads \u{hex}, lower-case
// without leading zeros; a byte outside valid UTF-8 reads \x and two
// lower-case hex digits. A single quote is left as it is.
std::string debug_literal(std::string_view s);

// ascii returns |token| as text when every code point is ASCII, else nullopt.
std::optional<std::string> ascii(const std::u32string& token);

}  // namespace veskar::seal_text
