// Geometry behind the paint-coverage walker: path operators turned into
// device-space polygons and rectangles, curve flattening, rectangle
// recognition, the area a stroke paints, and clips intersected with a path.
// Every approximation errs one way only: where exact geometry is too large or
// cannot be computed, a bounding box or a missing shape stands in, which can
// make paint look larger, never smaller.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "veskar/base/geometry.hpp"

namespace veskar {

inline constexpr size_t kMaxPathPoints = 50'000;        // per path, flattened curve points included
inline constexpr size_t kMaxStrokeSegments = 4'096;     // beyond: the stroke outline is its box
inline constexpr size_t kMaxClipPolygonPoints = 4'000;  // beyond: a clip path keeps only its box
inline constexpr size_t kMaxClipShapeSets = 16;         // shape sets one clip holds
inline constexpr double kRectCornerTolerance = 0.75;    // device units, rect_from_points

// Point: a device-space point.
struct Point {
  double x = 0, y = 0;
  bool operator==(const Point&) const = default;
};

// ShapeSet: polygons (each implicitly closed) and the rule that decides what
// is inside: even-odd when |even_odd|, nonzero winding otherwise.
struct ShapeSet {
  std::vector<std::vector<Point>> polygons;
  bool even_odd = false;
};

// Shape sets that belong to a clip are shared between the clip, its saved
// copies and the records made under it, and never change once built.
using SharedShapeSet = std::shared_ptr<const ShapeSet>;

// Clip: the painted area under a clip is the part of the paint inside |box|
// and inside every shape set.
struct Clip {
  std::vector<SharedShapeSet> shape_sets;  // at most kMaxClipShapeSets
  Rect box;
};

// rect_is_empty: a rectangle is empty when x0 >= x1 or y0 >= y1 (or a
// coordinate is NaN).
inline bool rect_is_empty(const Rect& r) { return !(r.x0 < r.x1 && r.y0 < r.y1); }
bool rect_is_finite(const Rect& r);

struct PathPolygon {
  std::vector<Point> points;
  bool closed = false;
};

// WalkPath: the path under construction, in device space (points go through
// the matrix as they arrive). One per walk; a new one after every painting
// operator.
struct WalkPath {
  struct Subpath {
    std::vector<Point> points;
    bool curved = false;
  };
  std::optional<Subpath> current;         // none before the first m / re
  std::vector<Rect> rects_from_re;        // device bounding boxes of re rectangles
  std::vector<Rect> rects_from_subpaths;  // subpaths recognised by rect_from_points
  std::vector<PathPolygon> polygons;      // ended subpaths of two or more points
  std::vector<Point> isolated_points;     // subpaths that ended with one point
  std::optional<Rect> bbox;               // every finite point and control point added
  size_t total_points = 0;                // points stored in |polygons|
  bool has_curve = false;
  bool non_rect = false;     // a subpath of three or more points is not a rectangle
  bool damaged = false;      // a point not finite, a polygon dropped, a curve not flattened
  bool over_budget = false;  // a point dropped for the kMaxPathPoints budget
  bool non_finite = false;   // a point was not finite: the bbox misses part of the path

  // The path operators; coordinates are user space, |ctm| maps them.
  void move_to(const Matrix& ctm, double x, double y);                                                 // m
  void line_to(const Matrix& ctm, double x, double y);                                                 // l
  void curve_to(const Matrix& ctm, double x1, double y1, double x2, double y2, double x3, double y3);  // c
  void curve_v(const Matrix& ctm, double x2, double y2, double x3,
               double y3);  // v: first control point is the current point
  void curve_y(const Matrix& ctm, double x1, double y1, double x3,
               double y3);  // y: second control point is the end point
  void close();             // h
  void rectangle(const Matrix& ctm, double x, double y, double w, double h);  // re

  // end_subpath ends the current subpath, closed or not, and files it as a
  // rectangle, polygon or isolated point.
  void end_subpath(bool closed);

  // rectangles returns how many rectangles the path holds (re and recognised subpaths).
  size_t rectangles() const { return rects_from_re.size() + rects_from_subpaths.size(); }

 private:
  // add_point records |p| in the bbox (or marks the path damaged) and appends
  // it to the current subpath while the point budget allows.
  void add_point(const Point& p);
  void add_curve(const Point& p1, const Point& p2, const Point& p3);
  void add_polygon(std::vector<Point> points, bool closed);
  void include_in_bbox(const Point& p);
  size_t budget_left() const;
};

// rect_from_points returns the rectangle |points| describe: exactly four
// distinct corners (points within kRectCornerTolerance of a collected corner
// are repeats) whose x values form two clusters and whose y values form two
// clusters; the result spans the corners' extremes. None otherwise.
std::optional<Rect> rect_from_points(std::span<const Point> points);

// flatten_curve appends the points of the cubic Bézier curve |p| at t = k/n,
// k = 1..n, to |out|, with n = ceil(sqrt(3·D)) (at least 1) for D the larger
// second difference of the control points. Returns false, appending nothing,
// when D is not finite or n exceeds |budget|.
bool flatten_curve(const std::array<Point, 4>& p, size_t budget, std::vector<Point>& out);

// matrix_stretch returns the largest factor by which |m| stretches a vector.
double matrix_stretch(const Matrix& m);

// StrokeOutline: the area a stroke paints: its device half-width, its box,
// and the segments widened into quadrilaterals (nonzero rule), or no shapes
// when the outline is replaced by its box.
struct StrokeOutline {
  double half_width = 0;
  Rect box;
  std::optional<ShapeSet> shapes;
};

// stroke_outline returns the outline of stroking |path| with |line_width|
// under |ctm|, or none when no record is to be made (a zero or non-finite
// half-width, or a path without points).
std::optional<StrokeOutline> stroke_outline(const WalkPath& path, const Matrix& ctm, double line_width);

// apply_clip returns the clip after intersecting |current| (none: no clip)
// with |path| under |even_odd| (W* when true, W otherwise). Sets |incomplete|
// when the path is damaged or has no finite bounding box; in the latter case
// the clip is returned unchanged.
std::optional<Clip> apply_clip(const std::optional<Clip>& current, bool even_odd, const WalkPath& path,
                               bool& incomplete);

}  // namespace veskar
