// Sealed delivery staging on the engine's benchmark documents (400 and 800
// pages, every page's account number redacted): the engine's own run, then
// staging's inspection (the candidate written and verified), the release
// report with its session record, embedding and sealing, and the
// self-verification of the sealed bytes, each timed apart, with the heap
// staging adds at its peak, with and without the engine's record of its
// search of the output. Each iteration redacts afresh: an outcome's
// removed texts serve one staging only.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <map>
#include <string>

#include "heap_peak.hpp"
#include "sample_document.hpp"
#include "veskar/base/digest.hpp"
#include "veskar/delivery/staging.hpp"

namespace {

using namespace veskar;
using Clock = std::chrono::steady_clock;

const SealKeys& bench_keys() {
  static const SealKeys keys = [] {
    std::array<uint8_t, 32> seed{};
    seed.fill(0x5a);
    auto derived = derive_seal_keys(seed);
    if (!derived) std::abort();
    return std::move(derived).value();
  }();
  return keys;
}

const std::string& bench_document(int pages) {
  static std::map<int, std::string> made;
  auto it = made.find(pages);
  if (it == made.end()) it = made.emplace(pages, veskar_bench::sample(pages)).first;
  return it->second;
}

// The second argument 0 drops the engine's record of its clean search of
// the output, so that the inspection normalises the candidate with qpdf as
// it would for bytes nobody searched: the cost that record saves.
void BM_StageAndSeal(benchmark::State& state) {
  const int pages = static_cast<int>(state.range(0));
  const bool known_search = state.range(1) != 0;
  const std::string& input = bench_document(pages);
  if (input.empty()) return state.SkipWithError("could not make the document");
  const auto regions = veskar_bench::sample_regions(pages);
  const QpdfConfig qpdf = locate_qpdf();
  DeliveryContext context;
  context.output_path = "/tmp/bench-out.pdf";
  context.input_sha256 = sha256_hex(input);
  context.timestamp = "2026-01-02T03:04:05Z";
  context.qpdf_version = qpdf_version(qpdf);
  (void)bench_keys();
  StagingProfile last;
  double engine_s = 0, staging_s = 0;
  size_t peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto start = Clock::now();
    auto outcome = redact_document({reinterpret_cast<const uint8_t*>(input.data()), input.size()}, regions, qpdf,
                                   context.timestamp, {}, {}, nullptr);
    if (!outcome.ok()) return state.SkipWithError(outcome.error().message.c_str());
    if (!known_search) outcome->clean_search.reset();
    engine_s = std::chrono::duration<double>(Clock::now() - start).count();
    state.ResumeTiming();
    StagingProfile profile;
    veskar_bench::HeapPeak heap;
    start = Clock::now();
    auto staged = stage_and_seal_v2(context, *outcome, qpdf, bench_keys(), false, &profile);
    staging_s = std::chrono::duration<double>(Clock::now() - start).count();
    if (!staged.ok()) return state.SkipWithError(staged.error().c_str());
    peak = std::max(peak, heap.added());
    last = profile;
    benchmark::DoNotOptimize(staged);
  }
  state.counters["engine_s"] = engine_s;
  state.counters["staging_s"] = staging_s;
  state.counters["inspect_s"] = last.inspect_seconds;
  state.counters["report_s"] = last.report_seconds;
  state.counters["seal_s"] = last.seal_seconds;
  state.counters["self_verify_s"] = last.self_verify_seconds;
  state.counters["peak_heap_MiB"] = static_cast<double>(peak) / (1024.0 * 1024.0);
}

BENCHMARK(BM_StageAndSeal)
    ->ArgsProduct({{400, 800}, {1, 0}})
    ->ArgNames({"pages", "known_search"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

}  // namespace
