// Covered-text decision: whether one recorded paint hides at least half of a
// shown text box. Paint counts when it comes later in paint order, is dark,
// light or of unknown colour, is no tint (a tint keeps what lies under it
// showing; tints stacked on one place are judged together, by
// tints_hide_text), and the area it paints inside the text box (its own
// shapes intersected with every shape set of its clip) reaches half of the
// box. Where the area cannot be measured with confidence the answer is
// "covered", so hidden text is reported rather than missed.
#pragma once

#include <cstddef>
#include <span>

#include "veskar/base/geometry.hpp"
#include "veskar/content/paint_record.hpp"

namespace veskar {

// The detection profile's fixed thresholds.
inline constexpr double kDarkFillMaxGray = 0.35;
inline constexpr double kLightFillMinGray = 0.95;
inline constexpr double kCoverFraction = 0.5;

// Bounds of one exact-area measurement; reaching one answers "covered".
inline constexpr size_t kMaxCoverSides = 512;
inline constexpr size_t kMaxCoverBreakpoints = 4'096;
inline constexpr double kMaxCoverCoordinate = 10'000'000;

// paint_covers_text returns true when |record| covers |text_box| (device
// space), shown by the operation with key |text_key|.
bool paint_covers_text(const PaintRecord& record, const Rect& text_box, std::span<const uint64_t> text_key);

// paint_reaches_text returns true when |record| comes after the text shown
// by the operation keyed |text_key| and paints at least half of |text_box|,
// whatever its colour.
bool paint_reaches_text(const PaintRecord& record, const Rect& text_box, std::span<const uint64_t> text_key);

// tints_hide_text returns true when the tints among |records| (those
// |candidates| index) that reach |text_box| keep, multiplied together, less
// than kTintKeeps of the contrast under them: stacked, they hide the text
// as a cover of unknown colour would.
bool tints_hide_text(std::span<const PaintRecord> records, std::span<const uint32_t> candidates, const Rect& text_box,
                     std::span<const uint64_t> text_key);

// overlap_fraction returns the area of |box| ∩ |rect| divided by the area of
// |box|; 0 when |box| has no area or they do not overlap.
double overlap_fraction(const Rect& box, const Rect& rect);

// covered_area_reaches returns true when the part of |text_box| ∩
// |paint_box| inside every set of |sets| covers at least |fraction| of
// |text_box|'s area, or when the measure cannot be trusted (coordinates not
// finite or beyond kMaxCoverCoordinate, more than kMaxCoverSides sides or
// kMaxCoverBreakpoints breakpoints, bands too thin to measure).
bool covered_area_reaches(std::span<const ShapeSet* const> sets, const Rect& text_box, const Rect& paint_box,
                          double fraction);

}  // namespace veskar
