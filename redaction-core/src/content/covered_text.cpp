/*
 * Decides whether paint drawn after a piece of text hides it. paint_covers_text judges one
 * untinted record by its colour, tints_hide_text multiplies the effect of several tints, and both
 * leave the geometry to paint_reaches_text. That method goes from cheap to costly: paint order by
 * key, overlap of boxes, then covered_area_reaches, which measures the area that the paint's
 * shapes and its clips share. The measurement cuts the text box into horizontal bands, and what it
 * cannot work out counts as covered.
 */
#include "veskar/content/covered_text.hpp"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace veskar {

// Compares element by element; when one key is a prefix of the other, the longer one is greater.
// So {3} beats {2, 9}, {2, 1} beats {2}, and equal keys give false.
bool key_greater(std::span<const uint64_t> a, std::span<const uint64_t> b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return a[i] > b[i];
  }
  return a.size() > b.size();
}

// The share is of |box|, not of |rect|: a 10 by 10 box whose right half lies under a larger rect
// gives 0.5. An inverted, empty or not-a-number box gives 0.
double overlap_fraction(const Rect& box, const Rect& rect) {
  const double area = std::max(box.y1 - box.y0, 0.0) * std::max(box.x1 - box.x0, 0.0);
  if (!(area > 0)) return 0;
  const double w = std::min(box.x1, rect.x1) - std::max(box.x0, rect.x0);
  const double h = std::min(box.y1, rect.y1) - std::max(box.y0, rect.y0);
  if (!(w > 0) || !(h > 0)) return 0;
  return w * h / area;
}

namespace {

struct Side {
  Point a, b;
};

struct KeptSet {
  std::vector<Side> sides;
  bool even_odd = false;
};

using Intervals = std::vector<std::pair<double, double>>;

bool usable(double v) { return std::isfinite(v) && std::fabs(v) <= kMaxCoverCoordinate; }

// inside_intervals returns the parts of the line y = |mid| within
// [left, right] that |set| holds.
Intervals inside_intervals(const KeptSet& set, double mid, double left, double right) {
  std::vector<std::pair<double, int>> crossings;
  for (const Side& s : set.sides) {
    const double lo = std::min(s.a.y, s.b.y), hi = std::max(s.a.y, s.b.y);
    // The strict test drops horizontal sides, which would divide by zero below. The caller picks
    // |mid| strictly between breakpoints, so no side of the set ends on it.
    if (!(lo < mid && mid < hi)) continue;
    const double x = s.a.x + (mid - s.a.y) * (s.b.x - s.a.x) / (s.b.y - s.a.y);
    crossings.emplace_back(x, s.b.y > s.a.y ? 1 : -1);
  }
  std::sort(crossings.begin(), crossings.end(), [](const auto& p, const auto& q) { return p.first < q.first; });
  Intervals out;
  auto keep = [&](double x0, double x1) {
    x0 = std::max(x0, left);
    x1 = std::min(x1, right);
    if (x1 > x0) out.emplace_back(x0, x1);
  };
  int winding = 0;
  size_t passed = 0;
  double start = 0;
  for (const auto& [x, dir] : crossings) {
    // Two nested squares drawn in the same direction give windings 1, 2, 1, 0 from left to right:
    // one interval under the nonzero rule, but two with a hole between them under even-odd.
    const bool was_inside = set.even_odd ? (passed % 2 == 1) : (winding != 0);
    winding += dir;
    ++passed;
    const bool now_inside = set.even_odd ? (passed % 2 == 1) : (winding != 0);
    if (!was_inside && now_inside) start = x;
    if (was_inside && !now_inside) keep(start, x);
  }
  return out;
}

// Both lists must be sorted and free of overlaps. The interval that ends first is passed, as
// nothing later can meet it: {0-4, 6-9} with {3-7} gives {3-4, 6-7}.
Intervals intersect(const Intervals& a, const Intervals& b) {
  Intervals out;
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const double lo = std::max(a[i].first, b[j].first);
    const double hi = std::min(a[i].second, b[j].second);
    if (hi > lo) out.emplace_back(lo, hi);
    if (a[i].second < b[j].second) {
      ++i;
    } else {
      ++j;
    }
  }
  return out;
}

