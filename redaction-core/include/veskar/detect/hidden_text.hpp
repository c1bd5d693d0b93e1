// Hidden text: text that a reader extracts but a person looking at the page
// cannot see. Beside text under a painted box (the covered-text pass), text
// hides under an image or shading painted later, in the colour of what it
// stands on (white on the bare page), in an invisible render mode, clipped
// away, outside the crop box, or at a size no one can read. The judge
// decides one glyph at a time from the records of a walk that recorded
// images, shadings and text states; the covered-text pass groups the
// glyphs it names into runs.
#pragma once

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
inline constexpr uint8_t kHiddenUnderImage = 0;         // under an opaque image or a shading painted later
inline constexpr uint8_t kHiddenSameColour = 1;         // the colour of what it stands on, or white on no fill
inline constexpr uint8_t kHiddenInvisibleMode = 2;      // render mode 3 or 7
inline constexpr uint8_t kHiddenClipped = 3;            // clipped to nothing
inline constexpr uint8_t kHiddenOffPage = 4;            // outside the crop box
inline constexpr uint8_t kHiddenTooSmall = 5;           // below a readable size
inline constexpr uint8_t kHiddenUnderMaskedImage = 6;   // under a masked or decode-inverted image (review)
inline constexpr uint8_t kHiddenUnderPageImage = 7;     // under an image of a quarter page or more (review)
inline constexpr uint8_t kHiddenOcrLayer = 8;           // invisible text over a scanned page's image (review)
inline constexpr uint8_t kHiddenUndrawnForm = 9;        // a Form XObject of the page's resources no page draws (review)
inline constexpr uint8_t kHiddenKinds = 10;

// hidden_kind_blocks: whether text of |kind| is plainly hidden (the rest
// may be a scan's searchable text or a translucent overlay, and is
// reviewed).
constexpr bool hidden_kind_blocks(uint8_t kind) { return kind <= kHiddenTooSmall; }

// Glyph boxes whose longer side is below this (device units) are too small
// to read: a glyph box spans 1.2 font sizes, so this is text under 1.5 points.
inline constexpr double kMinReadableGlyphBox = 1.8;

// Colours closer than this in every component count as the same.
inline constexpr double kSameColourTolerance = 0.05;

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
  // records; both outlive the judge. |crop_box| is the page's visible area
  // (none when it cannot be read: nothing is then off the page) and
  // |quarter_area| a quarter of the page's area (none: no image counts as
  // page-sized).
  HiddenTextJudge(const WalkOutput& paints, const PaintIndex& index, std::optional<Rect> crop_box,
                  std::optional<double> quarter_area);

  // judge returns how the glyph with |box|, shown by the operation keyed
  // |key|, is hidden, or none when nothing hides it. Text a painted path
  // covers is the covered-text pass's, not asked here.
  std::optional<uint8_t> judge(const Rect& box, std::span<const uint64_t> key) const;

 private:
  bool page_sized(const PaintRecord& paint) const;
  std::optional<uint8_t> image_over(const Rect& box, std::span<const uint64_t> key) const;
  bool within_page_image(const Rect& box) const;
  bool clipped_away(const Rect& box, const TextPaint& text) const;
  bool same_colour_as_ground(const Rect& box, const TextPaint& text) const;

  const WalkOutput& paints_;
  const PaintIndex& index_;
  std::optional<Rect> crop_box_;
  std::optional<double> quarter_area_;
  std::map<PaintKey, size_t> texts_;  // by key, into paints_.texts
};

// page_visible_box returns the page's crop box within its media box (the
// media box alone without a crop box), none when neither can be read.
std::optional<Rect> page_visible_box(const Document& document, ObjectId page);

}  // namespace veskar
