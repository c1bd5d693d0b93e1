// Removed-text matching: how fast document text is normalised and searched,
// so the 400,000,000-unit work budget of one output check can be read as
// time. Each iteration searches one text of about 64 KiB.
#include <benchmark/benchmark.h>

#include <iterator>
#include <string>
#include <vector>

#include "veskar/detect/removed_text_match.hpp"
#include "veskar/detect/text_string.hpp"

namespace {

std::string sample_text(size_t bytes) {
  const std::string words[] = {"Müller",   "Straße", "report", "annual",  "Ærø",   "quarterly", "Zürich",
                               "12345-67", "Dr.",    "Lisbon", "Øresund", "naïve", "façade",    "total"};
  std::string out;
  for (size_t i = 0; out.size() < bytes; ++i) {
    out += words[(i * 7) % std::size(words)];
    out += ' ';
  }
  return out;
}

veskar::NeedleMatcher matcher_of(size_t runs) {
  std::vector<std::string> texts;
  for (size_t i = 0; i < runs; ++i) texts.push_back("Person" + std::to_string(i * 7919) + " Name");
  std::vector<veskar::RemovedTextRef> refs;
  for (size_t i = 0; i < texts.size(); ++i) {
    double y = 700.0 - 20.0 * static_cast<double>(i);
    refs.push_back({texts[i], veskar::RemovedGlyphOrigin{0, i, veskar::Rect{100, y, 160, y + 12}}, 0});
  }
  return veskar::build_needle_matcher(*veskar::build_removed_text_needles(refs));
}

void BM_NormaliseForMatching(benchmark::State& state) {
  const std::string text = sample_text(64 * 1024);
  for (auto _ : state) benchmark::DoNotOptimize(veskar::normalise_for_matching(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NormaliseForMatching)->Repetitions(5)->ReportAggregatesOnly(true);

// The argument is the number of removed runs; the text holds none of them,
// so every compact needle is tried.
void BM_MatchRemovedText(benchmark::State& state) {
  const std::string text = sample_text(64 * 1024);
  const veskar::NeedleMatcher matcher = matcher_of(static_cast<size_t>(state.range(0)));
  uint64_t units = 0;
  for (auto _ : state) {
    veskar::MatchBudget budget;
    benchmark::DoNotOptimize(veskar::match_removed_text(text, matcher, budget));
    units += veskar::kMatchBudgetUnits - budget.remaining;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["units/s"] = benchmark::Counter(static_cast<double>(units), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MatchRemovedText)->Arg(1)->Arg(16)->Arg(256)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
