// Personal-data detection throughput (MB/s of input through detect_dual_pass
// with the full compiled detector list):
// - BM_CorpusPages: the page texts of the shared 300-page Ghostscript text
//   corpus (glyph texts of each text-showing operation, one line each),
//   each page searched as its own text.
// - BM_PhoneText: one 16 MiB text of prose holding 100,000 phone numbers of
//   four shapes, every fourth with a soft hyphen inside, so that the merge
//   steps handle many hits from both passes.
// - BM_HostileRun: 16 MiB runs built to slow a backtracking e-mail search.
#include <benchmark/benchmark.h>

#include <string>
#include <variant>
#include <vector>

#include "text_corpus.hpp"
#include "veskar/content/text_interpreter.hpp"
#include "veskar/detect/detectors.hpp"
#include "veskar/detect/dual_pass.hpp"

namespace {

constexpr size_t kBigText = 16 * 1024 * 1024;

const std::vector<std::string>& page_texts() {
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> out;
    const bench_corpus::Corpus& c = bench_corpus::corpus();
    for (const bench_corpus::Page& page : c.pages) {
      const veskar::InterpretedText shown =
          veskar::interpret_text(page.ops, page.fonts.fonts, veskar::Matrix::identity(), veskar::new_text_extractor());
      std::string text;
      for (const veskar::ShownText& op : shown.shown) {
        for (const veskar::ShownItem& item : op.items) {
          const auto* glyph = std::get_if<veskar::PlacedGlyph>(&item);
          if (glyph != nullptr && glyph->text) text += *glyph->text;
        }
        text += '\n';
      }
      out.push_back(std::move(text));
    }
    return out;
  }();
  return texts;
}

void BM_CorpusPages(benchmark::State& state) {
  const bench_corpus::Corpus& c = bench_corpus::corpus();
  if (!c.error.empty()) {
    state.SkipWithError(c.error.c_str());
    return;
  }
  const auto& detectors = veskar::compile_detectors();
  const std::vector<std::string>& texts = page_texts();
  size_t bytes = 0;
  for (const std::string& t : texts) bytes += t.size();
  size_t hits = 0;
  for (auto _ : state) {
    hits = 0;
    for (const std::string& t : texts) hits += veskar::detect_dual_pass(t, detectors).hits.size();
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes * state.iterations()));
  state.counters["pages"] = static_cast<double>(texts.size());
  state.counters["text_bytes"] = static_cast<double>(bytes);
  state.counters["hits"] = static_cast<double>(hits);
}
BENCHMARK(BM_CorpusPages)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

const std::string& phone_text() {
  static const std::string text = [] {
    constexpr int kNumbers = 100'000;
    const size_t filler = kBigText / kNumbers - 20;
    const std::string prose = "Please call the office about the account review before the end of the month. ";
    std::string out;
    out.reserve(kBigText + 64);
    for (int i = 0; i < kNumbers; ++i) {
      const size_t line_end = out.size() + filler;
      while (out.size() < line_end) out += prose.substr(0, std::min(prose.size(), line_end - out.size()));
      const std::string four = std::to_string(1000 + i % 9000);
      switch (i % 4) {
        case 0:
          out += " 555-010-" + four;
          break;
        case 1:
          out += " 0412 345 " + four.substr(1);
          break;
        case 2:
          out += " (02) 9876 " + four;
          break;
        default:
          out += " 555-010-" + four.substr(0, 2) + "\xC2\xAD" + four.substr(2);
          break;
      }
      out += ".\n";
    }
    while (out.size() < kBigText) out += ' ';
    return out;
  }();
  return text;
}

void BM_PhoneText(benchmark::State& state) {
  const auto& detectors = veskar::compile_detectors();
  const std::string& text = phone_text();
  size_t hits = 0;
  bool limited = false;
  for (auto _ : state) {
    veskar::DualPassResult r = veskar::detect_dual_pass(text, detectors);
    hits = r.hits.size();
    limited = r.limited;
  }
  state.SetBytesProcessed(static_cast<int64_t>(text.size() * state.iterations()));
  state.counters["hits"] = static_cast<double>(hits);
  state.counters["limited"] = limited ? 1 : 0;
}
BENCHMARK(BM_PhoneText)->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(3)->ReportAggregatesOnly(true);

std::string repeat(std::string_view unit, size_t bytes) {
  std::string out;
  out.reserve(bytes + unit.size());
  while (out.size() < bytes) out += unit;
  return out;
}

const std::vector<std::string>& hostile_runs() {
  static const std::vector<std::string> runs = {
      repeat("a", kBigText - 1) + "@",   repeat("a", kBigText / 2) + "@" + repeat("b", kBigText / 2),
      "x@" + repeat("a.", kBigText),     repeat("a@", kBigText),
      repeat("a", kBigText) + " x@y.zz", repeat("1 ", kBigText),
  };
  return runs;
}

void BM_HostileRun(benchmark::State& state) {
  const auto& detectors = veskar::compile_detectors();
  const std::string& text = hostile_runs()[static_cast<size_t>(state.range(0))];
  bool limited = false;
  for (auto _ : state) limited = veskar::detect_dual_pass(text, detectors).limited;
  state.SetBytesProcessed(static_cast<int64_t>(text.size() * state.iterations()));
  state.counters["limited"] = limited ? 1 : 0;
}
// 0: letters ending in "@"; 1: letters, "@", letters; 2: "x@" and dotted
// letters; 3: "a@" repeated; 4: letters before one address; 5: "1 " repeated.
BENCHMARK(BM_HostileRun)->DenseRange(0, 5)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
