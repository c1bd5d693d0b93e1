#include "veskar/base/rect_grid.hpp"

#include <algorithm>
#include <cmath>

namespace veskar {
namespace {

bool grid_rect_has_nan(const Rect& r) {
  return std::isnan(r.x0) || std::isnan(r.y0) || std::isnan(r.x1) || std::isnan(r.y1);
}

bool grid_rect_finite(const Rect& r) {
  return std::isfinite(r.x0) && std::isfinite(r.y0) && std::isfinite(r.x1) && std::isfinite(r.y1);
}

// At most this many cells a side: a million cells whatever the count.
constexpr size_t kGridMostCellsPerSide = 1024;
// A rectangle over more cells than this is kept aside, not filed in each.
constexpr size_t kGridMostCellsFiled = 16;

}  // namespace

RectGrid::RectGrid(std::span<const Rect> rects) : rects_(rects.begin(), rects.end()) {
  PointBounds bounds;
  size_t gridded = 0;
  for (const Rect& r : rects_) {
    if (!grid_rect_finite(r)) continue;
    bounds.add(r.x0, r.y0);
    bounds.add(r.x1, r.y1);
    ++gridded;
  }
  if (gridded > 0) {
    const size_t side = std::clamp<size_t>(static_cast<size_t>(std::ceil(std::sqrt(static_cast<double>(gridded)))), 1,
                                           kGridMostCellsPerSide);
    columns_ = rows_ = side;
    x_origin_ = bounds.box.x0;
    y_origin_ = bounds.box.y0;
    const double w = (bounds.box.x1 - bounds.box.x0) / static_cast<double>(side);
    const double h = (bounds.box.y1 - bounds.box.y0) / static_cast<double>(side);
    // A span too narrow to divide (or wider than a double holds) is one cell
    // wide on that axis; the cell ranges below stay exact either way.
    cell_w_ = std::isfinite(w) && w > 0 ? w : 1;
    cell_h_ = std::isfinite(h) && h > 0 ? h : 1;
    cells_.resize(columns_ * rows_);
  }
  for (size_t i = 0; i < rects_.size(); ++i) {
    const Rect& r = rects_[i];
    if (grid_rect_has_nan(r)) continue;  // touches nothing
    if (!grid_rect_finite(r)) {
      aside_.push_back(i);
      continue;
    }
    size_t x_from = 0, x_to = 0, y_from = 0, y_to = 0;
    cell_range(r.x0, r.x1, x_origin_, cell_w_, columns_, x_from, x_to);
    cell_range(r.y0, r.y1, y_origin_, cell_h_, rows_, y_from, y_to);
    if ((x_to - x_from + 1) * (y_to - y_from + 1) > kGridMostCellsFiled) {
      aside_.push_back(i);
      continue;
    }
    for (size_t y = y_from; y <= y_to; ++y)
      for (size_t x = x_from; x <= x_to; ++x) cells_[y * columns_ + x].push_back(i);
  }
}

void RectGrid::cell_range(double lo, double hi, double origin, double size, size_t count, size_t& from,
                          size_t& to) const {
  // The cell of a coordinate never decreases as the coordinate grows (each
  // step is one correctly rounded operation), so two intervals that share a
  // point share that point's cell; clamping keeps that.
  auto cell = [&](double v) -> size_t {
    const double c = std::floor((v - origin) / size);
    if (!(c > 0)) return 0;
    if (c >= static_cast<double>(count - 1)) return count - 1;
    return static_cast<size_t>(c);
  };
  from = cell(lo);
  to = std::max(from, cell(hi));
}

std::vector<size_t> RectGrid::touching(const Rect& box) const {
  std::vector<size_t> out;
  if (grid_rect_has_nan(box)) return out;
  auto take = [&](size_t i) {
    if (rects_[i].touches(box)) out.push_back(i);
  };
  if (!cells_.empty()) {
    size_t x_from = 0, x_to = 0, y_from = 0, y_to = 0;
    cell_range(box.x0, box.x1, x_origin_, cell_w_, columns_, x_from, x_to);
    cell_range(box.y0, box.y1, y_origin_, cell_h_, rows_, y_from, y_to);
    for (size_t y = y_from; y <= y_to; ++y)
      for (size_t x = x_from; x <= x_to; ++x)
        for (size_t i : cells_[y * columns_ + x]) take(i);
  }
  for (size_t i : aside_) take(i);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

bool RectGrid::touches_any(const Rect& box) const {
  if (grid_rect_has_nan(box)) return false;
  for (size_t i : aside_)
    if (rects_[i].touches(box)) return true;
  if (cells_.empty()) return false;
  size_t x_from = 0, x_to = 0, y_from = 0, y_to = 0;
  cell_range(box.x0, box.x1, x_origin_, cell_w_, columns_, x_from, x_to);
  cell_range(box.y0, box.y1, y_origin_, cell_h_, rows_, y_from, y_to);
  for (size_t y = y_from; y <= y_to; ++y)
    for (size_t x = x_from; x <= x_to; ++x)
      for (size_t i : cells_[y * columns_ + x])
        if (rects_[i].touches(box)) return true;
  return false;
}

}  // namespace veskar
