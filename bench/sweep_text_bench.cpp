// Whole-document text sweep on the engine's benchmark documents
// (bench/redact/make-sample, 400 and 800 pages): the sweep and each of its
// page-wide steps timed apart, with the heap each adds at its peak, on the
// document as made and after one incremental update that replaces every
// page's content stream (so the earlier-revision step reads every old
// stream).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "heap_peak.hpp"
#include "sample_document.hpp"
#include "veskar/detect/covered_pass.hpp"
#include "veskar/detect/detectors.hpp"
#include "veskar/detect/earlier_revision_scan.hpp"
#include "veskar/detect/page_detect.hpp"
#include "veskar/detect/text_sweep.hpp"
#include "veskar/pdf/inflate.hpp"
#include "veskar/pdf/page_list.hpp"
#include "veskar/pdf/provenance.hpp"

namespace {

using namespace veskar;
using veskar_bench::sample;

// updated appends to |bytes| a revision that gives every page's content
// stream new, unfiltered content: the old content and one more "q Q".
std::string updated(const std::string& bytes) {
  // The parsed document serves to find pages and streams; the root reference and the previous
  // table's offset are taken from the raw text. Each failure returns an empty string, which the
  // benchmarks report as a document that could not be made.
  auto loaded = Document::load(bytes);
  if (!loaded.ok()) return {};
  const Document& doc = *loaded;
  std::smatch root;
  const std::regex root_ref(R"(/Root\s+(\d+)\s+(\d+)\s+R)");
  std::string last_root;
  for (auto it = std::sregex_iterator(bytes.begin(), bytes.end(), root_ref); it != std::sregex_iterator(); ++it)
    last_root = (*it)[0];
  // The last startxref belongs to the newest revision. Skipping its 9 letters leaves strtol at the
  // line break, which it passes over before reading the offset.
  const size_t startxref = bytes.rfind("startxref");
  if (last_root.empty() || startxref == std::string::npos) return {};
  const long prev = std::strtol(bytes.c_str() + startxref + 9, nullptr, 10);

  // The old bytes stay as an unchanged prefix, so the offsets in the earlier tables remain right.
  std::string out = bytes;
  if (out.back() != '\n') out += '\n';
  // Ordered by object number for the table below. A stream shared by several pages is written
  // again for each, and the last copy's offset wins.
  std::map<uint32_t, size_t> offsets;
  for (ObjectId page : page_list(doc).pages) {
    auto ids = doc.page_contents(page);
    if (!ids.ok()) return {};
    for (ObjectId id : *ids) {
      const Object* object = doc.find(id);
      const Stream* stream = object != nullptr ? object->as_stream() : nullptr;
      if (stream == nullptr) return {};
      const std::string content = decode_stream(doc, *stream, size_t{1} << 26).data + "\nq Q\n";
      // Must be taken before the append, while the size is still where the object will begin.
      offsets[id.number] = out.size();
      out += std::to_string(id.number) + " " + std::to_string(id.generation) + " obj\n<< /Length " +
             std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream\nendobj\n";
    }
  }
  const size_t xref = out.size();
  out += "xref\n";
  for (const auto& [number, offset] : offsets) {
    char line[32];
    // Table entries have a fixed width of 20 bytes, counting the space and newline at the end;
    // offset 1234 becomes 0000001234.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    // Each object gets a subsection of its own, so gaps between the numbers need no handling.
    out += std::to_string(number) + " 1\n" + line;
  }
  // Objects keep their numbers, so the highest one still sets Size. Prev links to the older table,
  // through which all objects not replaced here are found.
  out += "trailer\n<< /Size " + std::to_string(doc.max_object_number() + 1) + " " + last_root + " /Prev " +
         std::to_string(prev) + " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

// document returns the sample of range(0) pages, updated when range(1) is 1.
const std::string& document(const benchmark::State& state) {
  // Each document is made once per pair of arguments, and a failed, empty one is kept too. Later
  // insertions into a map do not move its elements, so returned references stay valid.
  static std::map<std::pair<int64_t, int64_t>, std::string> made;
  const auto key = std::make_pair(state.range(0), state.range(1));
  auto it = made.find(key);
  if (it == made.end()) {
    std::string bytes = sample(static_cast<int>(key.first));
    if (key.second == 1 && !bytes.empty()) bytes = updated(bytes);
    it = made.emplace(key, std::move(bytes)).first;
  }
  return it->second;
}

void label(benchmark::State& state, size_t peak) {
  state.SetLabel(state.range(1) == 1 ? "every page updated" : "as made");
  state.counters["peak_heap_MiB"] = static_cast<double>(peak) / (1024.0 * 1024.0);
  // The rate is pages / 1000 times iterations over seconds, then inverted to milliseconds per
  // page. With 400 pages and 2 iterations in 4 s, 0.8 / 4 = 0.2 inverts to 5.
  state.counters["ms_per_page"] =
      benchmark::Counter(static_cast<double>(state.range(0)) / 1000.0,
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Runs |step| on the loaded document of the benchmark.
template <typename Step>
void run(benchmark::State& state, Step step, bool needs_document) {
  const std::string& bytes = document(state);
  if (bytes.empty()) return state.SkipWithError("could not make the document");
  // Loaded before the loop, so neither its time nor its heap counts towards the step. Steps that
  // start from the bytes leave it empty and receive a null document.
  std::optional<CheckedLoad> loaded;
  if (needs_document) {
    auto l = load_with_provenance(bytes);
    if (!l.ok()) return state.SkipWithError("load failed");
    loaded.emplace(std::move(l).value());
  }
  size_t peak = 0;
  for (auto _ : state) {
    // A new tracker for each iteration, so that the figure covers that run of the step; the
    // largest is reported.
    veskar_bench::HeapPeak heap;
    step(bytes, loaded ? &loaded->document : nullptr);
    peak = std::max(peak, heap.added());
  }
  label(state, peak);
}

void BM_SweepDocumentText(benchmark::State& state) {
  // The step has no access to the skip call through its arguments, so a failure in either
  // iteration is remembered here and reported after the run.
  bool ok = true;
  run(
      state,
      [&](const std::string& bytes, const Document*) {
        auto sweep = sweep_document_text(bytes);
        ok = ok && sweep.ok();
        benchmark::DoNotOptimize(sweep);
      },
      false);
  if (!ok) state.SkipWithError("sweep failed");
}

void BM_LoadWithProvenance(benchmark::State& state) {
  run(
      state, [](const std::string& bytes, const Document*) { benchmark::DoNotOptimize(load_with_provenance(bytes)); },
      false);
}

void BM_DetectPages(benchmark::State& state) {
  run(
      state,
      [](const std::string&, const Document* doc) {
        // The detectors are compiled inside the step, so that cost is part of the time. The
        // document may be dereferenced because run is told to load it.
        benchmark::DoNotOptimize(detect_pages(*doc, compile_detectors()).hits.size());
      },
      true);
}

void BM_CoveredText(benchmark::State& state) {
  run(
      state,
      [](const std::string&, const Document* doc) {
        benchmark::DoNotOptimize(find_covered_text(*doc, compile_detectors()).hits.size());
      },
      true);
}

// The earlier-revision step, given the page scan as the sweep gives it.
void BM_EarlierRevisions(benchmark::State& state) {
  // Does not go through run, because the step also needs the page scan. Loading and scanning
  // happen before the loop and stay out of the figures.
  const std::string& bytes = document(state);
  if (bytes.empty()) return state.SkipWithError("could not make the document");
  auto loaded = load_with_provenance(bytes);
  if (!loaded.ok()) return state.SkipWithError("load failed");
  const PageScan scan = detect_pages(loaded->document, compile_detectors());
  size_t peak = 0;
  size_t unscanned = 0;
  for (auto _ : state) {
    veskar_bench::HeapPeak heap;
    // A new budget each time, so no iteration starts with one that an earlier scan has drawn on.
    DecodeBudget budget;
    EarlierRevisionScan prior = scan_earlier_revisions(bytes, compile_detectors(), budget, &scan);
    unscanned = prior.unscanned_revisions.size();
    benchmark::DoNotOptimize(prior);
    peak = std::max(peak, heap.added());
  }
  state.counters["unscanned_revisions"] = static_cast<double>(unscanned);
  label(state, peak);
}

// Runs each function for four pairs: 400 and 800 pages, each as made (0) and updated (1). The
// count is fixed at two iterations instead of being chosen by the library.
#define SWEEP_BENCH(fn) BENCHMARK(fn)->ArgsProduct({{400, 800}, {0, 1}})->Unit(benchmark::kMillisecond)->Iterations(2)
SWEEP_BENCH(BM_SweepDocumentText);
SWEEP_BENCH(BM_LoadWithProvenance);
SWEEP_BENCH(BM_DetectPages);
SWEEP_BENCH(BM_CoveredText);
SWEEP_BENCH(BM_EarlierRevisions);

}  // namespace
