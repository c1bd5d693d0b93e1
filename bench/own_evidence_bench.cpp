// The usual plain save of a sealed output: strip_broken_evidence on an intact
// 100 MB sealed delivery (200 pages, each drawing a 500 KB image, its
// version-2 report embedded and bound by the seal), which must hand the bytes
// on unchanged, against one object-model load of the same bytes
// (Document::load, the least a look inside the file costs). Reported per
// case: seconds (median of the repetitions), the heap added at its highest
// point, and the file size.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "clean_evidence.hpp"
#include "fixture_pdf.hpp"
#include "heap_peak.hpp"
#include "veskar/evidence/attach.hpp"
#include "veskar/outputs/own_evidence.hpp"
#include "veskar/pdf/document.hpp"
#include "veskar/release/audit_v2_build.hpp"
#include "veskar/seal/constants.hpp"
#include "veskar/seal/keys.hpp"
#include "veskar/seal/mint.hpp"
#include "veskar/views/check_validate.hpp"

namespace {

// Makes one large sealed PDF in memory and times two operations on it: a plain object-model load
// and the pass that would strip broken evidence. The document is drawn first, a report is built
// over those bytes and embedded, and the result is sealed with the same report text; a failed step
// there aborts the process. The sealed bytes sit in a function-local static, so both benchmarks
// read the same input and its making stays outside their timed loops.
constexpr int kBenchPages = 200;
constexpr int kImageWidth = 1000;
constexpr int kImageHeight = 500;  // 500,000 bytes of grey per page

// The helpers that build the input have no benchmark state to report to, so they end the process
// here. Being noreturn, it lets the callers use a result straight after the check that it is ok.
[[noreturn]] void bench_abort(const std::string& why) {
  std::fprintf(stderr, "the benchmark's sealed output was not made: %s\n", why.c_str());
  std::abort();
}

std::string big_document() {
  veskar::testing::FixturePdf pdf;
  std::string kids;
  // Page p owns three object numbers from 10 + 3p: the page, its content stream and its image.
  // Page 0 takes 10 to 12 and page 199 takes 607 to 609, clear of the shared objects 1 to 3. The
  // same formula must hold in the loop below, or the page tree would point at the wrong objects.
  for (int p = 0; p < kBenchPages; ++p) kids += std::to_string(10 + 3 * p) + " 0 R ";
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  pdf.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(kBenchPages) + " >>");
  pdf.object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  // The generator state must start non-zero: shifts and xors of zero give zero for ever. It is not
  // reset between pages, so the noise runs on from one image to the next.
  uint32_t noise = 0x9e3779b9u;
  std::string pixels(size_t{kImageWidth} * kImageHeight, '\0');
  for (int p = 0; p < kBenchPages; ++p) {
    const int page = 10 + 3 * p;
    for (char& c : pixels) {
      noise ^= noise << 13;
      noise ^= noise >> 17;
      noise ^= noise << 5;
      c = static_cast<char>(noise);
    }
    pdf.object(page, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " + std::to_string(page + 1) +
                         " 0 R /Resources << /Font << /F1 3 0 R >> /XObject << /Im1 " + std::to_string(page + 2) +
                         " 0 R >> >> >>");
    // The image is drawn 468 by 234 points, the same 2:1 shape as its 1000 by 500 pixels. Its top
    // edge is at 400 + 234 = 634, below the text line at 700, so it does not overlap the page
    // label.
    pdf.stream(page + 1, "",
               "q 468 0 0 234 72 400 cm /Im1 Do Q BT /F1 12 Tf 72 700 Td (Page " + std::to_string(p + 1) + ") Tj ET");
    pdf.stream(page + 2,
               "/Type /XObject /Subtype /Image /Width " + std::to_string(kImageWidth) + " /Height " +
                   std::to_string(kImageHeight) + " /ColorSpace /DeviceGray /BitsPerComponent 8",
               pixels);
  }
  pdf.xref_table().trailer().startxref();
  return pdf.str();
}

