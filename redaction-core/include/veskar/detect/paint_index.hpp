// A page's paints indexed by box, so that the cover test of a glyph looks
// only at the paints whose box meets the glyph's, in paint-list order. A
// paint can only cover a box it overlaps with positive area, so the answers
// (first cover, cover class) are those of trying every paint in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "veskar/base/geometry.hpp"
#include "veskar/content/paint_record.hpp"

namespace veskar {

class PaintIndex {
 public:
  // PaintIndex indexes |paints|, which must outlive it unchanged.
  explicit PaintIndex(std::span<const PaintRecord> paints);

  // candidates returns, ascending, the positions of the paints that may
  // cover |box|: every paint whose box overlaps it. Nothing for a box
  // without a finite positive area, which no paint covers.
  std::vector<uint32_t> candidates(const Rect& box) const;

  // first_cover returns the position of the first paint in list order that
  // covers |box| shown with |key|, or none.
  std::optional<uint32_t> first_cover(const Rect& box, std::span<const uint64_t> key) const;

  std::span<const PaintRecord> paints() const { return paints_; }

 private:
  // Paints spanning more cells than this are kept in |large_|, tried for
  // every box, so that the grid stays linear in the number of paints.
  static constexpr size_t kMaxCellsPerPaint = 64;
  static constexpr size_t kMaxGridSide = 128;

  void cell_range(const Rect& box, size_t& cx0, size_t& cy0, size_t& cx1, size_t& cy1) const;

  std::span<const PaintRecord> paints_;
  Rect bounds_;
  size_t columns_ = 0, rows_ = 0;
  double cell_width_ = 0, cell_height_ = 0;
  std::vector<std::vector<uint32_t>> cells_;  // row-major
  std::vector<uint32_t> large_;
};

}  // namespace veskar
