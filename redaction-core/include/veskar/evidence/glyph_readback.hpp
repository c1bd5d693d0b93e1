// What each distinct glyph draws, read back. A glyph's text is what a reader
// copies; what a person sees is the glyph's drawing, which the file's font
// may make any letter at all while its names, maps and text agree. So every
// distinct glyph of the visible text (each font and code once, see
// GlyphFace) is drawn by the sandboxed renderer at a readable size, from the
// document's own font objects, three times: alone in a wide cell, in a row
// of its font's glyphs set as a word, and repeated as a word of its own; the
// recogniser (tesseract, in the same sandbox and bounds) reads each drawing.
// A glyph two of whose readings agree, confidently, on another letter or
// digit than it claims makes its text unproven, whether it is the only such
// glyph of its font or not; a glyph claiming several letters (a ligature)
// keeps its allowance only when a reading reads those letters. Case and
// shapes the recogniser confuses are no difference (kConfusableLetters).
// Glyphs claiming what the recogniser cannot read (letters of a script it
// has no data for) or drawn by a font of which it reads too little
// (symbols, dingbats) keep the other rules, and their pages are named as
// not read back. A long document pays per distinct glyph, never per page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "veskar/detect/covered_pass.hpp"
#include "veskar/detect/glyph_faces.hpp"
#include "veskar/pdf/document.hpp"
#include "veskar/qpdf/qpdf.hpp"

namespace veskar {

// Shapes the recogniser reads one for another, each set one letter: after
// case is folded, these never count as a difference. The recogniser's
// readings of glyphs alone confuse them in ordinary fonts (an I read as l
// or 1, an O as 0, an S as 5), and a Fraktur Z reads as a 3.
inline constexpr std::string_view kConfusableLetters[] = {"il1", "o0", "s5", "z23", "b6", "gq9"};

// Letters a recogniser reads as two narrower ones, each with what it reads:
// such a reading confirms the letter.
inline constexpr std::pair<char, std::string_view> kSplitLetters[] = {{'w', "vv"}, {'m', "rn"}, {'d', "cl"}};

// A reading counts as definite at this confidence (of 100) or more, in each
// of its characters.
inline constexpr double kDefiniteReading = 50;

// GlyphReading: what the recogniser read in one place, and the least
// confidence among its characters. Empty text: nothing was read there.
struct GlyphReading {
  std::string text;
  double confidence = 0;
};

// FaceRead: how one distinct glyph was judged.
enum class FaceRead : uint8_t {
  NotNeeded,      // it claims no letter or digit
  Confirmed,      // a reading agrees with what it claims
  Undetermined,   // no definite reading either way
  NotReadable,    // it claims letters the recogniser does not read, or its font draws little it reads
  OtherLetters,   // two readings agree, definitely, on another letter or digit
  UnreadLetters,  // it claims several letters, and no reading reads them
  Unchecked,      // it could not be drawn or read (a failure, a bound, the deadline)
};

// judge_face_reading judges |claim| (the glyph's text) against its reading
// alone, its reading in a row of its font's glyphs and its reading repeated
// as a word of its own (none when left out).
FaceRead judge_face_reading(std::string_view claim, const GlyphReading& alone, const GlyphReading& in_row,
                            const GlyphReading& repeated = GlyphReading{});

// GlyphReadback: per face of the sweep, how it was judged; and the pages
// (ascending, no repeats) that show glyphs it could not read back.
struct GlyphReadback {
  std::vector<FaceRead> faces;
  std::vector<size_t> unread_pages;
};

// read_back_glyphs reads back |faces| (of the covered-text pass over
// |doc|), drawing them under |renderer| and reading them with the
// recogniser found beside it, and gives every glyph of |glyphs| whose face
// was judged OtherLetters, UnreadLetters or Unchecked the kind to report
// (kDrawnOtherLetters, kDrawnOverclaimed, kDrawnUnchecked) in read_back,
// as it does every glyph a viewer draws by a name that gives another letter
// than its text (claims_other: kDrawnOtherLetters); the other glyphs of a
// show holding one of the first two take its kind too, the words it stands
// in being unproven. The drawing is charged to
// the job's work meter as pages drawn; once the meter is spent or the
// deadline has passed, what was not read is Unchecked. Never fails.
GlyphReadback read_back_glyphs(const Document& doc, std::span<const GlyphFace> faces, std::span<DrawnGlyph> glyphs,
                               const QpdfConfig& renderer);

// recogniser_config returns how the recogniser is run beside |renderer|:
// sandboxed, from the renderer's folder when it names one, else from the
// system's folder (/usr/bin, else /usr/local/bin), never from PATH.
QpdfConfig recogniser_config(const QpdfConfig& renderer);

}  // namespace veskar
