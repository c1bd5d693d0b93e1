// The page-content rewriter: the step that takes marked content out of a
// page. Given one page's operations, its fonts and the redaction regions on
// it, it returns the operations without the glyphs, fills and strokes under
// the regions and without inline images and the invocations the caller
// drops, together with a record of every removed glyph. Glyphs outside the
// regions keep their exact positions: a removed run is replaced by one TJ
// number that moves the pen as the removed glyphs did.
//
// A pure function: it reads no document, touches no file and reports no
// error. Degenerate operands read as 0; whatever cannot be cut exactly is
// removed whole.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "veskar/base/geometry.hpp"
#include "veskar/content/removed_text.hpp"
#include "veskar/content/text_interpreter.hpp"
#include "veskar/font/font.hpp"
#include "veskar/pdf/content_ops.hpp"

namespace veskar {

// Fills are cut back this far clear of a region; strokes this far plus their
// half width.
inline constexpr double kRegionClearance = 0.05;
// Stroke pieces shorter than this (device units) are not written.
inline constexpr double kMinStrokePiece = 0.25;
// Stroke pieces still touching a region after this many halvings are dropped.
inline constexpr int kMaxStrokeSplitDepth = 12;

// DropSet: indexes of operations that must not appear in the output (the
// XObject invocations the caller removes).
using DropSet = std::unordered_set<size_t>;

// PageRewrite: the new operations; one record per removed glyph, all
// InContent with stream 0, in the order of the text-showing operations and
// within one in show order; and the number of glyphs whose inside-or-outside
// decision may be wrong because their position is estimated.
struct PageRewrite {
  std::vector<ContentOp> operations;
  std::vector<RemovedText> removed;
  size_t uncertain_glyphs = 0;
};

// rewrite_page_content returns |ops| with every glyph a region takes
// (glyph_body_takes) removed, every fill and stroke touching a region cut back (or
// removed whole where it cannot be cut exactly), every inline image removed
// and every operation whose index is in |drop| left out. With |draw_box| and
// at least one region, the content is wrapped so that it leaves no graphics
// state, text object or marked-content sequence open, and an opaque black box
// is painted over each region in the page's default user space. With
// |removed_into|, the records go there as each show is rewritten and the
// rewrite's own list stays empty. With |start| the content is read as a
// form drawn there: glyph boxes, fills and strokes are judged in the page
// space the start's matrix leads to, while what is written stays in the
// form's own space.
PageRewrite rewrite_page_content(std::vector<ContentOp> ops, const PageFonts& fonts,
                                 std::span<const PageRegion> regions, bool draw_box, const DropSet& drop,
                                 RemovedTexts* removed_into = nullptr, const ContentStart* start = nullptr);

// glyph_text returns the glyph's Unicode text; otherwise, unless the glyph is
// unmappable, its single encoded character as UTF-8; otherwise none.
std::optional<std::string> glyph_text(const PlacedGlyph& glyph);

// next_rect_remainder appends to |out| the parts of each rectangle of |rects|
// that lie outside |region|: a rectangle that does not touch it unchanged,
// else its left, right, bottom and top strips, each wider and higher than
// 1e-6. All rectangles normalised.
void next_rect_remainder(std::span<const Rect> rects, const Rect& region, std::vector<Rect>& out);

// clip_stroke_segment appends to |out| the visible pieces of the stroked
// segment |p0|-|p1| (user space, under |ctm|): the parts outside every
// stroke-grown region of |grown|, each through emit_stroke_piece. |regions|
// are the region rectangles themselves, |half_width| the device half width.
void clip_stroke_segment(const Matrix& ctm, std::span<const Rect> regions, std::span<const Rect> grown,
                         std::vector<ContentOp>& out, std::array<double, 2> p0, std::array<double, 2> p1,
                         double half_width);

// emit_stroke_piece appends the piece |p0|-|p1| as "m", "l", "S" when its
// stroke reaches no region, else its halves recursively up to
// kMaxStrokeSplitDepth; pieces shorter than kMinStrokePiece are not written.
void emit_stroke_piece(const Matrix& ctm, std::span<const Rect> regions, int depth, std::vector<ContentOp>& out,
                       std::array<double, 2> p0, std::array<double, 2> p1, double half_width);

}  // namespace veskar
