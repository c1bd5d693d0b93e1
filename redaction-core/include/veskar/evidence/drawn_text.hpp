// The renderer as the second judge of text a reader extracts: each page
// holding text the rules found visible is drawn by poppler (in the qpdf
// sandbox) as stored, and again from copies of the file in which a group of
// its glyphs is left out, so that each glyph is compared with the page
// drawn without it while its neighbours stay drawn. Text counts as seen
// only where, inside each glyph's box, the glyph's own drawing differs
// from what lies under it by a contrast a person reads, and the difference
// has the shape of writing: not nothing, not a solid block, not glyphs
// stacked on one another, and no glyph standing for more text than a
// ligature holds. Text the rules found hidden only because it is drawn as a
// clip (render mode 7) is drawn again with its clip emptied, and is seen
// where the paint the clip lets through draws writing. The rules stay
// first and give the reasons; the drawing can only take "visible" away from
// them, except for clips, which it decides.
#pragma once

#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "veskar/base/result.hpp"
#include "veskar/detect/covered_pass.hpp"
#include "veskar/detect/hidden_text.hpp"
#include "veskar/pdf/document.hpp"
#include "veskar/pdf/inflate.hpp"
#include "veskar/qpdf/qpdf.hpp"

namespace veskar {

// TextHiding: how the rewriter hides text. Invisible: every render mode
// becomes 3 (draw nothing), clip modes 7 (clip only), so paint a text clip
// lets through still draws. ClipEmptied: as Invisible, and every font size
// is made a thousand times smaller, so a text clip lets almost nothing
// through.
enum class TextHiding : uint8_t { Invisible, ClipEmptied };

// text_hidden_copy returns |pdf| with an update appended that replaces every
// content stream (page content, forms, patterns, appearances, Type 3 glyph
// procedures) holding text operations by its rewritten, uncompressed form.
// A stream that cannot be decoded or read as content stays as it is (its
// text then shows in both drawings, and proves nothing). Fails for an
// encrypted document and for one whose last cross-reference cannot be
// found.
Result<std::string> text_hidden_copy(std::string_view pdf, const Document& doc, TextHiding how, DecodeBudget& budget);

// GlyphHide: a code a copy of the file draws nowhere: the show operation
// |op| among the operations of |source| (into the sources the covered-text
// pass lists), the code's place among that show's string bytes, read one
// string after another, and the render mode the show is drawn in.
struct GlyphHide {
  uint32_t source = 0;
  uint32_t op = 0;
  uint16_t at = 0;
  uint8_t size = 0;
  uint8_t mode = 0;
};

// glyphs_hidden_copy returns |pdf| with an update appended in which every
// code of |hides| is drawn in render mode 3 (7 where its show also clips)
// and the mode is set again after it, so that a renderer draws nowhere what
// it draws while the pen moves as stored and everything else is drawn as
// stored. The shows holding such codes are split into shows of their own
// at those codes; a page whose content holds one gets that content anew as
// one stream, forms and appearances are rewritten in place. The (source,
// op) of a show that cannot be split or found again, or whose mode cannot
// be set again as it was, goes to |unsplit| (its codes stay drawn). Fails
// for an encrypted document and for one whose last cross-reference cannot
// be found.
Result<std::string> glyphs_hidden_copy(std::string_view pdf, const Document& doc, std::span<const DrawnSource> sources,
                                       std::span<const GlyphHide> hides,
                                       std::set<std::pair<uint32_t, uint32_t>>& unsplit);

// Bounds of the drawing: the glyph box square to its baseline is drawn at
// least kDrawnGlyphPixels high where the resolution allows; the resolution
// lies between kDrawnMinDpi and kDrawnMaxDpi, and lower where a page would
// take more than kDrawnMaxPagePixels.
inline constexpr double kDrawnGlyphPixels = 16;
inline constexpr int kDrawnMinDpi = 50;
inline constexpr int kDrawnMaxDpi = 300;
inline constexpr uint64_t kDrawnMaxPagePixels = 12'000'000;

// A glyph draws when at least kDrawnInkShare of its box changes (and at
// least one pixel). A pixel changes when the glyph's drawing and the page
// drawn without it differ by a luminance contrast of kDrawnMinContrast to
// one or more (relative luminances of sRGB, as WCAG computes them, with
// 0.05 added to each): at 1.5:1 light gray text on white (#ccc, 1.6:1) still
// reads, while pale yellow on white (1.02:1), a tint of a few percent or
// light text over a light picture does not; the ratios of WCAG's 3:1 and
// 4.5:1 measure comfortable reading and would call ordinary light gray
// captions unseen. A glyph draws a solid block when the change covers
// kDrawnSolidShare of its box, or fills kDrawnBlockFill of its own bounds
// while those span at least kDrawnBlockEm of the em both ways and, one
// pixel in from their edge, kDrawnBlockCore of its pixels move at least half
// as far as its strongest one (on the scale of the contrast ratio, its
// square root): a block moves its core evenly, while a bold letter drawn
// small keeps its counters there, a pixel wide and blurred to a lighter
// step, though its edges fill its bounds all but. Glyphs of
// other text centred at one point, on lines overlapping by
// kDrawnStackShare, stand on one another. A glyph proves at most
// kMaxLigatureCharacters characters.
inline constexpr double kDrawnMinContrast = 1.5;
inline constexpr double kDrawnInkShare = 0.02;
inline constexpr double kDrawnSolidShare = 0.6;
inline constexpr double kDrawnBlockFill = 0.88;
inline constexpr double kDrawnBlockEm = 0.3;
inline constexpr double kDrawnBlockCore = 0.95;
inline constexpr double kDrawnStackShare = 0.5;
inline constexpr size_t kMaxLigatureCharacters = 4;

// Glyphs claiming letters or digits are left out in groups, one copy of the
// file each. A glyph joins the group of the same text it is printed over,
// or else the group whose glyphs' boxes, widened by kDrawnSpreadPixels (the
// reach of anti-aliasing), take least of its own box: one of the first
// kDrawnUsualGroups while that leaves all but kDrawnCrowdedShare of it, of
// all kDrawnGroups otherwise, so neighbours along a line and text drawn over
// text fall apart and a page is drawn once per group it uses. Where a glyph
// of its own group overlaps it all the same, those pixels are not the
// glyph's to claim; when less than kDrawnMeasurableShare of its box is
// left, it is not confirmed.
inline constexpr size_t kDrawnGroups = 4;
inline constexpr size_t kDrawnUsualGroups = 2;
inline constexpr double kDrawnCrowdedShare = 0.2;
inline constexpr size_t kDrawnSpreadPixels = 2;
inline constexpr double kDrawnMeasurableShare = 0.25;

// A glyph's ink proves it only while the glyphs left out with it draw
// inside their own boxes: when more than kDrawnStrayShare of what a copy
// changes on a page lies outside all of its glyphs' widened boxes, one of
// them paints elsewhere (a rule a glyph procedure draws across other text),
// and none of them is confirmed by that copy. An accent or a swash
// reaching past a box changes a few pixels beside the thousands its line
// draws.
inline constexpr double kDrawnStrayShare = 0.1;
// A glyph's ink may reach past its box by a side bearing (a bitmap letter
// of a Type 3 font set left of its origin, an italic overhang) on a page
// with little else: ink within kDrawnStrayReach of an em of a glyph's box
// counts as that glyph's. A rule lent across other text lies far beyond.
inline constexpr double kDrawnStrayReach = 0.15;

// judge_drawn_text draws the pages of |glyphs| (from the covered-text pass
// over the same |pdf|, with its |sources|) under |renderer| and returns the
// runs it does not confirm, each with a kind of kDrawnNothing to
// kDrawnUnchecked, or, for a clip it does not find drawing writing, the
// kind the rules gave it. When a page cannot be drawn (no renderer, a
// refusal, a bound, the deadline) or a glyph cannot be left out of a copy,
// its text is kDrawnUnchecked. Runs follow their lines whichever way they
// run and however shows split them, and count from one letter or digit.
std::vector<HiddenText> judge_drawn_text(std::string_view pdf, const Document& doc, std::span<const DrawnGlyph> glyphs,
                                         std::span<const DrawnSource> sources, const QpdfConfig& renderer,
                                         DecodeBudget& budget);

// renderer_config returns the configuration the desktop draws pages with:
// poppler's programs from the system's folder (/usr/bin, else
// /usr/local/bin), sandboxed.
QpdfConfig renderer_config();

}  // namespace veskar