// sealed_output: the document with its report embedded and sealed as a
// delivery is; the report must verify against it, so the case measured is
// truly intact.
std::vector<uint8_t> sealed_output() {
  std::array<uint8_t, 32> seed{};
  seed.fill(0x42);
  auto keys = veskar::derive_seal_keys(seed);
  if (!keys.ok()) bench_abort("the seal keys were not derived");
  const std::string pdf = big_document();
  veskar::DocumentV2 document{"scan.pdf", "scan-redacted.pdf", std::string(64, 'a'), std::string(64, 'b')};
  veskar::SealDeclaration seal{veskar::seal_key_id_hex(*keys), veskar::seal_key_fingerprint(*keys), true, false};
  auto report = veskar::build_audit_v2(veskar_bench::clean_evidence(), pdf, {}, kBenchPages, {},
                                       "2026-12-14T10:00:00.000Z", document, veskar_bench::bench_provenance(), seal,
                                       veskar::kDeliveryProfileId, veskar::ReleaseMode::Release, std::nullopt, {});
  if (!report.ok()) bench_abort(report.error());
  // One string serves both the attachment and the seal, so the embedded report and the bytes
  // handed to the seal cannot differ. The attachment has to come first, because the seal is made
  // over the file that already holds it.
  const std::string text = veskar::write_report_json(*report);
  auto attached = veskar::attach_to_pdf(pdf, veskar::kAuditAttachmentName, "application/json",
                                        "Veskar verifiable-redaction audit report", text);
  if (!attached.ok()) bench_abort(veskar::engine_error_text(attached.error()));
  const std::vector<uint8_t> unsealed(attached->bytes.begin(), attached->bytes.end());
  auto sealed = veskar::seal_pdf_v2(unsealed, *keys, veskar::seal_v2::as_bytes(text));
  if (!sealed.ok()) bench_abort(veskar::mint_error_text(sealed.error()));
  if (veskar::own_evidence_broken(*sealed)) bench_abort("its own evidence does not verify");
  return std::move(sealed).value();
}

// The first caller pays for building the document, before its timed loop starts; later calls
// return the same vector by reference.
const std::vector<uint8_t>& bench_output() {
  static const std::vector<uint8_t> made = sealed_output();
  return made;
}

void BM_DocumentLoad(benchmark::State& state) {
  const std::vector<uint8_t>& pdf = bench_output();
  const std::string_view bytes(reinterpret_cast<const char*>(pdf.data()), pdf.size());
  size_t peak = 0;
  for (auto _ : state) {
    veskar_bench::HeapPeak heap;
    auto doc = veskar::Document::load(bytes);
    if (!doc.ok()) state.SkipWithError("the sealed output did not load");
    benchmark::DoNotOptimize(doc);
    // The peak is read while the loaded document is still alive, and the largest value over the
    // iterations is kept.
    peak = std::max(peak, heap.added());
  }
  state.counters["peak_heap_MiB"] = double(peak) / (1 << 20);
  state.counters["file_MiB"] = double(pdf.size()) / (1 << 20);
}

void BM_StripIntactEvidence(benchmark::State& state) {
  const std::vector<uint8_t>& pdf = bench_output();
  size_t peak = 0;
  for (auto _ : state) {
    veskar_bench::HeapPeak heap;
    auto outcome = veskar::strip_broken_evidence(pdf);
    // The ok test comes first because the other two read through the outcome. Unchanged is judged
    // by the flag and the length, which keeps a comparison of 100 MB out of the measured time.
    if (!outcome.ok() || outcome->stripped || outcome->bytes.size() != pdf.size()) {
      state.SkipWithError("the intact output was not passed on unchanged");
    }
    benchmark::DoNotOptimize(outcome);
    peak = std::max(peak, heap.added());
  }
  state.counters["peak_heap_MiB"] = double(peak) / (1 << 20);
  state.counters["file_MiB"] = double(pdf.size()) / (1 << 20);
}

BENCHMARK(BM_DocumentLoad)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_StripIntactEvidence)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

}  // namespace
