// The expansion measured before normalisation, beside the normalisation it
// guards: the shared text corpus as Ghostscript writes it (compressed), and
// a file of about 100 MB with a text page and a photograph-like image per
// page. Both files are written to a private work directory, where the
// sandboxed qpdf can read them.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "checkers.hpp"
#include "fixture_pdf.hpp"
#include "text_corpus.hpp"
#include "veskar/base/private_fs.hpp"
#include "veskar/qpdf/expansion.hpp"
#include "veskar/qpdf/qpdf.hpp"

namespace {

using veskar::testing::FixturePdf;

// photo_like returns |n| bytes of smooth gradients with noise: compressible
// like a scanned page, not like zeros.
std::string photo_like(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string out(n, '\0');
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>((i / 7 + (i >> 11)) % 200 + rng() % 16);
  return out;
}

// big_document returns about 100 MB: pages of text, each with its own image.
std::string big_document() {
  constexpr int kPageCount = 120;
  FixturePdf pdf;
  std::string kids;
  for (int p = 0; p < kPageCount; ++p) kids += std::to_string(10 + 3 * p) + " 0 R ";
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  pdf.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(kPageCount) + " >>");
  pdf.object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  for (int p = 0; p < kPageCount; ++p) {
    const int page = 10 + 3 * p;
    std::string text = "q 400 0 0 300 100 400 cm /Im0 Do Q BT /F1 10 Tf 40 380 Td\n";
    for (int line = 0; line < 30; ++line)
      text += "(Page " + std::to_string(p) + " line " + std::to_string(line) + " of the long document) Tj 0 -12 Td\n";
    text += "ET\n";
    pdf.object(page,
               "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> "
               "/XObject << /Im0 " +
                   std::to_string(page + 2) + " 0 R >> >> /Contents " + std::to_string(page + 1) + " 0 R >>");
    pdf.stream(page + 1, "", text, veskar::testing::Compress::Flate);
    pdf.stream(page + 2,
               "/Type /XObject /Subtype /Image /Width 1000 /Height 500 /ColorSpace /DeviceRGB "
               "/BitsPerComponent 8",
               photo_like(1'500'000, static_cast<uint32_t>(p)), veskar::testing::Compress::Flate);
  }
  pdf.xref_table().trailer().startxref();
  return pdf.str();
}

struct Input {
  std::string error;
  std::vector<uint8_t> bytes;
  std::string path;
};

struct Inputs {
  veskar::WorkDir dir;
  Input corpus, big;
};

Input write_input(const veskar::WorkDir& dir, const char* name, std::string bytes) {
  Input in;
  in.bytes.assign(bytes.begin(), bytes.end());
  in.path = dir.file(name);
  if (auto written = veskar::write_new_private_file(in.path, in.bytes); !written) in.error = written.error();
  return in;
}

const Inputs& inputs() {
  static const Inputs* made = [] {
    auto* in = new Inputs;
    auto dir = veskar::make_work_dir("bench-expansion-");
    if (!dir) {
      in->corpus.error = in->big.error = dir.error();
      return in;
    }
    in->dir = std::move(*dir);
    auto pdf = veskar::testing::ps_to_pdf(bench_corpus::text_postscript({"/Times-Roman", "/Helvetica"}, true));
    if (!pdf) {
      in->corpus.error = "ghostscript: " + pdf.error();
    } else {
      in->corpus = write_input(in->dir, "corpus.pdf", *pdf);
    }
    in->big = write_input(in->dir, "big.pdf", big_document());
    return in;
  }();
  return *made;
}

const Input& input(int64_t which) { return which == 0 ? inputs().corpus : inputs().big; }

// Argument: 0 the text corpus, 1 the 100 MB document.
void BM_ExpansionPrecheck(benchmark::State& state) {
  const Input& in = input(state.range(0));
  if (!in.error.empty()) {
    state.SkipWithError(in.error.c_str());
    return;
  }
  veskar::StreamExpansion m;
  for (auto _ : state) {
    m = veskar::measure_stream_expansion(in.bytes, veskar::kQpdfStdoutCap);
    benchmark::DoNotOptimize(m);
  }
  if (m.over_cap) std::abort();
  state.counters["file_MB"] = static_cast<double>(in.bytes.size()) / 1e6;
  state.counters["decoded_MB"] = static_cast<double>(m.decoded) / 1e6;
  state.counters["streams"] = static_cast<double>(m.streams);
  state.counters["from_xref"] = m.from_xref ? 1 : 0;
}
BENCHMARK(BM_ExpansionPrecheck)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

// The normalisation alone (qpdf, sandboxed, without the pre-check).
void BM_QpdfNormalise(benchmark::State& state) {
  const Input& in = input(state.range(0));
  if (!in.error.empty()) {
    state.SkipWithError(in.error.c_str());
    return;
  }
  const veskar::QpdfConfig qpdf{"qpdf", true};
  for (auto _ : state) {
    auto out = veskar::qpdf_qdf(qpdf, in.path);
    if (!out) {
      state.SkipWithError(out.error().message.c_str());
      return;
    }
    benchmark::DoNotOptimize(out->data());
  }
}
BENCHMARK(BM_QpdfNormalise)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
