// Hidden text: text that a reader extracts but a person looking at the page
// may not see. A glyph counts as visible only when everything that makes it
// show is proven: it paints (a colour that can be evaluated, a render mode
// that fills or strokes, not a Type 3 glyph procedure the walk does not
// draw), plainly (opaque, no soft mask, blend or transfer function), at a
// readable size in both directions, inside the visible page and its clip,
// in a colour that differs from the known colour under it, and nothing
// painted later lies over it (a tint, which keeps what lies under it
// showing, counts only when stacked tints together keep too little). Whatever is proven hidden is said so (under
// an image, the colour of its ground, invisible, clipped, off the page, too
// small); whatever is not proven either way is a kind of its own, to
// review. Text under a painted box is the covered-text pass's. The judge
// decides one glyph at a time from the records of a walk that recorded
// images, shadings and text states; the covered-text pass groups the
// glyphs it names into runs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "veskar/base/geometry.hpp"
#include "veskar/content/paint_walker.hpp"
#include "veskar/detect/paint_index.hpp"
#include "veskar/pdf/document.hpp"

namespace veskar {

// Kinds of hidden text.
inline constexpr uint8_t kHiddenUnderImage = 0;        // under an opaque image or a shading painted later
inline constexpr uint8_t kHiddenSameColour = 1;        // the colour of what it stands on, or white on no fill
inline constexpr uint8_t kHiddenInvisibleMode = 2;     // render mode 3 or 7
inline constexpr uint8_t kHiddenClipped = 3;           // clipped to nothing
inline constexpr uint8_t kHiddenOffPage = 4;           // outside the crop box
inline constexpr uint8_t kHiddenTooSmall = 5;          // below a readable size
inline constexpr uint8_t kHiddenUnderMaskedImage = 6;  // under a masked or decode-inverted image (review)
inline constexpr uint8_t kHiddenUnderPageImage = 7;    // under an image of a quarter page or more (review)
inline constexpr uint8_t kHiddenOcrLayer = 8;          // invisible text over a scanned page's image (review)
inline constexpr uint8_t kHiddenUndrawnForm = 9;       // a Form XObject of the page's resources no page draws (review)
// Not proven visible, not proven hidden (review):
inline constexpr uint8_t kUnprovenColour = 10;  // its colour or glyph drawing cannot be evaluated
inline constexpr uint8_t kUnprovenBlend = 11;   // partly transparent, soft-masked, blended or transferred
inline constexpr uint8_t kUnprovenGround = 12;  // on an image, shading, pattern, unknown or too close a colour
inline constexpr uint8_t kUnprovenCover = 13;   // something painted later lies over it
inline constexpr uint8_t kUnprovenPlace = 14;   // the page's visible box could not be read
// What the page drawn by a renderer shows of text the rules found visible
// (review): its glyphs change nothing, draw solid blocks rather than
// letters, stand on one another, or stand for more text than one glyph
// draws; or the page could not be drawn at all.
inline constexpr uint8_t kDrawnNothing = 15;
inline constexpr uint8_t kDrawnSolid = 16;
inline constexpr uint8_t kDrawnStacked = 17;
inline constexpr uint8_t kDrawnOverclaimed = 18;
inline constexpr uint8_t kDrawnUnchecked = 19;
// Its glyphs, read back one by one, draw other letters or digits than the
// text they claim: the page shows other words than a reader copies (review).
inline constexpr uint8_t kDrawnOtherLetters = 20;
inline constexpr uint8_t kHiddenKinds = 21;

// hidden_kind_blocks: whether text of |kind| is plainly hidden (the rest
// may be a scan's searchable text or a translucent overlay, and is
// reviewed).
constexpr bool hidden_kind_blocks(uint8_t kind) { return kind <= kHiddenTooSmall; }

// Glyph boxes whose height square to the baseline is below this (device
// units) are too small to read: a glyph box spans 1.2 font sizes, so this
// is text under 1.5 points; and so is an em narrower than kMinReadableEm
// along the baseline (horizontal scaling or a matrix that squeezes it).
inline constexpr double kMinReadableGlyphBox = 1.8;
inline constexpr double kMinReadableEm = 1.5;

// Colours closer than this in every component count as the same; a colour
// counts as differing from its ground only when some component differs by
// at least kMinVisibleContrast.
inline constexpr double kSameColourTolerance = 0.05;
inline constexpr double kMinVisibleContrast = 0.1;
// A text stroke this share of the em wide or wider covers the fill of the
// glyph's stems (about a tenth of the em in a regular weight) enough that
// only the stroke is taken to show.
inline constexpr double kThinStrokeEm = 0.05;

// GlyphShape: what the judge reads of one shown glyph.
struct GlyphShape {
  Rect box;
  double em_along = 0;  // the show's em along its baseline, device units
  double across = 0;    // the glyph box's height square to the baseline
};

// HiddenText: one run of hidden glyphs on one line.
struct HiddenText {
  size_t page = 0;
  uint8_t kind = 0;
  std::string text;  // UTF-8, trimmed
  Rect box;
  bool operator==(const HiddenText&) const = default;
};

// HiddenTextJudge: the hidden-text decision for the glyphs of one page.
class HiddenTextJudge {
 public:
  // |paints| comes from a walk with record_hidden set, |index| indexes its
  // records; both outlive the judge, and so does |document|, whose images
  // the judge measures when text stands on one. |crop_box| is the page's
  // visible area (none when it cannot be read: no text is then proven to
  // lie on the page) and |quarter_area| a quarter of the page's area (none:
  // no image counts as page-sized).
  HiddenTextJudge(const Document& document, const WalkOutput& paints, const PaintIndex& index,
                  std::optional<Rect> crop_box, std::optional<double> quarter_area);

  // judge returns how the glyph |glyph|, shown by the operation keyed |key|,
  // is hidden or not proven visible, or none when it is proven visible.
  // Text a painted path covers is the covered-text pass's, not asked here.
  std::optional<uint8_t> judge(const GlyphShape& glyph, std::span<const uint64_t> key) const;

  // render_mode returns the render mode of the show keyed |key|, none for a
  // show the walk did not record.
  std::optional<int> render_mode(std::span<const uint64_t> key) const;

 private:
  bool page_sized(const PaintRecord& paint) const;
  std::optional<uint8_t> image_over(const Rect& box, std::span<const uint64_t> key) const;
  bool path_over(const Rect& box, std::span<const uint64_t> key) const;
  bool within_page_image(const Rect& box) const;
  bool clipped_away(const Rect& box, const TextPaint& text) const;
  std::optional<uint8_t> paint_of(const Rect& box, const TextPaint& text, double em) const;
  std::optional<ColourRange> image_range(ObjectId image) const;

  const Document& document_;
  const WalkOutput& paints_;
  const PaintIndex& index_;
  std::optional<Rect> crop_box_;
  std::optional<double> quarter_area_;
  std::map<PaintKey, size_t> texts_;                               // by key, into paints_.texts
  mutable std::map<ObjectId, std::optional<ColourRange>> ranges_;  // images measured
};

// page_visible_box returns the page's crop box within its media box (the
// media box alone without a crop box), none when neither can be read or
// when a crop box is there but cannot be read.
std::optional<Rect> page_visible_box(const Document& document, ObjectId page);

}  // namespace veskar
