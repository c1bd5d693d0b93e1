// Paint coverage: the walker over a page of many fills, strokes and curves,
// and the covered-text decision at its work bounds.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "veskar/content/covered_text.hpp"
#include "veskar/content/paint_walker.hpp"
#include "veskar/pdf/content_ops.hpp"

namespace veskar {
namespace {

class NoResources : public PaintResources {
 public:
  ColourFamily colour_space(std::string_view) override { return ColourFamily::Pattern; }
  std::optional<ExtGStateFlags> ext_gstate(std::string_view) override { return std::nullopt; }
  bool default_spaces() override { return false; }
  FormLookup form_xobject(std::string_view, bool) override { return FormNotPaintable{}; }
  void mark_incomplete() override {}
};

// A page of |n| blocks: a black box, a stroked line, a curved shape under a
// triangular clip.
std::vector<ContentOp> busy_page(int n) {
  std::string text;
  for (int i = 0; i < n; ++i) {
    const std::string x = std::to_string(i % 500), y = std::to_string(i % 700);
    text += "q 0 g " + x + " " + y + " 80 12 re f 0.5 G 2 w " + x + " " + y + " m 300 " + y + " l S ";
    text += x + " " + y + " m " + x + " 0 l 600 " + y + " l h W n " + x + " " + y +
            " m 100 200 300 400 500 100 c 50 50 l f Q\n";
  }
  return *decode_content(text);
}

void BM_WalkBusyPage(benchmark::State& state) {
  const std::vector<ContentOp> ops = busy_page(static_cast<int>(state.range(0)));
  NoResources res;
  for (auto _ : state) {
    WalkOutput out;
    std::vector<ObjectId> stack;
    walk_paint_coverage(ops, res, WalkState{}, {}, 0, stack, out);
    benchmark::DoNotOptimize(out.records.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(ops.size()));
}
BENCHMARK(BM_WalkBusyPage)
    ->Arg(100)
    ->Arg(10'000)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// The decision's worst measured case: 512 sides crossing the text box, a
// zigzag against a ramp so that the bands and crossings are many.
void BM_CoverDecisionAtSideBound(benchmark::State& state) {
  const size_t sides = static_cast<size_t>(state.range(0));
  std::vector<Point> zigzag;
  for (size_t k = 0; k < sides; ++k)
    zigzag.push_back({static_cast<double>(k) * 100.0 / static_cast<double>(sides), k % 2 ? 20.0 : -10.0});
  PaintRecord r;
  r.colour_ok = true;
  r.key = {2};
  r.box = {0, 0, 100, 10};
  r.shapes = ShapeSet{{zigzag}, false};
  for (auto _ : state) benchmark::DoNotOptimize(paint_covers_text(r, {0, 0, 100, 10}, PaintKey{1}));
}
BENCHMARK(BM_CoverDecisionAtSideBound)
    ->Arg(16)
    ->Arg(128)
    ->Arg(512)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace
}  // namespace veskar
