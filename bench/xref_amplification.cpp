// The independent cross-reference reader on a file of a few kilobytes whose
// compressed cross-reference stream declares 8.4 million rows: refused
// before the rows are decoded. Reported: milliseconds per read, the peak
// C++ heap the read adds, the file size and the ratio of the two.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "heap_peak.hpp"
#include "veskar/pdf/document.hpp"
#include "veskar/pdf/xref_chain.hpp"

namespace {

std::string deflated(const std::string& data) {
  uLongf size = compressBound(data.size());
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()), data.size(),
                Z_BEST_COMPRESSION) != Z_OK)
    std::abort();
  out.resize(size);
  return out;
}

// rows_file: a cross-reference stream of |rows| free rows, one byte each.
const std::string& rows_file() {
  static const std::string file = [] {
    const size_t rows = 8'400'000;
    const std::string data = deflated(std::string(rows, '\0'));
    std::string s = "%PDF-1.7\n";
    const size_t at = s.size();
    s += "9 0 obj\n<< /Type /XRef /Size 1 /W [1 0 0] /Index [0 " + std::to_string(rows) +
         "] /Filter /FlateDecode /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
         "\nendstream\nendobj\nstartxref\n" + std::to_string(at) + "\n%%EOF\n";
    return s;
  }();
  return file;
}

void BM_XrefManyRows(benchmark::State& state) {
  const std::string& file = rows_file();
  const veskar::Document none;
  size_t peak = 0;
  for (auto _ : state) {
    veskar_bench::HeapPeak heap;
    auto chain = veskar::read_xref_chain(file, none);
    if (chain.ok()) std::abort();
    peak = std::max(peak, heap.added());
    benchmark::DoNotOptimize(chain);
  }
  state.counters["file_KB"] = static_cast<double>(file.size()) / 1e3;
  state.counters["heap_peak_KB"] = static_cast<double>(peak) / 1e3;
  state.counters["peak_per_file_byte"] = static_cast<double>(peak) / static_cast<double>(file.size());
}
BENCHMARK(BM_XrefManyRows)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
