/*
 * Sorts paint boxes into a uniform grid so that a text box is compared only with paints near it.
 * The constructor files each paint either in the cells it touches or in a list that every query
 * checks; candidates gathers from both, and first_cover runs the exact test on what is left.
 */
#include "veskar/detect/paint_index.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "veskar/content/covered_text.hpp"

namespace veskar {

namespace {

bool finite_box(const Rect& r) {
  return std::isfinite(r.x0) && std::isfinite(r.y0) && std::isfinite(r.x1) && std::isfinite(r.y1);
}

// The comparison is strict, so boxes that only share an edge do not overlap.
bool overlaps(const Rect& a, const Rect& b) {
  return std::min(a.x1, b.x1) > std::max(a.x0, b.x0) && std::min(a.y1, b.y1) > std::max(a.y0, b.y0);
}

}  // namespace

PaintIndex::PaintIndex(std::span<const PaintRecord> paints) : paints_(paints) {
  bool any = false;
  for (const PaintRecord& p : paints_) {
    if (!finite_box(p.box)) continue;
    bounds_ = any ? bounds_.united(p.box) : p.box;
    any = true;
  }
  // Without a finite box there are no bounds for a grid, so the cells stay empty.
  if (!any) {
    for (uint32_t i = 0; i < paints_.size(); ++i) large_.push_back(i);
    return;
  }
  // The side is about the square root of the paint count: 100 paints ask for 10 by 10 cells,
  // before the cap.
  const size_t side = std::clamp<size_t>(static_cast<size_t>(std::ceil(std::sqrt(static_cast<double>(paints_.size())))),
                                         1, kMaxGridSide);
  columns_ = bounds_.width() > 0 ? side : 1;
  rows_ = bounds_.height() > 0 ? side : 1;
  cell_width_ = bounds_.width() / static_cast<double>(columns_);
  cell_height_ = bounds_.height() / static_cast<double>(rows_);
  cells_.resize(columns_ * rows_);
  for (uint32_t i = 0; i < paints_.size(); ++i) {
    const Rect& box = paints_[i].box;
    if (!finite_box(box)) {
      large_.push_back(i);
      continue;
    }
    size_t cx0, cy0, cx1, cy1;
    cell_range(box, cx0, cy0, cx1, cy1);
    if ((cx1 - cx0 + 1) * (cy1 - cy0 + 1) > kMaxCellsPerPaint) {
      large_.push_back(i);
      continue;
    }
    for (size_t y = cy0; y <= cy1; ++y) {
      for (size_t x = cx0; x <= cx1; ++x) cells_[y * columns_ + x].push_back(i);
    }
  }
}

void PaintIndex::cell_range(const Rect& box, size_t& cx0, size_t& cy0, size_t& cx1, size_t& cy1) const {
  auto cell = [](double v, double origin, double size, size_t count) -> size_t {
    if (!(size > 0)) return 0;
    const double k = std::floor((v - origin) / size);
    // Written as a negation so that NaN also lands in cell 0.
    if (!(k > 0)) return 0;
    // Capped before the cast, because converting a double too large for size_t is undefined.
    return std::min(static_cast<size_t>(std::min(k, 1e9)), count - 1);
  };
  cx0 = cell(box.x0, bounds_.x0, cell_width_, columns_);
  cx1 = cell(box.x1, bounds_.x0, cell_width_, columns_);
  cy0 = cell(box.y0, bounds_.y0, cell_height_, rows_);
  cy1 = cell(box.y1, bounds_.y0, cell_height_, rows_);
}

std::vector<uint32_t> PaintIndex::candidates(const Rect& box) const {
  std::vector<uint32_t> out;
  if (!finite_box(box) || !(box.width() > 0) || !(box.height() > 0)) return out;
  auto take = [&](uint32_t i) {
    if (overlaps(box, paints_[i].box)) out.push_back(i);
  };
  for (uint32_t i : large_) take(i);
  if (!cells_.empty() && overlaps(box, bounds_)) {
    size_t cx0, cy0, cx1, cy1;
    cell_range(box, cx0, cy0, cx1, cy1);
    for (size_t y = cy0; y <= cy1; ++y) {
      for (size_t x = cx0; x <= cx1; ++x) {
        for (uint32_t i : cells_[y * columns_ + x]) take(i);
      }
    }
  }
  // A paint spanning several cells is found more than once. Sorting allows duplicates to be
  // removed and restores paint order, which first_cover needs to return the lowest index.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::optional<uint32_t> PaintIndex::first_cover(const Rect& box, std::span<const uint64_t> key) const {
  for (uint32_t i : candidates(box)) {
    if (paint_covers_text(paints_[i], box, key)) return i;
  }
  return std::nullopt;
}

}  // namespace veskar
