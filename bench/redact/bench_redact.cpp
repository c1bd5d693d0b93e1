// bench_redact IN.pdf REGIONS.json OUT.pdf: runs the redaction engine once on
// a real document and prints, as JSON, what it reported and where the time
// and memory went: the wall time of each stage, the time spent inside qpdf
// runs, the engine's own time (the rest), the peak resident memory and its
// ratio to the qpdf-normalised size of the input, and the number of threads
// the engine could use. With more than one, the output check's qpdf run goes
// beside the engine's own work, so "engine_seconds" (the whole call less the
// time of the qpdf runs) then understates the engine's own work. Each qpdf
// run is also listed with its start, its wall time and its processor time.
//
// The resident growth over the call also counts the program's code and
// libraries paged in as the engine first runs them (about 3 MiB, whatever the
// document); "code_paged_in_bytes" is that part (file-backed pages, as the
// engine maps no file) and the last ratio leaves it out.
//
// With --no-normalised-size the normalised size (one more qpdf run after the
// call) is not measured and the ratios are 0: for timing the whole process.
//
// REGIONS.json is what the interface sends:
//   [{"page":0,"x":..,"y":..,"width":..,"height":..,"reason_code":".."}]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "veskar/base/private_fs.hpp"
#include "veskar/base/process_init.hpp"
#include "veskar/engine/engine.hpp"
#include "veskar/qpdf/qpdf.hpp"

namespace {

using nlohmann::json;

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << "bench_redact: cannot read " << path << "\n";
    std::exit(2);
  }
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<veskar::RegionSpec> parse_regions(const std::string& text) {
  std::vector<veskar::RegionSpec> regions;
  const json doc = json::parse(text, nullptr, false);
  if (!doc.is_array()) {
    std::cerr << "bench_redact: the regions file must hold a JSON array\n";
    std::exit(2);
  }
  for (const json& r : doc) {
    if (!r.is_object() || !r.contains("page") || !r["page"].is_number_unsigned()) {
      std::cerr << "bench_redact: every region needs a non-negative integer \"page\"\n";
      std::exit(2);
    }
    veskar::RegionSpec spec;
    spec.page = r["page"].get<size_t>();
    spec.x = r.value("x", 0.0);
    spec.y = r.value("y", 0.0);
    spec.width = r.value("width", 0.0);
    spec.height = r.value("height", 0.0);
    spec.reason_code = r.value("reason_code", std::string());
    regions.push_back(std::move(spec));
  }
  return regions;
}

double peak_rss_bytes() { return static_cast<double>(veskar::process_peak_resident_bytes()); }

// resident_bytes: the resident set now, from /proc/self/statm.
double resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  double size = 0, resident = 0;
  statm >> size >> resident;
  return resident * static_cast<double>(sysconf(_SC_PAGESIZE));
}

// file_resident_bytes: the file-backed part of the resident set now.
double file_resident_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("RssFile:", 0) == 0) return std::strtod(line.c_str() + 8, nullptr) * 1024.0;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool measure_normalised = !(argc == 5 && std::string(argv[4]) == "--no-normalised-size");
  if (argc != 4 && measure_normalised) {
    std::cerr << "usage: bench_redact IN.pdf REGIONS.json OUT.pdf [--no-normalised-size]\n";
    return 2;
  }
  // The heap as the program sets it at startup, so that peaks are its own.
  veskar::fix_heap_thresholds();
  const std::string input = read_file(argv[1]);
  const std::vector<veskar::RegionSpec> regions = parse_regions(read_file(argv[2]));
  const veskar::QpdfConfig qpdf = veskar::locate_qpdf();

  const double before = resident_bytes();
  const double file_before = file_resident_bytes();
  veskar::EngineProfile profile;
  const auto start = std::chrono::steady_clock::now();
  auto outcome = veskar::redact_document({reinterpret_cast<const uint8_t*>(input.data()), input.size()}, regions, qpdf,
                                         "unknown", veskar::EngineOptions{}, {}, nullptr, &profile);
  const double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double peak = peak_rss_bytes();
  const double code_paged_in = std::max(0.0, file_resident_bytes() - file_before);
  if (!outcome.ok()) {
    std::cerr << "bench_redact: " << veskar::engine_error_text(outcome.error()) << "\n";
    return 1;
  }

  {
    std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(outcome->output.data()),
              static_cast<std::streamsize>(outcome->output.size()));
    if (!out) {
      std::cerr << "bench_redact: cannot write " << argv[3] << "\n";
      return 1;
    }
  }

  // The normalised size the memory goal is measured against, taken after the
  // peak was read so that this copy does not count.
  size_t normalised = 0;
  if (measure_normalised) {
    if (auto work = veskar::make_work_dir("veskar-bench-"); work.ok()) {
      const std::string path = work->file("input.pdf");
      if (veskar::write_new_private_file(path, {reinterpret_cast<const uint8_t*>(input.data()), input.size()}).ok()) {
        if (auto qdf = veskar::qpdf_qdf_checked(qpdf, path); qdf.ok()) normalised = qdf->size();
      }
    }
  }

  json report;
  json entries = json::array();
  for (const veskar::RegionRecord& r : outcome->entries) {
    json e = {{"timestamp", r.timestamp},
              {"reason_code", r.reason_code},
              {"page", r.page},
              {"x", r.x},
              {"y", r.y},
              {"width", r.width},
              {"height", r.height}};
    e["failure"] = r.failure ? json(*r.failure) : json(nullptr);
    entries.push_back(std::move(e));
  }
  json stages = json::array();
  for (const veskar::StageTime& s : profile.stages)
    stages.push_back({{"stage", s.stage}, {"seconds", s.seconds}, {"peak_rss_bytes", s.peak_rss_bytes}});
  report["entries"] = std::move(entries);
  report["warnings"] = outcome->warnings;
  report["disclosures"] = outcome->disclosures;
  report["all_passed"] = outcome->all_passed;
  report["stages"] = std::move(stages);
  json runs = json::array();
  for (const veskar::QpdfRunTime& r : profile.qpdf_runs) {
    runs.push_back({{"label", r.label},
                    {"started_seconds", r.started_seconds},
                    {"wall_seconds", r.wall_seconds},
                    {"cpu_seconds", r.cpu_seconds}});
  }
  report["qpdf_runs"] = std::move(runs);
  // The threads the engine worked on the pages with: VESKAR_THREADS, else
  // as many as the processors and the document's memory share allow.
  report["threads"] = profile.threads;
  report["total_seconds"] = total;
  report["qpdf_seconds"] = profile.qpdf_seconds;
  report["engine_seconds"] = total - profile.qpdf_seconds;
  report["peak_rss_bytes"] = peak;
  report["input_bytes"] = input.size();
  report["normalised_bytes"] = normalised;
  report["peak_over_normalised"] = normalised > 0 ? peak / static_cast<double>(normalised) : 0.0;
  // The process before the call (program, libraries, the input bytes) is
  // not the engine's; the growth over it is.
  report["rss_before_call_bytes"] = before;
  report["peak_growth_over_normalised"] = normalised > 0 ? (peak - before) / static_cast<double>(normalised) : 0.0;
  report["code_paged_in_bytes"] = code_paged_in;
  report["peak_growth_less_code_over_normalised"] =
      normalised > 0 ? (peak - before - code_paged_in) / static_cast<double>(normalised) : 0.0;
  std::cout << report.dump(2) << "\n";
  veskar::wipe_removed_texts(outcome->removed_texts);
  return 0;
}