// segment_crossing returns the point where sides |p| and |q| meet within
// both segments, or none (parallel sides never give one).
std::optional<Point> segment_crossing(const Side& p, const Side& q) {
  const double rx = p.b.x - p.a.x, ry = p.b.y - p.a.y;
  const double sx = q.b.x - q.a.x, sy = q.b.y - q.a.y;
  const double denom = rx * sy - ry * sx;
  if (denom == 0 || !std::isfinite(denom)) return std::nullopt;
  const double qpx = q.a.x - p.a.x, qpy = q.a.y - p.a.y;
  const double t = (qpx * sy - qpy * sx) / denom;
  const double u = (qpx * ry - qpy * rx) / denom;
  if (!(t >= 0 && t <= 1 && u >= 0 && u <= 1)) return std::nullopt;
  return Point{p.a.x + t * rx, p.a.y + t * ry};
}

}  // namespace

bool covered_area_reaches(std::span<const ShapeSet* const> sets, const Rect& text_box, const Rect& paint_box,
                          double fraction) {
  // The window: the text box within the paint's box.
  const double left = std::max(text_box.x0, paint_box.x0);
  const double bottom = std::max(text_box.y0, paint_box.y0);
  const double right = std::min(text_box.x1, paint_box.x1);
  const double top = std::min(text_box.y1, paint_box.y1);
  // Here and below, input that cannot be measured returns true, so doubt counts as covered and
  // never as visible.
  if (!usable(left) || !usable(bottom) || !usable(right) || !usable(top)) return true;
  const double text_area = (text_box.x1 - text_box.x0) * (text_box.y1 - text_box.y0);
  if (!(left < right && bottom < top)) return 0 >= fraction * text_area;

  // The sides that can reach into the window, set by set.
  std::vector<KeptSet> kept(sets.size());
  size_t kept_count = 0;
  for (size_t si = 0; si < sets.size(); ++si) {
    kept[si].even_odd = sets[si]->even_odd;
    for (const std::vector<Point>& poly : sets[si]->polygons) {
      if (poly.empty()) continue;
      double min_x = poly[0].x, max_x = poly[0].x, min_y = poly[0].y, max_y = poly[0].y;
      for (const Point& p : poly) {
        // Checked before the bounds are used, because comparisons with not-a-number are false and
        // could let a broken polygon be skipped as outside.
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return true;
        min_x = std::min(min_x, p.x);
        max_x = std::max(max_x, p.x);
        min_y = std::min(min_y, p.y);
        max_y = std::max(max_y, p.y);
      }
      if (max_x <= left || min_x >= right || max_y <= bottom || min_y >= top) continue;
      for (size_t k = 0; k < poly.size(); ++k) {
        const Point& a = poly[k];
        const Point& b = poly[(k + 1) % poly.size()];
        if (a.y == b.y) continue;
        // Only height is tested here. A side left of the window must stay, because the winding at
        // the window's left edge is counted from the sides before it.
        if (!(std::min(a.y, b.y) < top && std::max(a.y, b.y) > bottom)) continue;
        if (!usable(a.x) || !usable(a.y) || !usable(b.x) || !usable(b.y)) return true;
        if (++kept_count > kMaxCoverSides) return true;
        kept[si].sides.push_back({a, b});
      }
    }
  }

  // Breakpoints: where the covered width can change its slope.
  std::vector<double> ys = {bottom, top};
  auto add_inside = [&](double y) {
    if (bottom < y && y < top) ys.push_back(y);
  };
  std::vector<const Side*> all;
  all.reserve(kept_count);
  for (const KeptSet& set : kept) {
    for (const Side& s : set.sides) {
      all.push_back(&s);
      add_inside(s.a.y);
      add_inside(s.b.y);
      for (double edge : {left, right}) {
        // A side that passes the window's left or right edge starts or stops being clipped there,
        // which bends the covered width.
        if (std::min(s.a.x, s.b.x) < edge && edge < std::max(s.a.x, s.b.x))
          add_inside(s.a.y + (edge - s.a.x) * (s.b.y - s.a.y) / (s.b.x - s.a.x));
      }
    }
  }
  // Pairs from different sets count too, since the width common to both sets can bend where their
  // outlines cross.
  for (size_t i = 0; i < all.size(); ++i) {
    for (size_t j = i + 1; j < all.size(); ++j) {
      const std::optional<Point> p = segment_crossing(*all[i], *all[j]);
      if (p && left < p->x && p->x < right) add_inside(p->y);
    }
  }
  std::sort(ys.begin(), ys.end());
  ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
  if (ys.size() > kMaxCoverBreakpoints) return true;

  // Bands: inside each, every side is a straight line across, so the covered
  // width varies linearly and its value on the mid-line gives the band's area.
  double area = 0, lost = 0;
  for (size_t k = 0; k + 1 < ys.size(); ++k) {
    const double ya = ys[k], yb = ys[k + 1];
    const double mid = (ya + yb) / 2;
    // When two breakpoints are neighbouring doubles, their midpoint rounds onto one of them. Such
    // a band has no usable mid-line, so its height is added to |lost| and judged after the loop.
    if (!(ya < mid && mid < yb)) {
      lost += yb - ya;
      continue;
    }
    // Starts from the full window and narrows it by each set in turn, so a point counts only if
    // every set holds it.
    Intervals covered = {{left, right}};
    for (const KeptSet& set : kept) {
      covered = intersect(covered, inside_intervals(set, mid, left, right));
      if (covered.empty()) break;
    }
    double width = 0;
    for (const auto& [x0, x1] : covered) width += x1 - x0;
    area += width * (yb - ya);
  }
  if (lost > (top - bottom) * 1e-9) return true;
  if (!std::isfinite(area)) return true;
  // The divisor is the whole text box, not the window: a fully covered window of 60 in a box of
  // 100 gives 0.6.
  return area / text_area >= fraction;
}

