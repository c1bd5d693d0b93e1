// Page detection: every page read as text the way a reader sees it,
// personal data found in that text and placed on its page with a box, and
// whether something painted later hides it. A page that could not be read
// completely is listed, never passed as clean; so are pages whose codes map
// to no character, fonts that may draw other characters than their text
// says, and pages that paint raster content.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "veskar/base/geometry.hpp"
#include "veskar/content/paint_record.hpp"
#include "veskar/content/text_interpreter.hpp"
#include "veskar/detect/byte_regex.hpp"
#include "veskar/detect/detectors.hpp"
#include "veskar/detect/form_loading.hpp"
#include "veskar/pdf/content_ops.hpp"
#include "veskar/pdf/decoded_stream.hpp"
#include "veskar/pdf/document.hpp"

namespace veskar {

// Separators inside one shown text, in ems of its font: a gap wider than
// kKernHardBreakEm is a line break, one wider than kKernSpaceEm a word gap.
// The detection profile records both.
inline constexpr double kKernHardBreakEm = 4.0;
inline constexpr double kKernSpaceEm = 0.15;

// Forms deeper than this are not followed in the raster test.
inline constexpr size_t kRasterMaxDepth = 3;

// kNoCoverClass: the cover class of a hit of detect_pages.
inline constexpr uint8_t kNoCoverClass = 255;

// FlatPage: a page's shown text as one byte string. Each piece is a stretch
// of |text| from its |start| to the next piece's start that comes from one
// glyph (or one inserted separator), so a glyph whose text is long costs one
// box, not one per byte.
struct FlatPage {
  struct Piece {
    size_t start = 0;
    Rect box;
    size_t op_index = 0;
  };
  std::string text;
  std::vector<Piece> pieces;

