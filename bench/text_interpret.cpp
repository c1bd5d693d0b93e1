// Text interpretation throughput: glyphs per second through interpret_text on
// a 300-page document made by Ghostscript (standard, embedded Type 1 and
// TrueType fonts) and normalised by qpdf. Content is parsed and fonts are
// analysed once beforehand; BM_AnalyseFonts measures the analysis of each of
// the document's fonts alone, BM_PageFontMap the page font maps built from
// the records the document keeps.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "text_corpus.hpp"
#include "veskar/content/text_interpreter.hpp"

namespace {

using bench_corpus::corpus;
using bench_corpus::Corpus;
using bench_corpus::Page;

void BM_InterpretText(benchmark::State& state) {
  const Corpus& c = corpus();
  if (!c.error.empty()) {
    state.SkipWithError(c.error.c_str());
    return;
  }
  size_t glyphs = 0;
  for (auto _ : state) {
    for (const Page& page : c.pages) {
      veskar::InterpretedText text =
          veskar::interpret_text(page.ops, page.fonts.fonts, veskar::Matrix::identity(), veskar::new_text_extractor());
      for (const auto& shown : text.shown) glyphs += shown.items.size();
      benchmark::DoNotOptimize(text);
    }
  }
  state.counters["pages"] = static_cast<double>(c.pages.size());
  state.counters["glyphs_per_s"] = benchmark::Counter(static_cast<double>(glyphs), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_InterpretText)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_PageFontMap(benchmark::State& state) {
  const Corpus& c = corpus();
  if (!c.error.empty()) {
    state.SkipWithError(c.error.c_str());
    return;
  }
  for (auto _ : state) {
    for (const Page& page : c.pages) benchmark::DoNotOptimize(veskar::page_font_map(c.doc, page.id));
  }
  state.counters["pages_per_s"] =
      benchmark::Counter(static_cast<double>(c.pages.size() * state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PageFontMap)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_AnalyseFonts(benchmark::State& state) {
  const Corpus& c = corpus();
  if (!c.error.empty()) {
    state.SkipWithError(c.error.c_str());
    return;
  }
  std::vector<const veskar::Dictionary*> fonts;
  for (const auto& [id, object] : c.doc.objects()) {
    const veskar::Dictionary* dict = object.as_dict();
    if (dict == nullptr || dict->name_of("Type") != "Font") continue;
    // Descendant fonts are analysed as part of their Type0 font.
    const auto subtype = dict->name_of("Subtype");
    if (subtype != "CIDFontType0" && subtype != "CIDFontType2") fonts.push_back(dict);
  }
  for (auto _ : state) {
    for (const veskar::Dictionary* font : fonts) benchmark::DoNotOptimize(veskar::analyse_font(c.doc, *font));
  }
  state.counters["fonts"] = static_cast<double>(fonts.size());
}
BENCHMARK(BM_AnalyseFonts)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
