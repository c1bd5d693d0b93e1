// Page rewriting throughput: glyphs per second through rewrite_page_content
// with 10 regions on every page of the 300-page text corpus (each region over
// part of one line), and the same pages without regions, where only the
// output walk runs. Each rewrite takes a copy of the page's operations, as the
// engine hands over its own; BM_CopyOperations measures that copy alone.
#include <benchmark/benchmark.h>

#include <vector>

#include "text_corpus.hpp"
#include "veskar/content/rewriter.hpp"
#include "veskar/content/text_interpreter.hpp"

namespace {

using bench_corpus::corpus;
using bench_corpus::Corpus;
using bench_corpus::Page;

constexpr int kRegionsPerPage = 10;

// Lines stand 12 apart from a baseline of 740; region k lies over part of
// line 3 + 6k, inside its glyph boxes and clear of its neighbours'.
std::vector<veskar::PageRegion> page_regions() {
  std::vector<veskar::PageRegion> out;
  for (int k = 0; k < kRegionsPerPage; ++k) {
    const double baseline = 740 - 12 * (3 + 6 * k);
    out.push_back({static_cast<size_t>(k), {100, baseline + 1, 260, baseline + 6}});
  }
  return out;
}

size_t corpus_glyphs(const Corpus& c) {
  size_t glyphs = 0;
  for (const Page& page : c.pages) {
    for (const auto& shown : veskar::extract_page_text(page.ops, page.fonts.fonts).shown) {
      glyphs += shown.items.size();
    }
  }
  return glyphs;
}

void rewrite_all(benchmark::State& state, const std::vector<veskar::PageRegion>& regions) {
  const Corpus& c = corpus();
  if (!c.error.empty()) {
    state.SkipWithError(c.error.c_str());
    return;
  }
  const size_t glyphs = corpus_glyphs(c);
  const veskar::DropSet drop;
  size_t removed = 0;
  for (auto _ : state) {
    for (const Page& page : c.pages) {
      veskar::PageRewrite r = veskar::rewrite_page_content(page.ops, page.fonts, regions, true, drop);
      removed += r.removed.size();
      veskar::wipe_removed_texts(r.removed);
      benchmark::DoNotOptimize(r);
    }
  }
  state.counters["pages"] = static_cast<double>(c.pages.size());
  state.counters["removed_per_page"] =
      static_cast<double>(removed) / static_cast<double>(c.pages.size() * state.iterations());
  state.counters["glyphs_per_s"] =
      benchmark::Counter(static_cast<double>(glyphs * state.iterations()), benchmark::Counter::kIsRate);
}

void BM_RewriteTenRegions(benchmark::State& state) { rewrite_all(state, page_regions()); }
BENCHMARK(BM_RewriteTenRegions)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_RewriteNoRegions(benchmark::State& state) { rewrite_all(state, {}); }
BENCHMARK(BM_RewriteNoRegions)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_CopyOperations(benchmark::State& state) {
  const Corpus& c = corpus();
  if (!c.error.empty()) {
    state.SkipWithError(c.error.c_str());
    return;
  }
  for (auto _ : state) {
    for (const Page& page : c.pages) {
      std::vector<veskar::ContentOp> copy = page.ops;
      benchmark::DoNotOptimize(copy);
    }
  }
}
BENCHMARK(BM_CopyOperations)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