  // piece_at returns the piece holding byte |offset| (< text.size()).
  const Piece& piece_at(size_t offset) const;
  // boxes_in returns the boxes of the bytes [start, end), one per piece.
  std::vector<Rect> boxes_in(size_t start, size_t end) const;
};

// PageHit: one hit placed on a page. |x|, |y| are the lower-left corner of
// its box, |width| and |height| its extent.
struct PageHit {
  std::string kind;
  std::string text;  // UTF-8
  size_t page = 0;
  double x = 0, y = 0, width = 0, height = 0;
  bool under_cover = false;
  uint8_t cover_class = kNoCoverClass;
  bool operator==(const PageHit&) const = default;
};

// PageScan: the result of detect_pages. |unreadable_pages| begins with the
// number of listed pages when the page list is incomplete.
struct PageScan {
  std::vector<PageHit> hits;
  std::vector<size_t> unreadable_pages;
  // Pages (also among the unreadable) that show more text than
  // over_page_text_bound allows.
  std::vector<size_t> text_bound_pages;
  std::vector<size_t> unmapped_pages;
  std::vector<size_t> raster_pages;
  // Raster pages (ascending) whose only pictures are stripes (see
  // RasterContent): they hold no writing, so a page whose text is drawn
  // and readable is no picture of text for them.
  std::vector<size_t> stripe_pages;
  std::map<size_t, size_t> visible_units;  // raster pages only
  std::set<std::string> misdrawn_fonts;
  bool unmapped_code = false;
  bool unverified_codespace = false;
};

// Text shown on one page beyond these bounds is neither searched nor tested
// against covers: every shown glyph costs the page passes a few hundred
// bytes of records, so a page of a million text operators would hold
// gigabytes, where a dense page of a real document shows a few thousand.
// Such a page is unread, never clean.
inline constexpr size_t kMaxPageTextOperators = 200'000;
inline constexpr size_t kMaxPageTextBytes = 4'000'000;

// over_page_text_bound: whether |ops| show more than kMaxPageTextOperators
// text operators or kMaxPageTextBytes bytes of strings, counted before any
// glyph is placed.
bool over_page_text_bound(std::span<const ContentOp> ops);

// detect_pages reads every page of |document| and searches its text with
// |detectors| under |limits|. Never fails: what it cannot read is recorded
// in the result; a page whose search reached a limit is unreadable.
PageScan detect_pages(const Document& document, std::span<const Detector> detectors, const RegexLimits& limits = {});

// flatten_page joins |shown| into one text, with a line feed or a space
// where the layout shows a line break or a word gap.
FlatPage flatten_page(std::span<const ShownText> shown);

// reading_order returns |shown| as a reader reads the page: lines from the
// top, each from the left (by the first glyph of each show); none when
// that is the order they were drawn in, or a show has no placed glyph.
std::optional<std::vector<ShownText>> reading_order(std::span<const ShownText> shown);

// count_visible_units counts the characters of |text| (read as UTF-8,
// ill-formed parts as U+FFFD) that are not Unicode white space, in UTF-16
// code units.
size_t count_visible_units(std::string_view text);

// union_box returns the smallest box holding every box of |boxes|, none for
// an empty list; a coordinate that is not a number never wins.
std::optional<Rect> union_box(std::span<const Rect> boxes);

// glyph_text returns a glyph's text, or its code bytes when it has none.
const std::string& glyph_text_or_code(const PlacedGlyph& glyph);

// partial_content_ops returns the operations of the part of a page's joined
// content |joined| that decoded before decoding stopped early; none when
// decoding did not stop early, nothing decoded, or the part cannot be read.
std::optional<std::vector<ContentOp>> partial_content_ops(const DecodedStream& joined);

// page_paint_records walks |ops| from the page's initial graphics state and
// returns its paints; a walk that stopped short marks |resources|
// incomplete.
std::vector<PaintRecord> page_paint_records(std::span<const ContentOp> ops, DetectPaintResources& resources);
// page_paint_records appends to |out|, which may already hold records.
void page_paint_records(std::span<const ContentOp> ops, DetectPaintResources& resources, WalkOutput& out);

// RasterContent: the pictures some content paints: none; only stripes, a
// picture of a single row or column of samples, sized by its own
// dictionary and drawn without a mask picture (a rule: dvips and
// Ghostscript draw a fraction bar as a 1 x 1 stencil), which holds no
// writing however it is scaled; or a picture that may hold writing.
// Stripes drawn side by side make a picture again (a scan cut into rows):
// a page that draws more than kMaxPageStripes of them draws a picture.
enum class RasterContent : uint8_t { none = 0, stripes = 1, picture = 2 };
inline constexpr size_t kMaxPageStripes = 256;

// RasterWalk: what the raster test of one page remembers: the forms' answers
// and the decoding budget it shares with the page's other form readers.
struct RasterWalk {
  explicit RasterWalk(const Document& doc, std::shared_ptr<FormCache> forms = std::make_shared<FormCache>())
      : document(&doc), form_cache(std::move(forms)) {}
  const Document* document;
  std::shared_ptr<FormCache> form_cache;
  // By form stream, depth and, for a form without /Resources, the
  // dictionaries it inherits: what the form paints, and how many stripes.
  std::map<std::tuple<const Stream*, size_t, std::vector<const Dictionary*>>, std::pair<RasterContent, size_t>> answers;
  // Stripes drawn so far; add_stripes is false once past kMaxPageStripes.
  size_t stripes = 0;
  bool add_stripes(size_t n) {
    stripes = n > kMaxPageStripes ? kMaxPageStripes + 1 : std::min(stripes + n, kMaxPageStripes + 1);
    return stripes <= kMaxPageStripes;
  }
};

// raster_content returns what |ops| (with |resources| searched in order)
// paint, inline or through forms; something that cannot be followed counts
// as a picture: a Do without a name, a name no /XObject holds, a value that
// is not a stream, a form deeper than kRasterMaxDepth, or a form that cannot
// be loaded in full within the page's budget.
RasterContent raster_content(RasterWalk& walk, std::span<const Dictionary* const> resources,
                             std::span<const ContentOp> ops, size_t depth);

// page_resource_chain returns pointers to |owned| (a page's inherited
// resources), in order.
std::vector<const Dictionary*> page_resource_chain(const std::vector<Dictionary>& owned);

}  // namespace veskar
