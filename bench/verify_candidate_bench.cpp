// Candidate verification on the engine's benchmark documents (400 and 800
// pages, every page's account number redacted): the whole verify_candidate
// call beside the engine's own output check of the same file, and the call's
// parts timed apart: reading back with qpdf's normalised copy and the
// removed-byte search, the region re-examination, and the evidence
// gathering's three probe groups (object model, whole-document text sweep,
// semantic text with labels and strings), as its progress steps divide
// them. Each with the heap it adds at its peak.
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "engine/read_back.hpp"
#include "heap_peak.hpp"
#include "sample_document.hpp"
#include "veskar/base/private_fs.hpp"
#include "veskar/engine/candidate.hpp"
#include "veskar/engine/engine.hpp"
#include "veskar/evidence/output_evidence.hpp"
#include "veskar/verify/regions.hpp"

namespace {

using namespace veskar;
using Clock = std::chrono::steady_clock;

// Candidate: the redacted sample on disk and what the engine returned.
struct Candidate {
  WorkDir dir;
  std::string path;
  std::vector<RegionSpec> regions;
  RedactionOutcome outcome;
  bool ok = false;
};

const Candidate& candidate(int pages) {
  static std::map<int, Candidate> made;
  auto it = made.find(pages);
  if (it != made.end()) return it->second;
  Candidate& c = made[pages];
  const std::string bytes = veskar_bench::sample(pages);
  if (bytes.empty()) return c;
  c.regions = veskar_bench::sample_regions(pages);
  auto outcome = redact_document({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, c.regions,
                                 locate_qpdf(), "2026-01-02T03:04:05Z", {}, {}, nullptr);
  if (!outcome.ok()) return c;
  c.outcome = std::move(outcome).value();
  auto dir = make_work_dir("veskar-verify-bench-");
  if (!dir.ok()) return c;
  c.dir = std::move(dir).value();
  c.path = c.dir.file("candidate.pdf");
  c.ok = write_new_private_file(c.path, c.outcome.output).ok();
  return c;
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void label(benchmark::State& state, size_t peak) {
  state.counters["peak_heap_MiB"] = static_cast<double>(peak) / (1024.0 * 1024.0);
  state.counters["ms_per_page"] =
      benchmark::Counter(static_cast<double>(state.range(0)) / 1000.0,
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_VerifyCandidate(benchmark::State& state) {
  const Candidate& c = candidate(static_cast<int>(state.range(0)));
  if (!c.ok) return state.SkipWithError("could not make the candidate");
  size_t peak = 0;
  for (auto _ : state) {
    veskar_bench::HeapPeak heap;
    auto evidence = verify_candidate(c.path, c.regions, c.outcome.removed_texts, locate_qpdf(), c.outcome.labels,
                                     c.outcome.text_layer);
    if (!evidence.ok()) return state.SkipWithError(evidence.error().message.c_str());
    benchmark::DoNotOptimize(evidence);
    peak = std::max(peak, heap.added());
  }
  label(state, peak);
}

void BM_EngineOutputCheck(benchmark::State& state) {
  const Candidate& c = candidate(static_cast<int>(state.range(0)));
  if (!c.ok) return state.SkipWithError("could not make the candidate");
  size_t peak = 0;
  for (auto _ : state) {
    veskar_bench::HeapPeak heap;
    auto check = check_redacted_output(c.path, c.regions, c.outcome.removed_texts, locate_qpdf(), c.outcome.labels);
    if (!check.ok()) return state.SkipWithError(check.error().message.c_str());
    benchmark::DoNotOptimize(check);
    peak = std::max(peak, heap.added());
  }
  label(state, peak);
}

// The parts of verify_candidate, each timed on its own; the counters are
// the milliseconds of the last iteration.
void BM_VerifyCandidateParts(benchmark::State& state) {
  const Candidate& c = candidate(static_cast<int>(state.range(0)));
  if (!c.ok) return state.SkipWithError("could not make the candidate");
  size_t peak = 0;
  std::map<std::string, double> ms;
  for (auto _ : state) {
    veskar_bench::HeapPeak heap;
    auto start = Clock::now();
    auto read_back = read_back_output(c.path, c.regions.size(), c.outcome.removed_texts, locate_qpdf(), true);
    if (!read_back.ok() || read_back->normalise_failure) return state.SkipWithError("read-back failed");
    ms["read_back_qpdf_search_ms"] = ms_since(start);
    const std::string_view bytes(reinterpret_cast<const char*>(read_back->bytes.data()), read_back->bytes.size());
    start = Clock::now();
    auto doc = Document::load(bytes);
    if (!doc.ok()) return state.SkipWithError("load failed");
    ms["load_ms"] = ms_since(start);
    start = Clock::now();
    benchmark::DoNotOptimize(verify_regions(*doc, c.regions, c.outcome.labels));
    ms["regions_ms"] = ms_since(start);

    RegionEvidence region_evidence;
    region_evidence.regions = c.regions;
    region_evidence.declared_labels = c.outcome.labels;
    region_evidence.declared_text_layer = c.outcome.text_layer;
    const char* names[] = {"object_model_probes_ms", "text_sweep_ms", "semantic_labels_strings_ms"};
    int current = -1;
    start = Clock::now();
    auto progress = [&](uint8_t step) {
      if (current >= 0) ms[names[current]] = ms_since(start);
      current = step;
      start = Clock::now();
      return true;
    };
    EvidenceGathering g =
        gather_output_evidence(bytes, *doc, region_evidence, c.outcome.removed_texts, false, false, progress);
    ms[names[current]] = ms_since(start);
    if (!std::holds_alternative<OutputEvidence>(g)) return state.SkipWithError("gathering failed");
    peak = std::max(peak, heap.added());
  }
  for (const auto& [name, value] : ms) state.counters[name] = value;
  label(state, peak);
}

#define VERIFY_BENCH(fn) BENCHMARK(fn)->Arg(400)->Arg(800)->Unit(benchmark::kMillisecond)->Iterations(2)
VERIFY_BENCH(BM_VerifyCandidate);
VERIFY_BENCH(BM_EngineOutputCheck);
VERIFY_BENCH(BM_VerifyCandidateParts);

}  // namespace
