// The Check of any PDF on the engine's benchmark documents (400, 600 and
// 800 pages), with the pages drawn and without: the whole check_any_pdf call, its steps as its progress callback
// divides them (opening: probe, own evidence and load; the inspection's
// three stages; building, sealing and re-verifying the report), and one
// object-model load of the same file, beside the evidence gathering alone
// (one load and gather_output_evidence), which the Check should stay within
// twice of. Each with the heap it adds at its peak, the peak resident memory
// of the process and all it started (tree_rss_MiB), and the processor time
// of the process itself (own_cpu_s) and of the renderer's runs
// (renderer_cpu_s). Beside them, a hostile
// one-page file whose page content is a 600 KB Flate bomb: every content
// reader of the Check meets the same page.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "check_context.hpp"
#include "fixture_pdf.hpp"
#include "heap_peak.hpp"
#include "sample_document.hpp"
#include "tree_rss.hpp"
#include "veskar/evidence/output_evidence.hpp"
#include "veskar/inspect/check_any.hpp"
#include "veskar/pdf/document.hpp"

namespace {

using Clock = std::chrono::steady_clock;

const std::string& check_bench_sample(int pages) {
  static std::map<int, std::string> made;
  auto it = made.find(pages);
  if (it == made.end()) it = made.emplace(pages, veskar_bench::sample(pages)).first;
  return it->second;
}

double check_bench_ms(Clock::time_point since) {
  return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

// check_bench_cpu: the processor seconds of this process (RUSAGE_SELF), or
// of every process it started that has ended (RUSAGE_CHILDREN: the
// renderer's runs, reaped by the sandbox and the sandbox by us).
double check_bench_cpu(int who) {
  rusage usage{};
  getrusage(who, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void check_bench_label(benchmark::State& state, size_t peak) {
  state.counters["peak_heap_MiB"] = static_cast<double>(peak) / (1024.0 * 1024.0);
}

// check_bench_steps checks |pdf| once per iteration, timing each step as the
// progress callback divides them, with the heap the check adds at its peak.
// Without |drawing| the renderer is pointed at a folder that holds none, so
// the pages are not drawn (and the text is reported as not confirmed): the
// difference is the drawing's cost.
void check_bench_steps(benchmark::State& state, const std::string& pdf, bool drawing = true) {
  veskar::CheckContext context = bench_check_context("sample.pdf");
  if (!drawing) context.renderer.poppler_dir = "/nonexistent-veskar-renderer";
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(pdf.data()), pdf.size());
  static constexpr const char* kNames[] = {"open_probe_load_ms", "object_model_probes_ms", "text_sweep_ms",
                                           "semantic_labels_ms", "build_seal_verify_ms"};
  std::map<std::string, double> ms;
  size_t peak = 0;
  uint64_t tree_peak = 0;
  double children_cpu = 0, own_cpu = 0;
  for (auto _ : state) {
    veskar_bench::HeapPeak heap;
    veskar_bench::TreeRssPeak tree;
    const double children_before = check_bench_cpu(RUSAGE_CHILDREN), own_before = check_bench_cpu(RUSAGE_SELF);
    int current = -1;
    Clock::time_point start = Clock::now();
    auto answer = veskar::check_any_pdf(bytes, context, [&](uint8_t step) {
      if (current >= 0) ms[kNames[current]] = check_bench_ms(start);
      current = step;
      start = Clock::now();
      return true;
    });
    if (current >= 0) ms[kNames[current]] = check_bench_ms(start);
    if (!answer.ok() || !std::holds_alternative<veskar::PdfCheckOutcome>(*answer)) {
      return state.SkipWithError("the check gave no outcome");
    }
    const auto& outcome = std::get<veskar::PdfCheckOutcome>(*answer);
    state.counters["safe_to_send"] = outcome.state == veskar::CheckState::SafeToSend ? 1 : 0;
    // The review lines, and those of them the drawing of the pages gave.
    size_t drawn = 0;
    std::string drawn_notes;
    for (const veskar::ResultNote& note : outcome.view.review) {
      for (const char* start : {"Text draws nothing", "Text is drawn as solid blocks", "Letters of the text are drawn",
                                "A letter drawn on the page", "The page could not be drawn"}) {
        if (!note.text.starts_with(start)) continue;
        ++drawn;
        drawn_notes += " | " + note.text;
      }
    }
    // The verdict leads the label, then what made it: the problems and the
    // drawing's review lines.
    std::string label(veskar::kCheckStateNames[static_cast<size_t>(outcome.state)]);
    for (const veskar::ResultNote& note : outcome.view.problems) label += " | " + note.text;
    state.SetLabel(label + drawn_notes);
    state.counters["review_lines"] = static_cast<double>(outcome.view.review.size());
    state.counters["problem_lines"] = static_cast<double>(outcome.view.problems.size());
    state.counters["drawing_review_lines"] = static_cast<double>(drawn);
    benchmark::DoNotOptimize(outcome);
    peak = std::max(peak, heap.added());
    tree_peak = std::max(tree_peak, tree.peak());
    children_cpu = check_bench_cpu(RUSAGE_CHILDREN) - children_before;
    own_cpu = check_bench_cpu(RUSAGE_SELF) - own_before;
  }
  for (const auto& [name, value] : ms) state.counters[name] = value;
  state.counters["tree_rss_MiB"] = static_cast<double>(tree_peak) / (1024.0 * 1024.0);
  state.counters["renderer_cpu_s"] = children_cpu;
  state.counters["own_cpu_s"] = own_cpu;
  check_bench_label(state, peak);
  state.counters["file_MB"] = static_cast<double>(pdf.size()) / 1e6;
}

void BM_CheckAnyPdf(benchmark::State& state) {
  const std::string& pdf = check_bench_sample(static_cast<int>(state.range(0)));
  if (pdf.empty()) return state.SkipWithError("could not make the sample");
  check_bench_steps(state, pdf);
}

void BM_CheckAnyPdfWithoutDrawing(benchmark::State& state) {
  const std::string& pdf = check_bench_sample(static_cast<int>(state.range(0)));
  if (pdf.empty()) return state.SkipWithError("could not make the sample");
  check_bench_steps(state, pdf, false);
}

// The Check of the files VESKAR_BENCH_CHECK_FILES names (paths separated by
// colons: the developers' own documents), with and without the drawing.
void BM_CheckAnyNamedFiles(benchmark::State& state) {
  const char* list = std::getenv("VESKAR_BENCH_CHECK_FILES");
  if (list == nullptr) return state.SkipWithError("VESKAR_BENCH_CHECK_FILES names no files");
  std::string all = list;
  std::vector<std::string> paths;
  for (size_t start = 0; start <= all.size();) {
    const size_t end = std::min(all.find(':', start), all.size());
    if (end > start) paths.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  const size_t index = static_cast<size_t>(state.range(0));
  if (index >= paths.size()) return state.SkipWithError("no such file in the list");
  std::ifstream in(paths[index], std::ios::binary);
  const std::string pdf((std::istreambuf_iterator<char>(in)), {});
  check_bench_steps(state, pdf, state.range(1) != 0);
}
BENCHMARK(BM_CheckAnyNamedFiles)
    ->ArgsProduct({benchmark::CreateDenseRange(0, 63, 1), {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

void BM_GatherOutputEvidenceAlone(benchmark::State& state) {
  const std::string& pdf = check_bench_sample(static_cast<int>(state.range(0)));
  if (pdf.empty()) return state.SkipWithError("could not make the sample");
  size_t peak = 0;
  for (auto _ : state) {
    veskar_bench::HeapPeak heap;
    auto doc = veskar::Document::load(pdf);
    if (!doc.ok()) return state.SkipWithError("load failed");
    auto gathered = veskar::gather_output_evidence(pdf, *doc, {}, {}, false, false, {});
    if (!std::holds_alternative<veskar::OutputEvidence>(gathered)) return state.SkipWithError("gathering failed");
    benchmark::DoNotOptimize(gathered);
    peak = std::max(peak, heap.added());
  }
  check_bench_label(state, peak);
}

void BM_OneObjectModelLoad(benchmark::State& state) {
  const std::string& pdf = check_bench_sample(static_cast<int>(state.range(0)));
  if (pdf.empty()) return state.SkipWithError("could not make the sample");
  size_t peak = 0;
  for (auto _ : state) {
    veskar_bench::HeapPeak heap;
    auto doc = veskar::Document::load(pdf);
    if (!doc.ok()) return state.SkipWithError("load failed");
    benchmark::DoNotOptimize(doc);
    peak = std::max(peak, heap.added());
  }
  check_bench_label(state, peak);
}

// check_bench_one_page: a Helvetica Letter page whose content stream is
// |content| with the stream dictionary entries |filter| ("" or a /Filter).
std::string check_bench_one_page(const std::string& content, const std::string& filter) {
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>",
      "<< " + filter + " /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
  std::string out = "%PDF-1.7\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t offset : offsets) {
    char line[21];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

// check_bench_bomb_pdf: one page whose content stream is about 600 KB of
// Flate data that would inflate to about 600 MB of zeros.
const std::string& check_bench_bomb_pdf() {
  static const std::string pdf = [] {
    return check_bench_one_page(veskar::testing::flate_bomb(600u << 10), "/Filter /FlateDecode");
  }();
  return pdf;
}

void BM_CheckAnyPageContentBomb(benchmark::State& state) {
  const std::string& pdf = check_bench_bomb_pdf();
  const veskar::CheckContext context = bench_check_context("sample.pdf");
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(pdf.data()), pdf.size());
  size_t peak = 0;
  for (auto _ : state) {
    veskar_bench::HeapPeak heap;
    auto answer = veskar::check_any_pdf(bytes, context, [](uint8_t) { return true; });
    if (!answer.ok() || !std::holds_alternative<veskar::PdfCheckOutcome>(*answer)) {
      return state.SkipWithError("the check gave no outcome");
    }
    const auto& outcome = std::get<veskar::PdfCheckOutcome>(*answer);
    if (outcome.state == veskar::CheckState::SafeToSend) return state.SkipWithError("the bomb passed");
    benchmark::DoNotOptimize(outcome);
    peak = std::max(peak, heap.added());
  }
  check_bench_label(state, peak);
}
BENCHMARK(BM_CheckAnyPageContentBomb)->Unit(benchmark::kMillisecond)->Iterations(3);

// check_bench_many_operators_pdf: one page showing a word with each of a
// million text operators (7 MB of content), stored as it is (0) or
// Flate-compressed (1). That is past the text one page is read for, so the
// page passes stop at counting it and the Check says it could not check
// the page; what remains of the peak is the page's parsed operations.
const std::string& check_bench_many_operators_pdf(bool compressed) {
  static const std::string content = [] {
    std::string c = "BT /F1 10 Tf 72 720 Td\n";
    for (int i = 0; i < 1'000'000; ++i) c += "(w) Tj\n";
    return c + "ET\n";
  }();
  static const std::string plain = check_bench_one_page(content, "");
  static const std::string flate =
      check_bench_one_page(veskar::testing::flate_compress(content), "/Filter /FlateDecode");
  return compressed ? flate : plain;
}

void BM_CheckAnyMillionTextOperators(benchmark::State& state) {
  check_bench_steps(state, check_bench_many_operators_pdf(state.range(0) != 0));
}
BENCHMARK(BM_CheckAnyMillionTextOperators)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

#define CHECK_ANY_BENCH(fn) BENCHMARK(fn)->Arg(400)->Arg(600)->Arg(800)->Unit(benchmark::kMillisecond)->Iterations(2)
CHECK_ANY_BENCH(BM_CheckAnyPdf);
CHECK_ANY_BENCH(BM_CheckAnyPdfWithoutDrawing);
CHECK_ANY_BENCH(BM_GatherOutputEvidenceAlone);
CHECK_ANY_BENCH(BM_OneObjectModelLoad);

}  // namespace
