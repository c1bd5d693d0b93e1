// RectGrid: which of many rectangles touch a given one, without testing
// them all. A page's checks pair every region with every mark the page
// draws; with thousands of regions (and a filled box drawn for each) the
// pairs, not the marks, were the work.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "veskar/base/geometry.hpp"

namespace veskar {

// RectGrid files rectangles (normalised) in the cells of a uniform grid over
// the box they span, about one cell per rectangle. touching answers, in
// ascending order, the index of every rectangle that touches |box|, exactly
// as Rect::touches decides; a rectangle spanning many cells, or one with a
// coordinate that is not finite, is kept aside and tested against every
// query, and one with a NaN, which touches nothing, is never answered.
class RectGrid {
 public:
  explicit RectGrid(std::span<const Rect> rects);

  std::vector<size_t> touching(const Rect& box) const;
  bool touches_any(const Rect& box) const;

 private:
  // cell_range stores in |from| and |to| the cells the closed interval
  // [lo, hi] meets on one axis, those beyond the grid taken as its edge cells.
  void cell_range(double lo, double hi, double origin, double size, size_t count, size_t& from, size_t& to) const;

  std::vector<Rect> rects_;
  double x_origin_ = 0, y_origin_ = 0, cell_w_ = 1, cell_h_ = 1;
  size_t columns_ = 0, rows_ = 0;
  std::vector<std::vector<size_t>> cells_;  // row-major
  std::vector<size_t> aside_;
};

}  // namespace veskar
