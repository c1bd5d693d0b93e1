// Validation of version-2 reports against parsing the same bytes as plain
// JSON (parse_json, the floor: validation must read them at least once).
// Two reports: a valid delivery report of 100,000 regions (accepted), and
// 16 MiB of tiny warnings (refused: more warnings than a report may hold,
// known only once the list is read). Reported per case: seconds (median of
// the repetitions), the heap added at its highest point, and the report
// size; the goal is within twice parse_json on both.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "clean_evidence.hpp"
#include "fixture_pdf.hpp"
#include "heap_peak.hpp"
#include "veskar/release/audit_v2_build.hpp"
#include "veskar/views/check_validate.hpp"

namespace {

using veskar::Json;

const std::string kBenchKey(96, 'd');

std::string bench_pdf() {
  veskar::testing::FixturePdf pdf;
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  pdf.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  pdf.object(3,
             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> "
             "/Contents 4 0 R >>");
  pdf.stream(4, "", "BT /F1 12 Tf 72 700 Td (Hello report) Tj ET");
  pdf.object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  pdf.xref_table().trailer().startxref();
  return pdf.str();
}

// delivery_report builds the release report of |regions| passing regions,
// each of which removed text that was searched for and not found.
std::string delivery_report(size_t regions, const std::string& pdf) {
  veskar::OutputEvidence e = veskar_bench::clean_evidence();
  e.region_failures.resize(regions);
  e.region_survivors.resize(regions);
  e.region_searched.assign(regions, true);
  e.region_removed_text.assign(regions, true);
  e.survivor_locations.resize(regions);
  e.string_sweep.kind = veskar::StringSweepState::Kind::clean;
  std::vector<veskar::ReportEntryInput> entries;
  entries.reserve(regions);
  for (size_t i = 0; i < regions; ++i) {
    entries.push_back({"2026-12-14T10:00:00.000Z", i % 2 ? "PII" : "ACCOUNT", i % 1000, 72, 700, 40, 14.5});
  }
  veskar::DocumentV2 document{"contract.pdf", "contract-redacted.pdf", std::string(64, 'a'), std::string(64, 'b')};
  std::string fingerprint;
  for (int i = 0; i < 16; ++i) fingerprint += i ? ":dd" : "dd";
  veskar::SealDeclaration seal{kBenchKey, fingerprint, true, false};
  auto report = veskar::build_audit_v2(e, pdf, entries, 1000, {}, "2026-12-14T10:00:00.000Z", document,
                                       veskar_bench::bench_provenance(), seal, veskar::kDeliveryProfileId,
                                       veskar::ReleaseMode::Release, std::nullopt, {});
  if (!report.ok()) {
    std::fprintf(stderr, "the benchmark's report was not built: %s\n", report.error().c_str());
    std::abort();
  }
  // Compact: indented, 100,000 regions would pass the 16 MiB a report may
  // hold.
  return veskar::write_report_json_compact(*report);
}

// tiny_warnings: the delivery report of one region with its warnings list
// grown to 16 MiB of one-letter warnings.
std::string tiny_warnings(const std::string& pdf) {
  Json report = *veskar::parse_json(delivery_report(1, pdf));
  std::string text = delivery_report(1, pdf);
  const size_t room = veskar::kAuditReportMaxBytes - text.size();
  report["warnings"] = Json(std::vector<std::string>(room / 4, "w"));  // "w", per warning
  text = veskar::write_report_json_compact(report);
  return text;
}

struct Inputs {
  std::string pdf = bench_pdf();
  std::string entries = delivery_report(100'000, pdf);
  std::string warnings = tiny_warnings(pdf);
};

const Inputs& inputs() {
  static const Inputs in;
  return in;
}

const std::string& report_of(int which) { return which == 0 ? inputs().entries : inputs().warnings; }

void BM_ParseJson(benchmark::State& state) {
  const std::string& text = report_of(static_cast<int>(state.range(0)));
  size_t peak = 0;
  for (auto _ : state) {
    veskar_bench::HeapPeak heap;
    auto tree = veskar::parse_json(text);
    if (!tree.ok()) state.SkipWithError("parse_json refused the report");
    benchmark::DoNotOptimize(tree);
    peak = std::max(peak, heap.added());
  }
  state.counters["peak_heap_MiB"] = double(peak) / (1 << 20);
  state.counters["report_MiB"] = double(text.size()) / (1 << 20);
}

void BM_ValidateAuditV2(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  const std::string& text = report_of(which);
  const veskar::SealBinding binding{kBenchKey, "", true};
  size_t peak = 0;
  for (auto _ : state) {
    veskar_bench::HeapPeak heap;
    auto validated = veskar::validate_audit_v2(text, binding, inputs().pdf, veskar::ReleaseMode::Release);
    // The regions' report is accepted; the warnings' one refused.
    if (validated.ok() != (which == 0)) {
      state.SkipWithError(validated.ok() ? "accepted 16 MiB of warnings" : validated.error().c_str());
    }
    benchmark::DoNotOptimize(validated);
    peak = std::max(peak, heap.added());
  }
  state.counters["peak_heap_MiB"] = double(peak) / (1 << 20);
  state.counters["report_MiB"] = double(text.size()) / (1 << 20);
}

// Argument 0: 100,000 entries; 1: 16 MiB of tiny warnings.
BENCHMARK(BM_ParseJson)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_ValidateAuditV2)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

}  // namespace
