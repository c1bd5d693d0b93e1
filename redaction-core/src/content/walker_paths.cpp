/*
 * Gathers path operators into polygons, rectangles and a bounding box in the space their matrix
 * maps to, then derives a stroke outline or a clip from them. Points collect in the current
 * subpath until end_subpath files it; move_to, close and rectangle each do that before starting
 * the next one. Curves become line points as they arrive. An open subpath has to be ended before
 * stroke_outline or apply_clip runs, as both read polygons only from the filed list. Non-finite or
 * over-budget input sets damaged, and both then build no polygons from the path.
 */
#include "veskar/content/walker_paths.hpp"

#include <algorithm>
#include <cmath>

namespace veskar {

namespace {

bool finite_point(const Point& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

Point map(const Matrix& m, double x, double y) {
  const auto p = m.apply(x, y);
  return {p[0], p[1]};
}

Rect point_rect(const Point& p) { return {p.x, p.y, p.x, p.y}; }

bool within_tolerance(double a, double b) { return std::fabs(a - b) < kRectCornerTolerance; }

// distinct_clusters counts the values of |v| that are not within the
// tolerance of a value counted before them.
size_t distinct_clusters(const std::array<double, 4>& v) {
  std::vector<double> seen;
  for (double x : v) {
    const bool repeat = std::any_of(seen.begin(), seen.end(), [&](double s) { return within_tolerance(x, s); });
    if (!repeat) seen.push_back(x);
  }
  return seen.size();
}

}  // namespace

bool rect_is_finite(const Rect& r) {
  return std::isfinite(r.x0) && std::isfinite(r.y0) && std::isfinite(r.x1) && std::isfinite(r.y1);
}

void WalkPath::include_in_bbox(const Point& p) {
  if (!finite_point(p)) {
    damaged = true;
    non_finite = true;
    return;
  }
  bbox = bbox ? bbox->united(point_rect(p)) : point_rect(p);
}

size_t WalkPath::budget_left() const {
  // Filed polygon points and those of the open subpath share one limit. The clamp to zero below
  // keeps the unsigned subtraction from wrapping.
  const size_t used = total_points + (current ? current->points.size() : 0);
  return used >= kMaxPathPoints ? 0 : kMaxPathPoints - used;
}

void WalkPath::add_point(const Point& p) {
  // The box grows before the budget is checked, so a point refused for budget still widens bbox. A
  // non-finite point is stored all the same, and add_polygon later refuses the polygon that holds
  // it.
  include_in_bbox(p);
  if (!current) return;
  if (budget_left() == 0) {
    damaged = true;
    over_budget = true;
    return;
  }
  current->points.push_back(p);
}

void WalkPath::add_polygon(std::vector<Point> points, bool closed) {
  const bool all_finite = std::all_of(points.begin(), points.end(), finite_point);
  if (!all_finite || total_points + points.size() > kMaxPathPoints) {
    damaged = true;
    return;
  }
  total_points += points.size();
  polygons.push_back({std::move(points), closed});
}

void WalkPath::move_to(const Matrix& ctm, double x, double y) {
  end_subpath(false);
  // Assigned rather than emplaced: clang judges the nested struct, with its
  // default member initialisers, not default-constructible inside WalkPath.
  current = Subpath{};
  add_point(map(ctm, x, y));
}

void WalkPath::line_to(const Matrix& ctm, double x, double y) {
  if (!current) return;
  add_point(map(ctm, x, y));
}

void WalkPath::add_curve(const Point& p1, const Point& p2, const Point& p3) {
  // Copied because flatten_curve appends to this same vector. Callers must have checked that
  // current holds a point.
  const Point p0 = current->points.back();
  // A Bézier curve stays within the hull of its control points, so including them bounds it
  // without solving for its extremes; the box may be larger than the curve.
  include_in_bbox(p1);
  include_in_bbox(p2);
  include_in_bbox(p3);
  current->curved = true;
  has_curve = true;
  if (!flatten_curve({p0, p1, p2, p3}, budget_left(), current->points)) damaged = true;
}

void WalkPath::curve_to(const Matrix& ctm, double x1, double y1, double x2, double y2, double x3, double y3) {
  if (!current || current->points.empty()) return;
  add_curve(map(ctm, x1, y1), map(ctm, x2, y2), map(ctm, x3, y3));
}

void WalkPath::curve_v(const Matrix& ctm, double x2, double y2, double x3, double y3) {
  if (!current || current->points.empty()) return;
  // The first argument refers into current->points. It stays valid because add_curve copies it
  // into the array for flatten_curve before that vector grows.
  add_curve(current->points.back(), map(ctm, x2, y2), map(ctm, x3, y3));
}

void WalkPath::curve_y(const Matrix& ctm, double x1, double y1, double x3, double y3) {
  if (!current || current->points.empty()) return;
  const Point p3 = map(ctm, x3, y3);
  add_curve(map(ctm, x1, y1), p3, p3);
}

void WalkPath::close() {
  if (!current) return;
  // Taken before end_subpath moves the points away; the next subpath starts here, so a line_to
  // straight after a close has a current point.
  const std::optional<Point> first =
      current->points.empty() ? std::nullopt : std::optional<Point>(current->points.front());
  end_subpath(true);
  current = Subpath{};
  if (first) add_point(*first);
}

void WalkPath::rectangle(const Matrix& ctm, double x, double y, double w, double h) {
  end_subpath(false);
  std::vector<Point> corners = {map(ctm, x, y), map(ctm, x + w, y), map(ctm, x + w, y + h), map(ctm, x, y + h)};
  if (std::all_of(corners.begin(), corners.end(), finite_point)) {
    Rect box = point_rect(corners[0]);
    for (const Point& c : corners) box = box.united(point_rect(c));
    rects_from_re.push_back(box);
    bbox = bbox ? bbox->united(box) : box;
  } else {
    damaged = true;
    non_finite = true;
  }
  add_polygon(std::move(corners), true);
  // Later segments continue from the rectangle's first corner. If none follow, end_subpath files
  // this single point as isolated.
  current = Subpath{};
  add_point(map(ctm, x, y));
}

void WalkPath::end_subpath(bool closed) {
  if (!current) return;
  Subpath sub = std::move(*current);
  current.reset();
  std::optional<Rect> rect;
  if (!sub.curved) rect = rect_from_points(sub.points);
  if (rect) rects_from_subpaths.push_back(*rect);
  switch (sub.points.size()) {
    case 0:
      return;
    case 1:
      isolated_points.push_back(sub.points.front());
      return;
    case 2:
      add_polygon(std::move(sub.points), closed);
      return;
    default:
      // Two-point subpaths never get here, so a plain line does not set non_rect.
      if (sub.curved || !rect) non_rect = true;
      add_polygon(std::move(sub.points), closed);
  }
}

// Repeats within the tolerance are skipped, so a closing point equal to the first does no harm.
// Four distinct points on two x values and two y values must use every pairing, which makes them a
// rectangle's corners: (0,0), (10,0), (10,5), (0,5), (0,0) gives 0, 0, 10, 5.
std::optional<Rect> rect_from_points(std::span<const Point> points) {
  std::vector<Point> corners;
  for (const Point& p : points) {
    const bool repeat = std::any_of(corners.begin(), corners.end(), [&](const Point& c) {
      return within_tolerance(p.x, c.x) && within_tolerance(p.y, c.y);
    });
    if (repeat) continue;
    if (corners.size() == 4) return std::nullopt;  // a fifth distinct point
    corners.push_back(p);
  }
  if (corners.size() != 4) return std::nullopt;
  const std::array<double, 4> xs = {corners[0].x, corners[1].x, corners[2].x, corners[3].x};
  const std::array<double, 4> ys = {corners[0].y, corners[1].y, corners[2].y, corners[3].y};
  if (distinct_clusters(xs) != 2 || distinct_clusters(ys) != 2) return std::nullopt;
  return Rect{*std::min_element(xs.begin(), xs.end()), *std::min_element(ys.begin(), ys.end()),
              *std::max_element(xs.begin(), xs.end()), *std::max_element(ys.begin(), ys.end())};
}

bool flatten_curve(const std::array<Point, 4>& p, size_t budget, std::vector<Point>& out) {
  const double d1 = std::hypot(p[0].x - 2 * p[1].x + p[2].x, p[0].y - 2 * p[1].y + p[2].y);
  const double d2 = std::hypot(p[1].x - 2 * p[2].x + p[3].x, p[1].y - 2 * p[2].y + p[3].y);
  const double d = std::max(d1, d2);
  // Both are tested because std::max can drop a NaN: max(5, NaN) is 5.
  if (!std::isfinite(d1) || !std::isfinite(d2)) return false;
  // With n steps the chords stray at most 0.75 * d / n² from the curve, so n² >= 3d keeps them
  // within a quarter unit. For d = 12 that is 6 steps.
  const double steps = std::max(1.0, std::ceil(std::sqrt(3 * d)));
  // Compared as doubles, before the cast, since converting an infinite or huge value to size_t is
  // undefined. Nothing has been appended at this point.
  if (steps > static_cast<double>(budget)) return false;
  const size_t n = static_cast<size_t>(steps);
  out.reserve(out.size() + n);
  for (size_t k = 1; k <= n; ++k) {
    // The end point is stored exactly, so rounding cannot shift where the next segment starts.
    if (k == n) {
      out.push_back(p[3]);
      break;
    }
    const double t = static_cast<double>(k) / static_cast<double>(n);
    const double u = 1 - t;
    const double b0 = u * u * u, b1 = 3 * u * u * t, b2 = 3 * u * t * t, b3 = t * t * t;
    out.push_back(
        {b0 * p[0].x + b1 * p[1].x + b2 * p[2].x + b3 * p[3].x, b0 * p[0].y + b1 * p[1].y + b2 * p[2].y + b3 * p[3].y});
  }
  return true;
}

// The largest singular value: the most the matrix lengthens any vector. For a = 3, d = 2 and b = c
// = 0, s is 13 and det is 6, giving sqrt((13 + 5) / 2) = 3.
double matrix_stretch(const Matrix& m) {
  const double s = m.a * m.a + m.b * m.b + m.c * m.c + m.d * m.d;
  const double det = m.a * m.d - m.b * m.c;
  return std::sqrt((s + std::sqrt(std::max(s * s - 4 * det * det, 0.0))) / 2);
}

namespace {

std::vector<Point> square_around(const Point& p, double m) {
  return {{p.x - m, p.y - m}, {p.x + m, p.y - m}, {p.x + m, p.y + m}, {p.x - m, p.y + m}};
}

// segment_outline returns the segment P→Q widened by m on both sides and
// lengthened by m at both ends (square caps, which also cover every join).
std::vector<Point> segment_outline(const Point& p, const Point& q, double m) {
  const double len = std::hypot(q.x - p.x, q.y - p.y);
  if (!(len > 0)) return square_around(p, m);
  const Point u{(q.x - p.x) * m / len, (q.y - p.y) * m / len};
  // This choice of side gives each outline the same winding as square_around, so overlapping
  // pieces add up under the nonzero rule instead of cancelling. From (0,0) to (10,0) with m = 1
  // the corners are (-1,-1), (11,-1), (11,1), (-1,1).
  const Point v{u.y, -u.x};
  return {{p.x - u.x + v.x, p.y - u.y + v.y},
          {q.x + u.x + v.x, q.y + u.y + v.y},
          {q.x + u.x - v.x, q.y + u.y - v.y},
          {p.x - u.x - v.x, p.y - u.y - v.y}};
}

size_t polygon_segments(const PathPolygon& poly) {
  const size_t n = poly.points.size();
  if (n == 0) return 0;
  // A closed pair of points would only retrace its one segment.
  return (poly.closed && n >= 3) ? n : n - 1;
}

}  // namespace

std::optional<StrokeOutline> stroke_outline(const WalkPath& path, const Matrix& ctm, double line_width) {
  const double m = matrix_stretch(ctm) * std::fabs(line_width) / 2;
  // Written as a negation so that NaN is turned away too.
  if (!(m > 0) || !std::isfinite(m)) return std::nullopt;

  std::optional<Rect> box = path.bbox;
  for (const Point& p : path.isolated_points) {
    if (!finite_point(p)) continue;
    box = box ? box->united(point_rect(p)) : point_rect(p);
  }
  if (!box) return std::nullopt;

  StrokeOutline out;
  out.half_width = m;
  out.box = {box->x0 - m, box->y0 - m, box->x1 + m, box->y1 + m};

  size_t segments = path.isolated_points.size();
  for (const PathPolygon& poly : path.polygons) segments += polygon_segments(poly);
  // The caller still gets the box and half width, with shapes left unset.
  if (segments > kMaxStrokeSegments || path.damaged) return out;

  ShapeSet shapes;  // nonzero rule
  shapes.polygons.reserve(segments);
  for (const PathPolygon& poly : path.polygons) {
    const size_t n = poly.points.size();
    const size_t count = polygon_segments(poly);
    for (size_t k = 0; k < count; ++k)
      shapes.polygons.push_back(segment_outline(poly.points[k], poly.points[(k + 1) % n], m));
  }
  for (const Point& p : path.isolated_points) shapes.polygons.push_back(square_around(p, m));
  out.shapes = std::move(shapes);
  return out;
}

std::optional<Clip> apply_clip(const std::optional<Clip>& current, bool even_odd, const WalkPath& path,
                               bool& incomplete) {
  if (path.damaged) incomplete = true;
  // Without a usable box the clip stays as it was, and incomplete tells the caller so.
  if (!path.bbox || !rect_is_finite(*path.bbox)) {
    incomplete = true;
    return current;
  }

  // One plain rectangle is described by its box alone and needs no shape set.
  const bool single_rect = !path.has_curve && path.polygons.size() == 1 && path.rectangles() == 1 && !path.damaged;
  SharedShapeSet new_set;
  if (!single_rect && !path.damaged && path.total_points <= kMaxClipPolygonPoints) {
    auto set = std::make_shared<ShapeSet>();
    set->even_odd = even_odd;
    set->polygons.reserve(path.polygons.size());
    for (const PathPolygon& poly : path.polygons) set->polygons.push_back(poly.points);
    new_set = std::move(set);
  }

  Clip out;
  if (current) {
    out.shape_sets = current->shape_sets;
    const Rect meet = current->box.intersection(*path.bbox);
    out.box = rect_is_empty(meet) ? Rect{0, 0, 0, 0} : meet;
  } else {
    out.box = *path.bbox;
  }
  // Past the limit the shape set is dropped, but the box has still been narrowed.
  if (new_set && out.shape_sets.size() < kMaxClipShapeSets) out.shape_sets.push_back(std::move(new_set));
  return out;
}

}  // namespace veskar
