/*
 * Exercises how path operators turn into device-space geometry, and how that geometry becomes a
 * stroke outline or a clip. A WalkPath collects points through the move, line, curve, rectangle
 * and close calls. end_subpath then files the open subpath as a polygon, a recognised rectangle or
 * an isolated point, so the tests call it before handing a path to stroke_outline or apply_clip.
 * When exact shapes cannot be kept, because a coordinate is not finite or a limit is passed, the
 * bounding box of the finite points stays as the coarser answer.
 */
#include "veskar/content/walker_paths.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace veskar {
namespace {

// Relies on a default Matrix being the identity: the tests expect coordinates passed with it to
// come back unchanged.
const Matrix kIdentity{};

TEST(RectFromPoints, CornersWithinToleranceMakeTheRectangle) {
  struct Case {
    std::string name;
    std::vector<Point> points;
    // nullopt means the points form no rectangle, which is a different answer from a rectangle of
    // zero size.
    std::optional<Rect> want;
  };
  // Corners may stray a little from the true edges. With 0.5 of drift the x values 0, 0.5, 100 and
  // 100.5 still fall into two groups, and the result runs from the lowest to the highest, 0 to
  // 100.5. With 1.0 of drift the groups break up and there is no rectangle. Repeated points are
  // dropped before the corners are counted, so (0.7, 0.7) next to (0, 0) leaves four, while a
  // genuine fifth point rules the rectangle out.
  const std::vector<Case> cases = {
      {"exact square", {{0, 0}, {10, 0}, {10, 10}, {0, 10}}, Rect{0, 0, 10, 10}},
      {"closing point repeats the first", {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}, Rect{0, 0, 10, 10}},
      {"corners 0.5 off span the extremes", {{0, 0}, {100.5, 0.5}, {100, 100.5}, {0.5, 100}}, Rect{0, 0, 100.5, 100.5}},
      {"corners 1.0 off are no rectangle", {{0, 0}, {101, 1}, {100, 101}, {1, 100}}, std::nullopt},
      {"near-repeat within 0.75 is dropped", {{0, 0}, {0.7, 0.7}, {10, 0}, {10, 10}, {0, 10}}, Rect{0, 0, 10, 10}},
      {"a fifth distinct point", {{0, 0}, {10, 0}, {10, 10}, {5, 12}, {0, 10}}, std::nullopt},
      {"three corners", {{0, 0}, {10, 0}, {10, 10}}, std::nullopt},
      {"rhombus has three x values", {{5, 0}, {10, 5}, {5, 10}, {0, 5}}, std::nullopt},
      {"empty", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rect_from_points(c.points), c.want);
  }
}

TEST(FlattenCurve, PointCountFollowsTheBend) {
  struct Case {
    std::string name;
    std::array<Point, 4> p;
    // The most points the call may append. A curve that needs more is refused whole, not cut
    // short: the arch of 10 needs 7, so a budget of 6 appends nothing.
    size_t budget;
    bool ok;
    size_t appended;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // The count grows much more slowly than the curve: ten times the size takes the arch from 7
  // points to 21. Evenly spaced control points on a line have no bend, so the end point alone is
  // enough.
  const std::vector<Case> cases = {
      {"collinear evenly spaced: only the end", {{{0, 0}, {1, 0}, {2, 0}, {3, 0}}}, 100, true, 1},
      {"arch of 10", {{{0, 0}, {0, 10}, {10, 10}, {10, 0}}}, 100, true, 7},
      {"arch of 100", {{{0, 0}, {0, 100}, {100, 100}, {100, 0}}}, 100, true, 21},
      {"budget exactly enough", {{{0, 0}, {0, 10}, {10, 10}, {10, 0}}}, 7, true, 7},
      {"budget one short", {{{0, 0}, {0, 10}, {10, 10}, {10, 0}}}, 6, false, 0},
      {"non-finite control point", {{{0, 0}, {inf, 10}, {10, 10}, {10, 0}}}, 100, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The marker point shows that flatten_curve appends to what is already there, and that a
    // refused curve leaves the vector as it was.
    std::vector<Point> out = {{-1, -1}};
    EXPECT_EQ(flatten_curve(c.p, c.budget, out), c.ok);
    ASSERT_EQ(out.size(), 1 + c.appended);
    if (c.ok) {
      // The curve has to finish exactly on its end point, so that the next segment joins without a
      // gap.
      EXPECT_EQ(out.back(), c.p[3]);
    }
  }
  // Flattened points lie on the curve at t = k/n.
  std::vector<Point> out;
  ASSERT_TRUE(flatten_curve({{{0, 0}, {0, 100}, {100, 100}, {100, 0}}}, 100, out));
  // The start point is not appended, so out[0] is k = 1 and out[2] is k = 3, giving t = 3/21. The
  // first two control points have x = 0 and the last two x = 100, which leaves only the terms
  // 3t²(1-t) and t³ of the Bézier formula, about 5.54 in all.
  EXPECT_NEAR(out[2].x, 100 * (3 * (3.0 / 21) * (3.0 / 21) * (18.0 / 21) + std::pow(3.0 / 21, 3)), 1e-9);
}

TEST(WalkPath, OperatorsBuildDevicePolygonsAndRectangles) {
  {
    SCOPED_TRACE("re and a triangle");
    WalkPath p;
    p.rectangle(kIdentity, 10, 10, 100, 20);
    p.move_to(kIdentity, 0, 0);
    p.line_to(kIdentity, 50, 0);
    p.line_to(kIdentity, 0, 50);
    p.end_subpath(false);
    ASSERT_EQ(p.rects_from_re.size(), 1u);
    // The re operands are a corner and a size, while Rect holds two corners: 10 + 100 = 110 and 10
    // + 20 = 30.
    EXPECT_EQ(p.rects_from_re[0], (Rect{10, 10, 110, 30}));
    // A rectangle drawn with re is listed in rects_from_re alone. The triangle has too few corners
    // to be recognised, so this list stays empty.
    EXPECT_TRUE(p.rects_from_subpaths.empty());
    ASSERT_EQ(p.polygons.size(), 2u);
    EXPECT_TRUE(p.polygons[0].closed);
    EXPECT_TRUE(p.non_rect);
    EXPECT_FALSE(p.damaged);
    // Four corners from re and three from the triangle. The closing edge adds no point.
    EXPECT_EQ(p.total_points, 7u);
    EXPECT_EQ(p.bbox, (Rect{0, 0, 110, 50}));
  }
  {
    SCOPED_TRACE("m l l l h under a matrix is a recognised rectangle");
    WalkPath p;
    const Matrix ctm{2, 0, 0, 2, 5, 5};
    p.move_to(ctm, 0, 0);
    p.line_to(ctm, 10, 0);
    p.line_to(ctm, 10, 10);
    p.line_to(ctm, 0, 10);
    p.close();
    p.end_subpath(false);
    ASSERT_EQ(p.rects_from_subpaths.size(), 1u);
    // The matrix doubles and then shifts by 5, so the corner (10, 10) lands on (25, 25).
    // Recognition works on these mapped points.
    EXPECT_EQ(p.rects_from_subpaths[0], (Rect{5, 5, 25, 25}));
    EXPECT_FALSE(p.non_rect);
    ASSERT_EQ(p.polygons.size(), 1u);
    EXPECT_TRUE(p.polygons[0].closed);
    // h starts a new subpath at the first point, which ends alone.
    ASSERT_EQ(p.isolated_points.size(), 1u);
    EXPECT_EQ(p.isolated_points[0], (Point{5, 5}));
  }
  {
    SCOPED_TRACE("l and c without a current point are ignored");
    WalkPath p;
    p.line_to(kIdentity, 5, 5);
    p.curve_to(kIdentity, 1, 1, 2, 2, 3, 3);
    // Ignored operators must leave no trace here either, or a stray l would stretch the box with a
    // point that is never painted.
    EXPECT_FALSE(p.bbox);
    EXPECT_FALSE(p.has_curve);
  }
  {
    SCOPED_TRACE("curve control points enter the bbox; v and y reuse end points");
    WalkPath p;
    p.move_to(kIdentity, 0, 0);
    p.curve_to(kIdentity, 0, 10, 10, 10, 10, 0);
    // v takes the current point (10, 0) as its first control point; y below takes its end point
    // (30, 0) as its second.
    p.curve_v(kIdentity, 20, -10, 20, 0);
    p.curve_y(kIdentity, 30, 5, 30, 0);
    p.end_subpath(false);
    EXPECT_TRUE(p.has_curve);
    EXPECT_TRUE(p.non_rect);
    // The limits -10 and 10 come from control points the curves never reach. A Bézier curve stays
    // within the hull of its control points, so the box may be too large but never too small.
    EXPECT_EQ(p.bbox, (Rect{0, -10, 30, 10}));
    ASSERT_EQ(p.polygons.size(), 1u);
    EXPECT_EQ(p.polygons[0].points.back(), (Point{30, 0}));
  }
  {
    SCOPED_TRACE("a curved subpath is never a rectangle");
    WalkPath p;
    p.move_to(kIdentity, 0, 0);
    p.line_to(kIdentity, 10, 0);
    p.line_to(kIdentity, 10, 10);
    // The control points lie on the line y = 10, so this edge is straight and the outline is a
    // true square. The use of a curve operator is enough to rule out a rectangle.
    p.curve_to(kIdentity, 7, 10, 3, 10, 0, 10);
    p.end_subpath(true);
    EXPECT_TRUE(p.rects_from_subpaths.empty());
    EXPECT_TRUE(p.non_rect);
  }
  {
    SCOPED_TRACE("non-finite point damages the path and drops its polygon");
    WalkPath p;
    p.move_to(kIdentity, 0, 0);
    p.line_to(kIdentity, std::numeric_limits<double>::infinity(), 0);
    p.line_to(kIdentity, 0, 10);
    p.end_subpath(true);
    EXPECT_TRUE(p.damaged);
    EXPECT_TRUE(p.non_finite);
    EXPECT_TRUE(p.polygons.empty());
    // The infinite point is left out of the box, but the finite point after it still counts.
    EXPECT_EQ(p.bbox, (Rect{0, 0, 0, 10}));
  }
  {
    SCOPED_TRACE("re with a non-finite corner adds no rectangle");
    WalkPath p;
    p.rectangle(kIdentity, 0, 0, std::numeric_limits<double>::infinity(), 10);
    EXPECT_TRUE(p.rects_from_re.empty());
    EXPECT_TRUE(p.polygons.empty());
    EXPECT_TRUE(p.damaged);
  }
}

TEST(WalkPath, PointBudgetDropsPointsAndSaysSo) {
  WalkPath p;
  p.move_to(kIdentity, 0, 0);
  // With the move_to this offers kMaxPathPoints + 10 points, ten more than the path may hold.
  for (size_t i = 1; i < kMaxPathPoints + 10; ++i) p.line_to(kIdentity, static_cast<double>(i), 1.0 * (i % 2));
  EXPECT_EQ(p.current->points.size(), kMaxPathPoints);
  EXPECT_TRUE(p.over_budget);
  EXPECT_TRUE(p.damaged);
  // The bbox still holds the dropped points.
  EXPECT_EQ(p.bbox->x1, static_cast<double>(kMaxPathPoints + 9));
  p.end_subpath(false);
  // The budget covers the whole path rather than one subpath, so ending this subpath frees nothing
  // for those that follow.
  EXPECT_EQ(p.total_points, kMaxPathPoints);
  // A rectangle no longer fits: its polygon is dropped, its box is kept.
  p.rectangle(kIdentity, 0, 0, 5, 5);
  EXPECT_EQ(p.polygons.size(), 1u);
  EXPECT_EQ(p.rects_from_re.size(), 1u);
  // A curve that would pass the budget is not flattened.
  p.move_to(kIdentity, 0, 0);
  p.curve_to(kIdentity, 0, 10, 10, 10, 10, 0);
  // Even the move_to point found no room, so the new subpath is open but holds no points.
  EXPECT_EQ(p.current->points.size(), 0u);
}

TEST(StrokeOutline, HalfWidthSegmentsCapsAndFallbacks) {
  {
    SCOPED_TRACE("a lone m paints a square of half-side m");
    WalkPath p;
    p.move_to(kIdentity, 5, 5);
    p.end_subpath(false);
    auto o = stroke_outline(p, kIdentity, 2);
    ASSERT_TRUE(o);
    // The half-width is half the line width times the stretch of the matrix, here 2 / 2 * 1. The
    // comments in this test call it m.
    EXPECT_EQ(o->half_width, 1);
    EXPECT_EQ(o->box, (Rect{4, 4, 6, 6}));
    ASSERT_TRUE(o->shapes);
    ASSERT_EQ(o->shapes->polygons.size(), 1u);
    EXPECT_EQ(o->shapes->polygons[0], (std::vector<Point>{{4, 4}, {6, 4}, {6, 6}, {4, 6}}));
    // Outlines of neighbouring segments overlap, and under the even-odd rule an area covered twice
    // would count as unpainted.
    EXPECT_FALSE(o->shapes->even_odd);
  }
  {
    SCOPED_TRACE("a segment is widened and extended by m (square caps)");
    WalkPath p;
    p.move_to(kIdentity, 0, 0);
    p.line_to(kIdentity, 10, 0);
    p.end_subpath(false);
    auto o = stroke_outline(p, kIdentity, 2);
    ASSERT_TRUE(o && o->shapes);
    ASSERT_EQ(o->shapes->polygons.size(), 1u);
    EXPECT_EQ(o->shapes->polygons[0], (std::vector<Point>{{-1, -1}, {11, -1}, {11, 1}, {-1, 1}}));
    EXPECT_EQ(o->box, (Rect{-1, -1, 11, 1}));
  }
  {
    SCOPED_TRACE("a closed triangle strokes three sides; the corners are covered");
    WalkPath p;
    p.move_to(kIdentity, 0, 0);
    p.line_to(kIdentity, 10, 0);
    p.line_to(kIdentity, 0, 10);
    // close supplies the third side, from (0, 10) back to (0, 0), which no line_to draws.
    p.close();
    p.end_subpath(false);
    auto o = stroke_outline(p, kIdentity, 1);
    ASSERT_TRUE(o && o->shapes);
    EXPECT_EQ(o->shapes->polygons.size(), 4u);  // three sides and the lone point h left
  }
  struct WidthCase {
    std::string name;
    Matrix ctm;
    double line_width;
    std::optional<double> half_width;
  };
  // The largest stretch in any direction sets the half-width: scaling x by 2 turns width 3 into 3
  // / 2 * 2 = 3. The determinant would not do, since it is 0 for the singular matrix, which still
  // stretches y by 3. A half-width of zero or one that is not finite gives no record at all.
  const std::vector<WidthCase> widths = {
      {"width 0 makes no record", kIdentity, 0, std::nullopt},
      {"scaled by 2 in x only: half-width = line width", Matrix{2, 0, 0, 1, 0, 0}, 3, 3},
      {"rotation keeps the width", Matrix{0, 1, -1, 0, 0, 0}, 4, 2},
      {"negative width counts by magnitude", kIdentity, -2, 1},
      {"singular matrix still stretches", Matrix{0, 0, 0, 3, 0, 0}, 2, 3},
      {"zero matrix makes no record", Matrix{0, 0, 0, 0, 0, 0}, 2, std::nullopt},
      {"non-finite width makes no record", kIdentity, std::numeric_limits<double>::infinity(), std::nullopt},
  };
  for (const WidthCase& c : widths) {
    SCOPED_TRACE(c.name);
    WalkPath p;
    p.move_to(c.ctm, 0, 0);
    p.line_to(c.ctm, 10, 10);
    p.end_subpath(false);
    // The points were already mapped when the path was built, so the same matrix is passed again
    // for the width.
    auto o = stroke_outline(p, c.ctm, c.line_width);
    ASSERT_EQ(o.has_value(), c.half_width.has_value());
    if (o) {
      EXPECT_NEAR(o->half_width, *c.half_width, 1e-12);
    }
  }
  {
    SCOPED_TRACE("more than 4,096 segments: the box alone");
    WalkPath p;
    p.move_to(kIdentity, 0, 0);
    for (size_t i = 1; i <= kMaxStrokeSegments + 1; ++i) p.line_to(kIdentity, static_cast<double>(i), 0);
    p.end_subpath(false);
    auto o = stroke_outline(p, kIdentity, 2);
    ASSERT_TRUE(o);
    EXPECT_FALSE(o->shapes);
    // The last point is at x = kMaxStrokeSegments + 1, and the half-width of 1 adds the rest.
    EXPECT_EQ(o->box, (Rect{-1, -1, kMaxStrokeSegments + 2.0, 1}));
  }
  {
    SCOPED_TRACE("exactly 4,096 segments keep their shapes");
    WalkPath p;
    p.move_to(kIdentity, 0, 0);
    for (size_t i = 1; i <= kMaxStrokeSegments; ++i) p.line_to(kIdentity, static_cast<double>(i), 0);
    p.end_subpath(false);
    auto o = stroke_outline(p, kIdentity, 2);
    ASSERT_TRUE(o && o->shapes);
    EXPECT_EQ(o->shapes->polygons.size(), kMaxStrokeSegments);
  }
  {
    SCOPED_TRACE("a damaged path: the box alone");
    WalkPath p;
    p.move_to(kIdentity, 0, 0);
    p.line_to(kIdentity, std::nan(""), 0);
    p.line_to(kIdentity, 10, 0);
    p.end_subpath(false);
    auto o = stroke_outline(p, kIdentity, 2);
    ASSERT_TRUE(o);
    EXPECT_FALSE(o->shapes);
    EXPECT_EQ(o->box, (Rect{-1, -1, 11, 1}));
  }
  {
    SCOPED_TRACE("no points: no record");
    WalkPath p;
    EXPECT_FALSE(stroke_outline(p, kIdentity, 1));
  }
}

WalkPath rect_path(double x, double y, double w, double h) {
  WalkPath p;
  p.rectangle(kIdentity, x, y, w, h);
  p.end_subpath(false);
  return p;
}

// Builds a right triangle with its right angle at (x, y). It is closed through end_subpath(true)
// because close would open another subpath at the first point and leave an isolated point behind.
WalkPath triangle_path(double x, double y, double size) {
  WalkPath p;
  p.move_to(kIdentity, x, y);
  p.line_to(kIdentity, x + size, y);
  p.line_to(kIdentity, x, y + size);
  p.end_subpath(true);
  return p;
}

TEST(ApplyClip, BoxesShapeSetsAndBounds) {
  // An output of apply_clip, raised when the path could not be followed exactly. The blocks that
  // expect it to be raised use a flag of their own.
  bool incomplete = false;
  {
    SCOPED_TRACE("one rectangle: a box, no shape set");
    // nullopt stands for no clip so far, so the first path sets the box by itself.
    auto c = apply_clip(std::nullopt, false, rect_path(0, 0, 100, 50), incomplete);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->box, (Rect{0, 0, 100, 50}));
    EXPECT_TRUE(c->shape_sets.empty());
    SCOPED_TRACE("a second, disjoint rectangle: the empty box");
    auto d = apply_clip(c, false, rect_path(200, 200, 10, 10), incomplete);
    ASSERT_TRUE(d);
    // Nothing is visible through disjoint clips, and that must stay a clip with an empty box:
    // nullopt would mean no clipping at all.
    EXPECT_EQ(d->box, (Rect{0, 0, 0, 0}));
    EXPECT_FALSE(incomplete);
  }
  {
    SCOPED_TRACE("a triangle adds a shared set with the pending rule");
    auto c = apply_clip(std::nullopt, true, triangle_path(0, 0, 10), incomplete);
    ASSERT_TRUE(c);
    ASSERT_EQ(c->shape_sets.size(), 1u);
    EXPECT_TRUE(c->shape_sets[0]->even_odd);
    EXPECT_EQ(c->shape_sets[0]->polygons.size(), 1u);
    auto d = apply_clip(c, false, rect_path(5, 5, 100, 100), incomplete);
    ASSERT_TRUE(d);
    ASSERT_EQ(d->shape_sets.size(), 1u);
    EXPECT_EQ(d->shape_sets[0].get(), c->shape_sets[0].get());  // shared, not copied
    // The triangle's box ends at 10 and the rectangle starts at 5, so both axes keep 5 to 10. The
    // triangle's own shape still applies inside that box.
    EXPECT_EQ(d->box, (Rect{5, 5, 10, 10}));
  }
  {
    SCOPED_TRACE("the seventeenth shape set is left out but still narrows the box");
    std::optional<Clip> c;
    for (int i = 0; i < 17; ++i) c = apply_clip(c, false, triangle_path(i, 0, 100), incomplete);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->shape_sets.size(), kMaxClipShapeSets);
    // Triangle i spans x from i to i + 100. The left edge 16 can only come from the last one, i =
    // 16, whose shape set was left out; the right edge 100 comes from the first.
    EXPECT_EQ(c->box, (Rect{16, 0, 100, 100}));
    EXPECT_FALSE(incomplete);
  }
  {
    SCOPED_TRACE("more than 4,000 points: the box alone");
    WalkPath p;
    p.move_to(kIdentity, 0, 0);
    // The move_to and 4,000 lines make 4,001 points, one above the limit. Passing it costs the
    // shape set but does not mark the clip incomplete, unlike damage.
    for (int i = 1; i <= 4000; ++i) p.line_to(kIdentity, i, i % 2);
    p.end_subpath(true);
    EXPECT_EQ(p.total_points, 4001u);
    auto c = apply_clip(std::nullopt, false, p, incomplete);
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->shape_sets.empty());
    EXPECT_EQ(c->box, (Rect{0, 0, 4000, 1}));
    WalkPath q = triangle_path(0, 0, 10);
    EXPECT_EQ(apply_clip(std::nullopt, false, q, incomplete)->shape_sets.size(), 1u);
    EXPECT_FALSE(incomplete);
  }
  {
    SCOPED_TRACE("a damaged path: incomplete, clip from its box");
    WalkPath p = triangle_path(0, 0, 10);
    // The triangle is already filed when the NaN arrives, yet the damage applies to the whole
    // path, so its polygon is not used as a shape set.
    p.move_to(kIdentity, 0, std::nan(""));
    bool inc = false;
    auto c = apply_clip(std::nullopt, false, p, inc);
    EXPECT_TRUE(inc);
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->shape_sets.empty());
    EXPECT_EQ(c->box, (Rect{0, 0, 10, 10}));
  }
  {
    SCOPED_TRACE("no bounding box: incomplete, clip unchanged");
    bool inc = false;
    Clip before{{}, Rect{1, 2, 3, 4}};
    // An empty WalkPath has no box to intersect with, so the earlier clip is kept and the flag
    // tells the caller that a clip was missed.
    auto c = apply_clip(before, false, WalkPath{}, inc);
    EXPECT_TRUE(inc);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->box, before.box);
    bool inc2 = false;
    EXPECT_FALSE(apply_clip(std::nullopt, false, WalkPath{}, inc2));
    EXPECT_TRUE(inc2);
  }
}

}  // namespace
}  // namespace veskar
