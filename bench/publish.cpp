// Publishing a large output through the safe-publish routine against the
// least any careful writer does: one write of the same bytes and one fsync.
// The routine adds a read-back of the staged file, a re-read of the
// destination in 64 KiB chunks, a folder sync and the renames; its peak heap
// (C++ allocations counted by this executable's operator new) may add at most
// one buffer of the output's length, the read-back.
//
// The files go to a fresh folder in the current directory (run it from a
// folder on a real disk: a tmpfs makes both syncs free).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "heap_peak.hpp"
#include "veskar/publish/forms.hpp"

namespace {

constexpr size_t kSize = size_t{200} << 20;

const std::vector<uint8_t>& payload() {
  static const std::vector<uint8_t> bytes = [] {
    std::vector<uint8_t> out(kSize);
    std::mt19937_64 rng(7);
    for (size_t i = 0; i + 8 <= out.size(); i += 8) {
      const uint64_t v = rng();
      std::memcpy(out.data() + i, &v, 8);
    }
    return out;
  }();
  return bytes;
}

// BenchFolder: a fresh folder in the current directory, removed at exit.
struct BenchFolder {
  std::string path;
  BenchFolder() {
    char templ[] = "./publish-bench-XXXXXX";
    if (mkdtemp(templ) == nullptr) std::abort();
    path = templ;
  }
  ~BenchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

void BM_WriteAndFsync(benchmark::State& state) {
  const auto& bytes = payload();
  BenchFolder folder;
  const std::string file = folder.path + "/plain.bin";
  for (auto _ : state) {
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) std::abort();
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
      if (n <= 0) std::abort();
      done += size_t(n);
    }
    if (fsync(fd) != 0) std::abort();
    close(fd);
    state.PauseTiming();
    unlink(file.c_str());
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_WriteAndFsync)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(3);

void BM_PublishBytes(benchmark::State& state) {
  const auto& bytes = payload();
  BenchFolder folder;
  const std::string file = folder.path + "/output.pdf";
  size_t extra = 0;
  for (auto _ : state) {
    const veskar_bench::HeapPeak heap;
    const veskar::Status published = veskar::publish::publish_bytes(file, bytes);
    if (!published.ok()) state.SkipWithError(published.error().c_str());
    extra = std::max(extra, heap.added());
    state.PauseTiming();
    unlink(file.c_str());
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
  state.counters["extra_heap_MB"] = static_cast<double>(extra) / 1e6;
  state.counters["output_MB"] = static_cast<double>(bytes.size()) / 1e6;
}
BENCHMARK(BM_PublishBytes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(3);

}  // namespace