bool paint_covers_text(const PaintRecord& record, const Rect& text_box, std::span<const uint64_t> text_key) {
  if (record.tint) return false;
  const bool colour_covers = record.device_gray <= kDarkFillMaxGray || record.device_gray >= kLightFillMinGray ||
                             !record.colour_ok || record.gray <= kDarkFillMaxGray || record.gray >= kLightFillMinGray;
  return colour_covers && paint_reaches_text(record, text_box, text_key);
}

bool tints_hide_text(std::span<const PaintRecord> records, std::span<const uint32_t> candidates, const Rect& text_box,
                     std::span<const uint64_t> text_key) {
  // Tints multiply: two that each keep 0.5 leave 0.25. With no tint reaching the text, the product
  // stays 1.
  double kept = 1;
  for (uint32_t i : candidates) {
    const PaintRecord& record = records[i];
    if (!record.tint || record.source != PaintSource::Path || record.overlay || record.text_clipped) continue;
    if (paint_reaches_text(record, text_box, text_key)) kept *= record.tint->keeps;
  }
  return kept < kTintKeeps;
}

bool paint_reaches_text(const PaintRecord& record, const Rect& text_box, std::span<const uint64_t> text_key) {
  if (!key_greater(record.key, text_key)) return false;
  // The paint cannot cover more than its box does, so too small an overlap settles the matter
  // without measuring shapes.
  if (!(overlap_fraction(text_box, record.box) >= kCoverFraction)) return false;
  if (!record.shapes && record.clip_sets.empty()) return true;

  std::vector<const ShapeSet*> sets;
  sets.reserve(record.clip_sets.size() + 1);
  if (record.shapes) sets.push_back(&*record.shapes);
  for (const SharedShapeSet& s : record.clip_sets) sets.push_back(s.get());
  return covered_area_reaches(sets, text_box, record.box, kCoverFraction);
}

}  // namespace veskar
