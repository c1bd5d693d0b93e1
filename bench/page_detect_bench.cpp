// Page detection and the covered-text pass, per page: on the text corpus, on
// any PDF named by VESKAR_BENCH_PDF (a real manual of a few hundred pages),
// and on pages that paint thousands of filled shapes over their text. The
// cover lookup of those pages is measured both ways: every glyph against
// every paint in list order (as before the paint index) and through the
// index.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "text_corpus.hpp"
#include "veskar/content/covered_text.hpp"
#include "veskar/detect/covered_pass.hpp"
#include "veskar/detect/detectors.hpp"
#include "veskar/detect/page_detect.hpp"
#include "veskar/detect/paint_index.hpp"
#include "veskar/pdf/document_walks.hpp"
#include "veskar/pdf/page_list.hpp"

namespace {

using namespace veskar;

// Times page detection and the covered-text search over whole documents, then the cover lookup on
// its own. The documents come from a shared corpus, from a file named in the environment, or from
// generated pages crowded with small squares. They are obtained before the timed loop and kept in
// statics or by the corpus, so the loops time only the work on them. The whole-document benchmarks
// finish here, where the page count turns total time into time per page.
void per_page(benchmark::State& state, const Document& doc) {
  state.counters["pages"] = static_cast<double>(page_list(doc).pages.size());
  // The library multiplies this value by the iterations, divides by the elapsed time and then
  // inverts the result, which leaves milliseconds per page. With 10 pages, 2 iterations and 0.4
  // seconds: 0.01 * 2 / 0.4 = 0.05, inverted to 20. The unit suffix the library prints does not
  // alter that meaning.
  state.counters["ms_per_page"] =
      benchmark::Counter(static_cast<double>(page_list(doc).pages.size()) / 1000.0,
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_DetectPagesCorpus(benchmark::State& state) {
  const auto& c = bench_corpus::corpus();
  if (!c.error.empty()) return state.SkipWithError(c.error.c_str());
  // The detectors are compiled anew in each iteration, so their set-up cost is part of the
  // reported time. The hit count goes to DoNotOptimize so that the call cannot be dropped as
  // unused.
  for (auto _ : state) benchmark::DoNotOptimize(detect_pages(c.doc, compile_detectors()).hits.size());
  per_page(state, c.doc);
}
BENCHMARK(BM_DetectPagesCorpus)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CoveredTextCorpus(benchmark::State& state) {
  const auto& c = bench_corpus::corpus();
  if (!c.error.empty()) return state.SkipWithError(c.error.c_str());
  for (auto _ : state) benchmark::DoNotOptimize(find_covered_text(c.doc, compile_detectors()).hits.size());
  per_page(state, c.doc);
}
BENCHMARK(BM_CoveredTextCorpus)->Unit(benchmark::kMillisecond)->Iterations(3);

// Loads the file once for both benchmarks that use it. A failure is remembered too: later calls do
// not try again but return null with the same message. On success the error string is set to
// empty.
const Document* given_pdf(std::string& error) {
  // Declared before the document because the initialiser below writes to it. Being static, it
  // needs no capture in the lambda.
  static std::string failure;
  static const std::unique_ptr<Document> doc = []() -> std::unique_ptr<Document> {
    const char* path = std::getenv("VESKAR_BENCH_PDF");
    if (path == nullptr) {
      failure = "set VESKAR_BENCH_PDF to a PDF file";
      return nullptr;
    }
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    auto loaded = Document::load(bytes.str());
    if (!loaded.ok()) {
      failure = "load: " + loaded.error().text();
      return nullptr;
    }
    return std::make_unique<Document>(std::move(loaded).value());
  }();
  error = failure;
  return doc.get();
}

void BM_DetectPagesGivenPdf(benchmark::State& state) {
  std::string error;
  const Document* doc = given_pdf(error);
  if (doc == nullptr) return state.SkipWithError(error.c_str());
  for (auto _ : state) benchmark::DoNotOptimize(detect_pages(*doc, compile_detectors()).hits.size());
  per_page(state, *doc);
}
BENCHMARK(BM_DetectPagesGivenPdf)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_CoveredTextGivenPdf(benchmark::State& state) {
  std::string error;
  const Document* doc = given_pdf(error);
  if (doc == nullptr) return state.SkipWithError(error.c_str());
  for (auto _ : state) benchmark::DoNotOptimize(find_covered_text(*doc, compile_detectors()).hits.size());
  per_page(state, *doc);
}
BENCHMARK(BM_CoveredTextGivenPdf)->Unit(benchmark::kMillisecond)->Iterations(1);

// shapes_document returns 10 pages, each of 60 lines of text and then |shapes|
// small filled squares scattered over it (none hiding a glyph: they are
// mid-gray), the worst case for the cover lookup.
Document shapes_document(int shapes) {
  std::string ps = "%!PS\n";
  for (int page = 0; page < 10; ++page) {
    ps += "/Helvetica findfont 10 scalefont setfont\n";
    // Baselines run from 740 down to 740 - 12 * 59 = 32, so the lines fill nearly the whole height
    // over which the squares are spread.
    for (int line = 0; line < 60; ++line)
      ps += "40 " + std::to_string(740 - 12 * line) + " moveto (Line " + std::to_string(line) +
            " the quick brown fox jumps over the lazy dog 0123456789) show\n";
    ps += "0.5 setgray\n";
    // The steps 37 and 53 scatter the squares without random numbers: k = 14 gives x = 40 + 518 %
    // 500 = 58 and y = 40 + 742 % 700 = 82. The pair of positions repeats after 3500 squares, so
    // larger counts stack squares on earlier ones. They are painted after the text, as a cover
    // would be.
    for (int k = 0; k < shapes; ++k)
      ps += std::to_string(40 + (k * 37) % 500) + " " + std::to_string(40 + (k * 53) % 700) + " 6 6 rectfill\n";
    ps += "showpage\n";
  }
  auto pdf = testing::ps_to_pdf(ps);
  // A failed conversion or load yields a default-constructed document, with no error passed to the
  // caller.
  if (!pdf.ok()) return Document();
  auto doc = Document::load(*pdf);
  return doc.ok() ? std::move(doc).value() : Document();
}

// Builds the document for each size once and shares it among the benchmarks. Map nodes do not move
// when others are added, so references returned earlier stay valid.
const Document& shapes(int n) {
  static std::map<int, Document> docs;
  auto it = docs.find(n);
  if (it == docs.end()) it = docs.emplace(n, shapes_document(n)).first;
  return it->second;
}

void BM_CoveredTextShapes(benchmark::State& state) {
  const Document& doc = shapes(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(find_covered_text(doc, compile_detectors()).hits.size());
  per_page(state, doc);
}
BENCHMARK(BM_CoveredTextShapes)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_DetectPagesShapes(benchmark::State& state) {
  const Document& doc = shapes(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(detect_pages(doc, compile_detectors()).hits.size());
  per_page(state, doc);
}
BENCHMARK(BM_DetectPagesShapes)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond)->Iterations(2);

// The cover lookup alone on the first page of a shapes document: every glyph
// against every paint (range(1) == 0) or through the index (1).
void BM_CoverLookup(benchmark::State& state) {
  const Document& doc = shapes(static_cast<int>(state.range(0)));
  const ObjectId page = page_list(doc).pages.at(0);
  auto ids = doc.page_contents(page);
  auto read = page_content_ops(doc, std::span<const ObjectId>(*ids));
  const auto& ops = std::get<ContentParsed<ContentOp>>(read).operations;
  const PageFonts fonts = page_font_map(doc, page);
  const ExtractedText text = extract_page_text(ops, fonts.fonts);
  // Declared before the resources built from it, so these dictionaries are destroyed after them.
  const std::vector<Dictionary> owned = inherited_resources_chain(doc, page);
  DetectPaintResources resources(doc, page_resource_chain(owned), std::make_shared<FormCache>());
  const std::vector<PaintRecord> paints = page_paint_records(ops, resources);
  size_t glyphs = 0;
  for (auto _ : state) {
    size_t covered = 0;
    glyphs = 0;
    // The index is built inside the timed loop in both modes, so its cost is in both figures and
    // the difference between them comes from the lookups.
    const PaintIndex index(paints);
    for (const ShownText& shown : text.shown) {
      const uint64_t key[] = {shown.op_index};
      for (const ShownItem& item : shown.items) {
        const auto* g = std::get_if<PlacedGlyph>(&item);
        // Shown items that are not placed glyphs have no box to test, so they are neither looked
        // up nor counted.
        if (g == nullptr) continue;
        ++glyphs;
        if (state.range(1) == 0) {
          for (const PaintRecord& p : paints) {
            if (paint_covers_text(p, g->box, key)) {
              ++covered;
              // One cover is enough, so a glyph counts once. When nothing covers it, as is
              // intended on these pages, the scan runs through the whole paint list, which makes
              // the cost glyphs times paints.
              break;
            }
          }
        } else if (index.first_cover(g->box, key)) {
          ++covered;
        }
      }
    }
    benchmark::DoNotOptimize(covered);
  }
  state.counters["glyphs"] = static_cast<double>(glyphs);
  state.counters["paints"] = static_cast<double>(paints.size());
}
// The first argument is the number of squares per page, the second the lookup mode. Each size runs
// in both modes, so neighbouring rows compare directly.
BENCHMARK(BM_CoverLookup)
    ->Args({1000, 0})
    ->Args({1000, 1})
    ->Args({5000, 0})
    ->Args({5000, 1})
    ->Args({20000, 0})
    ->Args({20000, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
