/*
 * Checks when a painted shape counts as hiding a text box: it must be painted later, have a colour
 * that is dark, light or unknown, and cover at least half of the box. plain_record supplies a
 * black record that meets the first two conditions for the low text keys used here, so a test can
 * vary one condition and leave the others fixed. Coverage is tried with plain boxes first, then
 * with polygons cut by clip sets. The last test covers shapes that are too large or too fine to
 * measure, which count as covering.
 */
#include "veskar/content/covered_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace veskar {
namespace {

// The key must not be empty, because front() on an empty vector is undefined; the empty key in
// PaintOrder belongs to the text. top_index is read from r.key because the parameter has already
// been moved from.
PaintRecord plain_record(Rect box, PaintKey key = {9}) {
  PaintRecord r;
  r.colour_ok = true;
  r.gray = 0;
  r.key = std::move(key);
  r.top_index = r.key.front();
  r.box = box;
  r.device_gray = 0;
  return r;
}

// Without the flag the polygons fill by the nonzero winding rule.
ShapeSet shape(std::vector<std::vector<Point>> polygons, bool even_odd = false) {
  return ShapeSet{std::move(polygons), even_odd};
}

// Keys compare element by element, and the record must come strictly after the text. {5, 1} beats
// {5, 0, 3} at the second element, and when one key is the start of the other the longer one is
// later, so {5, 0} covers {5} but not the reverse.
TEST(PaintCoversText, PaintOrder) {
  struct Case {
    PaintKey record;
    PaintKey text;
    bool covers;
  };
  const std::vector<Case> cases = {
      {{6}, {5}, true},          {{5}, {5}, false},   {{4}, {5}, false},         {{5, 0}, {5}, true},
      {{5}, {5, 0}, false},      {{6}, {5, 9}, true}, {{5, 1}, {5, 0, 3}, true}, {{5, 0, 3}, {5, 1}, false},
      {{UINT64_MAX}, {5}, true}, {{0}, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.record) + " vs text " + ::testing::PrintToString(c.text));
    const PaintRecord r = plain_record({0, 0, 100, 10}, c.record);
    EXPECT_EQ(paint_covers_text(r, {0, 0, 100, 10}, c.text), c.covers);
  }
}

