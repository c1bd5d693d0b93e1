// The grid answers exactly what testing every rectangle answers, on
// generated layouts: tiny boxes in rows, touching edges, boxes spanning
// the page, points, and coordinates that are not finite.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "veskar/base/rect_grid.hpp"

namespace veskar {
namespace {

std::vector<size_t> every_touching(const std::vector<Rect>& rects, const Rect& box) {
  std::vector<size_t> out;
  for (size_t i = 0; i < rects.size(); ++i)
    if (rects[i].touches(box)) out.push_back(i);
  return out;
}

// A small seeded generator, so that a failing layout can be made again.
struct Seeded {
  uint64_t state;
  double unit() {
    state = state * 6364136223846793005u + 1442695040888963407u;
    return static_cast<double>(state >> 11) / static_cast<double>(uint64_t{1} << 53);
  }
};

TEST(RectGrid, AnswersWhatTestingEveryRectangleAnswers) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  for (uint64_t seed = 1; seed <= 40; ++seed) {
    Seeded r{seed};
    std::vector<Rect> rects;
    const size_t count = 1 + static_cast<size_t>(r.unit() * 400);
    for (size_t i = 0; i < count; ++i) {
      const double pick = r.unit();
      if (pick < 0.6) {  // a redaction-sized box on a 6-point grid: edges meet
        const double x = std::floor(r.unit() * 100) * 6, y = std::floor(r.unit() * 130) * 6;
        rects.push_back({x, y, x + 6, y + 6});
      } else if (pick < 0.8) {  // anywhere, any size up to the page
        const double x = r.unit() * 612, y = r.unit() * 792;
        rects.push_back({x, y, x + r.unit() * 612, y + r.unit() * 20});
      } else if (pick < 0.9) {  // a point
        const double x = r.unit() * 612, y = r.unit() * 792;
        rects.push_back({x, y, x, y});
      } else if (pick < 0.95) {
        rects.push_back({-inf, 10, inf, 20});
      } else {
        rects.push_back({nan, 0, 5, 5});
      }
    }
    const RectGrid grid(rects);
    std::vector<Rect> queries = rects;
    queries.push_back({-inf, -inf, inf, inf});
    queries.push_back({-1e300, -1e300, -1e299, -1e299});
    queries.push_back({700, 900, 800, 1000});
    queries.push_back({0, 0, 0, 0});
    queries.push_back({nan, nan, nan, nan});
    for (const Rect& q : queries) {
      SCOPED_TRACE(::testing::Message() << "seed " << seed << " query " << q.x0 << " " << q.y0 << " " << q.x1 << " "
                                        << q.y1);
      const std::vector<size_t> want = every_touching(rects, q);
      EXPECT_EQ(grid.touching(q), want);
      EXPECT_EQ(grid.touches_any(q), !want.empty());
    }
  }
  EXPECT_EQ(RectGrid({}).touching({0, 0, 1, 1}), std::vector<size_t>{});
  // All the same box: one cell, every one answered.
  const std::vector<Rect> same(50, Rect{1, 1, 2, 2});
  EXPECT_EQ(RectGrid(same).touching({2, 2, 3, 3}).size(), 50u);
}

}  // namespace
}  // namespace veskar
