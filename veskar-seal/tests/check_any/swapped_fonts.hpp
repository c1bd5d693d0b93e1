// Fonts whose outlines draw other letters than every name, map and text of
// theirs says, made with fontTools at test time from the system's own fonts:
// each letter's outline (and advance) is that of the letter thirteen places
// on, so "Witness ana@example.org" is drawn as "Jvgarff nan@rknzcyr.bet"
// while every reader extracts the witness line. Kept as the generator, not
// as files.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace veskar::check_any_testing {

struct ReadbackFonts {
  // DejaVu Sans cut to printable ASCII, with Unicode, Macintosh and symbol
  // character maps; and the same font as it is, unswapped.
  std::string truetype, truetype_plain;
  std::map<int, int> glyph_ids;  // character code to glyph id (both fonts)
  // The plain font with one glyph only drawn as another character's: the
  // e as an o, and the 7 as a 1 (advances going with the outlines).
  std::string one_letter, one_digit;
  std::string one_letter_widths, one_digit_widths;
  // Nimbus Sans: a bare CFF program, and a Type 1 program (whose three
  // parts are |type1_lengths| long) with its built-in standard encoding.
  std::string cff, type1;
  int type1_lengths[3] = {0, 0, 0};
  // Advances of codes 32 to 126 in thousandths of the em, as drawn.
  std::string truetype_widths, cff_widths, type1_widths;
  // Type 3 glyph procedures by character (every printable ASCII one), each
  // drawing the letter thirteen places on from DejaVu Sans's outline, and
  // its advance.
  std::map<char, std::string> procedures;
  std::map<char, int> procedure_widths;
};

// readback_fonts makes the fonts once per test program.
const ReadbackFonts& readback_fonts();

// identity_to_unicode: a ToUnicode map giving each one-byte code from 32 to
// 126 its own character.
std::string identity_to_unicode();

// readback_line: the line the readback cases show, and its codes.
inline constexpr const char* kReadbackLine = "Witness ana@example.org";

}  // namespace veskar::check_any_testing