TEST(PaintCoversText, DarkLightOrUnknownColourCovers) {
  struct Case {
    std::string name;
    bool colour_ok;
    double gray;
    double device_gray;
    bool covers;
  };
  // Dark reaches up to 0.35 and light starts at 0.95, both limits included. gray and device_gray
  // are judged separately and one of them is enough, which is why the rows at the limits hold
  // device_gray at a neutral 0.5.
  const std::vector<Case> cases = {
      {"black", true, 0, 0, true},
      {"mid gray does not", true, 0.5, 0.5, false},
      {"0.35 is dark", true, 0.35, 0.5, true},
      {"just above 0.35 is not", true, 0.3500001, 0.5, false},
      {"0.95 is light", true, 0.95, 0.5, true},
      {"just below 0.95 is not", true, 0.9499999, 0.5, false},
      {"unknown colour covers whatever its gray", false, 0.5, 0.5, true},
      {"dark device gray covers", true, 0.5, 0.2, true},
      {"light device gray covers", true, 0.5, 1.0, true},
      {"stroke device gray 0.5 with mid gray does not", true, 0.6, 0.5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PaintRecord r = plain_record({0, 0, 100, 10});
    r.colour_ok = c.colour_ok;
    r.gray = c.gray;
    r.device_gray = c.device_gray;
    // The text key {1} comes before the record's default {9} and the boxes are equal, so the
    // colour alone decides.
    EXPECT_EQ(paint_covers_text(r, {0, 0, 100, 10}, PaintKey{1}), c.covers);
  }
}

TEST(PaintCoversText, PlainBoxesCoverFromHalf) {
  struct Case {
    std::string name;
    Rect text;
    Rect paint;
    bool covers;
  };
  // The limit of one half is inclusive: 50 × 10 of 100 × 10 covers, 49 × 10 does not. In the
  // fourth row the paint reaches up to 30, but only y 5 to 10 lies on the text, again half. A text
  // box without positive area is never covered, even under paint that surrounds it.
  const std::vector<Case> cases = {
      {"whole", {0, 0, 100, 10}, {-5, -5, 200, 20}, true},
      {"exactly half", {0, 0, 100, 10}, {0, 0, 50, 10}, true},
      {"49 percent", {0, 0, 100, 10}, {0, 0, 49, 10}, false},
      {"half the height", {0, 0, 100, 10}, {0, 5, 100, 30}, true},
      {"touching edge only", {0, 0, 100, 10}, {100, 0, 200, 10}, false},
      {"zero-height text is never covered", {0, 5, 100, 5}, {-10, -10, 200, 200}, false},
      {"inverted text box is never covered", {100, 10, 0, 0}, {-10, -10, 200, 200}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(paint_covers_text(plain_record(c.paint), c.text, PaintKey{1}), c.covers);
  }
}

TEST(OverlapFraction, AreaOfTheIntersectionOverTheBox) {
  // The first box is the one divided by, so the order of arguments matters: here 50 of 100 gives
  // 0.5, and swapped it would be 50 of 150. A box of zero width gives 0 and no division by zero.
  EXPECT_DOUBLE_EQ(overlap_fraction({0, 0, 10, 10}, {5, 0, 20, 10}), 0.5);
  EXPECT_DOUBLE_EQ(overlap_fraction({0, 0, 10, 10}, {2, 2, 4, 4}), 0.04);
  EXPECT_EQ(overlap_fraction({0, 0, 10, 10}, {20, 20, 30, 30}), 0);
  EXPECT_EQ(overlap_fraction({0, 0, 0, 10}, {-1, -1, 30, 30}), 0);
}

// A right triangle under the line y = k·x, reaching beyond the 10 × 10 text
// box at the origin: its bounding box holds the whole text box, its area
// inside it is 50·k for k ≤ 1 and 100 - 50/k above.
ShapeSet slope_triangle(double k) { return shape({{{0, 0}, {20, 0}, {20, 20 * k}}}); }

TEST(PaintCoversText, ExactAreaOfShapesAndClips) {
  const Rect text{0, 0, 10, 10};
  struct Case {
    std::string name;
    std::optional<ShapeSet> own;
    std::vector<ShapeSet> clips;
    bool covers;
  };
  // The hole takes 6 × 6 = 36 of the 100 units of the text box and leaves 64 percent painted.
  const ShapeSet square_with_hole =
      shape({{{0, 0}, {100, 0}, {100, 100}, {0, 100}}, {{2, 2}, {8, 2}, {8, 8}, {2, 8}}}, true);
  const ShapeSet same_but_nonzero =
      shape({{{0, 0}, {100, 0}, {100, 100}, {0, 100}}, {{2, 2}, {8, 2}, {8, 8}, {2, 8}}}, false);
  // The hole runs against the outer square, so the winding inside it is 1 - 1 = 0 and it stays
  // open even under the nonzero rule. In the set above both run the same way, giving 2, and the
  // hole is filled.
  const ShapeSet reversed_hole_nonzero =
      shape({{{0, 0}, {100, 0}, {100, 100}, {0, 100}}, {{2, 2}, {2, 8}, {8, 8}, {8, 2}}}, false);
  const ShapeSet cover_all = shape({{{-1, -1}, {11, -1}, {11, 11}, {-1, 11}}});
  // Own shapes and clip sets are intersected before the area is taken. For the two clip triangles,
  // one keeps what lies below y = 1.25·x and the other what lies above y = x, which leaves 50 - 40
  // = 10 of 100 units.
  const std::vector<Case> cases = {
      {"triangle at 60 percent covers", slope_triangle(1.25), {}, true},
      {"triangle at 40 percent does not", slope_triangle(0.8), {}, false},
      {"triangle at exactly 50 percent covers", slope_triangle(1.0), {}, true},
      {"clip triangle at 60 percent over a full shape", cover_all, {slope_triangle(1.25)}, true},
      {"clip triangle at 40 percent over a full shape", cover_all, {slope_triangle(0.8)}, false},
      {"clip only, no own shapes", std::nullopt, {slope_triangle(1.25)}, true},
      {"two clip triangles intersect to a tenth",
       std::nullopt,
       {slope_triangle(1.25), shape({{{0, 0}, {0, 20}, {20, 20}}})},
       false},
      {"even-odd hole over 36 percent leaves 64", std::nullopt, {square_with_hole}, true},
      {"nonzero with the same winding fills the hole", std::nullopt, {same_but_nonzero}, true},
      {"a clip set far away covers nothing", cover_all, {shape({{{50, 50}, {60, 50}, {60, 60}}})}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The record's box holds the whole text box, so by the box alone each row would be covered and
    // only the measured area can give false.
    PaintRecord r = plain_record({-100, -100, 100, 100});
    r.shapes = c.own;
    for (const ShapeSet& s : c.clips) r.clip_sets.push_back(std::make_shared<const ShapeSet>(s));
    EXPECT_EQ(paint_covers_text(r, text, PaintKey{1}), c.covers);
  }
  // The hole itself: text under an even-odd hole is not covered, the same
  // text under the nonzero set whose hole winds the other way neither.
  PaintRecord r = plain_record({0, 0, 100, 100});
  r.clip_sets = {std::make_shared<const ShapeSet>(square_with_hole)};
  EXPECT_FALSE(paint_covers_text(r, {3, 3, 7, 7}, PaintKey{1}));
  EXPECT_FALSE(paint_covers_text(r, {1, 4, 5, 6}, PaintKey{1}));  // a quarter outside the hole
  EXPECT_TRUE(paint_covers_text(r, {0, 4, 3, 6}, PaintKey{1}));   // two thirds outside
  r.clip_sets = {std::make_shared<const ShapeSet>(reversed_hole_nonzero)};
  EXPECT_FALSE(paint_covers_text(r, {3, 3, 7, 7}, PaintKey{1}));
}

// comb returns a zigzag of |n| points between y = -10 and y = 20 within
// x ∈ [0, 0.6]: every side crosses a text box at 0 ≤ y ≤ 10 but paints
// almost none of it.
ShapeSet comb(size_t n) {
  std::vector<Point> pts;
  // Even points lie at y = -10 and odd ones at 20. For an even n the closing side also runs from
  // 20 to -10, so n points give n sides that cross the text box.
  for (size_t k = 0; k < n; ++k) pts.push_back({static_cast<double>(k) * 0.001, k % 2 ? 20.0 : -10.0});
  return shape({pts});
}

TEST(PaintCoversText, BoundsAnswerCoveredWithoutMeasuring) {
  const Rect text{0, 0, 100, 10};
  // The record's box equals the text box, so the plain box test would report full cover. A false
  // result therefore means that the shape was measured.
  auto covers_with = [&](ShapeSet s, Rect text_box) {
    PaintRecord r = plain_record(text_box);
    r.shapes = std::move(s);
    return paint_covers_text(r, text_box, PaintKey{1});
  };
  // The zigzag is less than 1 wide in a box of 100, so measuring it gives far below half. The true
  // result for 514 sides can only come from the limit.
  EXPECT_FALSE(covers_with(comb(512), text)) << "512 sides are measured";
  EXPECT_TRUE(covers_with(comb(514), text)) << "513 or more sides are not";

  // Two zigzags crossing each other: 250 × 250 crossings inside the box.
  std::vector<Point> across, up;
  // The two zigzags have 500 sides together, which stays within the 512 allowed, so the number of
  // crossings decides here. One steps through y from 0.02 to about 9.73 and the other through x
  // from 0.2 to about 97.3, which keeps the crossings inside the text box.
  for (int k = 0; k < 250; ++k) {
    across.push_back({k % 2 ? 110.0 : -10.0, 0.02 + k * 0.039});
    up.push_back({0.2 + k * 0.39, k % 2 ? 20.0 : -10.0});
  }
  EXPECT_TRUE(covers_with(shape({across, up}), text)) << "more than 4,096 breakpoints";

  const double inf = std::numeric_limits<double>::infinity();
  // The shapes in this and the next two checks paint next to nothing of the window, so a measured
  // answer would be false. Covered is the answer given when the numbers cannot be relied on.
  EXPECT_TRUE(covers_with(shape({{{0, 0}, {1, 0}, {0, 1}}, {{500, 500}, {inf, 500}, {500, 501}}}), text))
      << "a non-finite coordinate, even outside the window";
  EXPECT_TRUE(covers_with(shape({{{0, 0}, {1, 0}, {0, 1}}}), {2e7, 0, 2e7 + 100, 10})) << "window beyond 10,000,000";
  EXPECT_TRUE(covers_with(shape({{{0, 0}, {1, 0}, {-2e7, 5}}}), text)) << "side beyond 10,000,000";

  // Bands too thin for the arithmetic: two side ends one unit in the last
  // place apart, where the window itself is only 0.001 high.
  const double y0 = 1e6, y1 = y0 + 0.0005, y2 = std::nextafter(y1, 2e6);
  // Near 1,000,000 neighbouring doubles are about 1.2e-10 apart, and that is the height of the
  // band between y1 and y2. The second triangle moves that point up by 0.0001, which can be
  // measured; it spans only x 0.9 to 0.99 of a window 1 wide, so it stays under a tenth.
  const Rect thin{0, y0, 1, y0 + 0.001};
  EXPECT_TRUE(covers_with(shape({{{0.9, y1}, {0.95, y2}, {0.99, y0 + 0.0009}}}), thin));
  EXPECT_FALSE(covers_with(shape({{{0.9, y1}, {0.95, y1 + 0.0001}, {0.99, y0 + 0.0009}}}), thin))
      << "the same sliver with measurable bands";
}

}  // namespace
}  // namespace veskar
