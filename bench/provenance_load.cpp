// Provenance load of a file of at least 100 MB with object streams, made at
// bench time from the real documents installed on this machine (the PDFs
// under /usr/share/doc, gzipped or not), copied many times and concatenated
// by qpdf with object streams generated. The file lives in a private work
// directory removed at exit. Reported: seconds per load (median of three),
// the process's peak resident memory, the file size and the object count.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "veskar/base/private_fs.hpp"
#include "veskar/engine/engine.hpp"
#include "veskar/pdf/provenance.hpp"

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kTargetBytes = 100'000'000;

// run_quiet runs |argv| without a shell, output discarded; returns the exit
// status (-1 when it could not run or died of a signal).
int run_quiet(const std::vector<std::string>& argv) {
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    std::FILE* null = std::freopen("/dev/null", "w", stdout);
    (void)null;
    null = std::freopen("/dev/null", "w", stderr);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// qpdf_ok: exit status 0 (clean) or 3 (warnings).
bool qpdf_ok(const std::vector<std::string>& argv) {
  const int rc = run_quiet(argv);
  return rc == 0 || rc == 3;
}

std::optional<std::string> gunzip(const fs::path& path) {
  gzFile f = gzopen(path.c_str(), "rb");
  if (f == nullptr) return std::nullopt;
  std::string out;
  char buf[65'536];
  int n = 0;
  while ((n = gzread(f, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  const bool ok = n == 0;
  gzclose(f);
  if (!ok) return std::nullopt;
  return out;
}

// BigFile: the generated file, read into memory once.
struct BigFile {
  veskar::WorkDir dir;
  std::string bytes;
  std::string error;
};

BigFile make_big_file() {
  BigFile big;
  auto dir = veskar::make_work_dir("veskar-bench-provenance-");
  if (!dir) {
    big.error = dir.error();
    return big;
  }
  big.dir = std::move(dir).value();

  // Every installed PDF that qpdf reads on its own becomes one source document.
  std::vector<std::string> sources;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator("/usr/share/doc", fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    const std::string name = it->path().filename().string();
    std::optional<std::string> pdf;
    if (name.size() > 4 && name.ends_with(".pdf")) {
      std::ifstream in(it->path(), std::ios::binary);
      pdf = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } else if (name.ends_with(".pdf.gz")) {
      pdf = gunzip(it->path());
    }
    if (!pdf || pdf->rfind("%PDF-", 0) != 0) continue;
    const std::string path = big.dir.file("src" + std::to_string(sources.size()) + ".pdf");
    std::ofstream(path, std::ios::binary) << *pdf;
    if (!qpdf_ok({"qpdf", "--check", path})) continue;
    sources.push_back(path);
  }
  if (sources.empty()) {
    big.error = "no readable PDF documents under /usr/share/doc";
    return big;
  }

  // One concatenation of every source says how large one copy comes out;
  // then copies under distinct names (so qpdf copies every object of each)
  // make up the 100 MB.
  const std::string unit = big.dir.file("unit.pdf");
  std::vector<std::string> unit_argv{"qpdf", "--empty", "--object-streams=generate", "--pages"};
  unit_argv.insert(unit_argv.end(), sources.begin(), sources.end());
  unit_argv.push_back("--");
  unit_argv.push_back(unit);
  if (!qpdf_ok(unit_argv) || fs::file_size(unit, ec) == 0) {
    big.error = "qpdf could not concatenate the documents";
    return big;
  }
  const uint64_t unit_bytes = fs::file_size(unit, ec);
  const uint64_t copies = (kTargetBytes + unit_bytes - 1) / unit_bytes;
  std::vector<std::string> argv{"qpdf", "--empty", "--object-streams=generate", "--pages"};
  for (uint64_t c = 0; c < copies; ++c) {
    for (size_t s = 0; s < sources.size(); ++s) {
      const std::string copy = big.dir.file("c" + std::to_string(c) + "_" + std::to_string(s) + ".pdf");
      fs::copy_file(sources[s], copy, ec);
      argv.push_back(copy);
    }
  }
  std::string out = big.dir.file("big.pdf");
  argv.push_back("--");
  argv.push_back(out);
  if (!qpdf_ok(argv)) {
    big.error = "qpdf could not concatenate the documents";
    return big;
  }
  for (int round = 0; fs::file_size(out, ec) < kTargetBytes && round < 8; ++round) {
    const std::string twin = big.dir.file("twin" + std::to_string(round) + ".pdf");
    const std::string next = big.dir.file("big" + std::to_string(round) + ".pdf");
    fs::copy_file(out, twin, ec);
    if (!qpdf_ok({"qpdf", "--empty", "--object-streams=generate", "--pages", out, twin, "--", next})) {
      big.error = "qpdf could not double the file";
      return big;
    }
    out = next;
  }
  std::ifstream in(out, std::ios::binary);
  big.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (big.bytes.size() < kTargetBytes) big.error = "the generated file stayed below 100 MB";
  return big;
}

BigFile& big_file() {
  static BigFile big = make_big_file();
  return big;
}

void BM_ProvenanceLoad(benchmark::State& state) {
  BigFile& big = big_file();
  if (!big.error.empty()) {
    state.SkipWithError(big.error.c_str());
    return;
  }
  size_t objects = 0;
  size_t findings = 0;
  for (auto _ : state) {
    auto loaded = veskar::load_with_provenance(big.bytes);
    if (!loaded) {
      state.SkipWithError(loaded.error().text().c_str());
      return;
    }
    objects = loaded->document.objects().size();
    findings = loaded->findings.size();
    benchmark::DoNotOptimize(loaded);
  }
  state.counters["file_MB"] = static_cast<double>(big.bytes.size()) / 1e6;
  state.counters["objects"] = static_cast<double>(objects);
  state.counters["findings"] = static_cast<double>(findings);
  state.counters["peak_rss_MB"] = static_cast<double>(veskar::process_peak_resident_bytes()) / 1048576.0;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(big.bytes.size()));
}

BENCHMARK(BM_ProvenanceLoad)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
