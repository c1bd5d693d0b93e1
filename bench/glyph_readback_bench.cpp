// The glyph read-back (read_back_glyphs) on Ghostscript documents of many
// pages and few fonts: each distinct glyph (font and code) is drawn and read
// by the recogniser once per document, so the cost should grow with the
// fonts a document uses and hardly with its pages. Each case is |pages|
// Letter pages of 40 lines, the lines' fonts taken in turn from the first
// |fonts| of four embedded Type 1 families, every line holding the same
// letters and digits. Reported per case: the read-back's wall time (the
// sweep that finds the glyphs is not timed), the distinct glyphs read, and
// the time per font and per page; the renderer's and recogniser's processor
// time is theirs, in the sandbox, and shows in the wall time only.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>

#include "veskar/detect/text_sweep.hpp"
#include "veskar/evidence/drawn_text.hpp"
#include "veskar/evidence/glyph_readback.hpp"
#include "veskar/pdf/document.hpp"

namespace {

using namespace veskar;

constexpr const char* kFamilies[] = {"NimbusSans-Regular", "NimbusRoman-Regular", "NimbusMonoPS-Regular",
                                     "URWBookman-Light"};

// readback_document returns the document of |pages| pages and |fonts|
// fonts, made once per case (empty when Ghostscript fails).
const std::string& readback_document(int pages, int fonts) {
  static std::map<std::pair<int, int>, std::string> made;
  const auto key = std::make_pair(pages, fonts);
  if (auto it = made.find(key); it != made.end()) return it->second;
  std::string bytes;
  char dir[] = "/tmp/veskar-readback-bench-XXXXXX";
  if (mkdtemp(dir) != nullptr) {
    const std::string ps = std::string(dir) + "/doc.ps", pdf = std::string(dir) + "/doc.pdf";
    {
      std::ofstream out(ps);
      out << "%!PS\n<< /PageSize [612 792] >> setpagedevice\n";
      for (int f = 0; f < fonts; ++f)
        out << "/F" << f << " { /" << kFamilies[f] << " findfont 10 scalefont setfont } def\n";
      for (int p = 1; p <= pages; ++p) {
        for (int l = 0; l < 40; ++l) {
          out << "F" << (l % fonts) << " 40 " << 740 - 17 * l << " moveto (Page " << p << " line " << l
              << ": The quick brown fox jumps over the lazy dog; PACK MY BOX WITH FIVE DOZEN JUGS 0123456789) show\n";
        }
        out << "showpage\n";
      }
    }
    const std::string command =
        "gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -dAutoRotatePages=/None -sOutputFile=" + pdf + " " + ps +
        " >/dev/null 2>&1";
    if (std::system(command.c_str()) == 0) {
      std::ifstream in(pdf, std::ios::binary);
      std::stringstream all;
      all << in.rdbuf();
      bytes = all.str();
    }
    std::remove(ps.c_str());
    std::remove(pdf.c_str());
    rmdir(dir);
  }
  return made.emplace(key, std::move(bytes)).first->second;
}

void BM_GlyphReadback(benchmark::State& state) {
  const int pages = static_cast<int>(state.range(0)), fonts = static_cast<int>(state.range(1));
  const std::string& pdf = readback_document(pages, fonts);
  if (pdf.empty()) return state.SkipWithError("Ghostscript could not make the document");
  auto loaded = Document::load(pdf);
  auto swept = sweep_document_text(pdf);
  if (!loaded.ok() || !swept.ok()) return state.SkipWithError("the document could not be read");
  const QpdfConfig renderer = renderer_config();
  double seconds = 0;
  size_t unread = 0;
  for (auto _ : state) {
    std::vector<DrawnGlyph> glyphs = swept->drawn_glyphs;
    const auto start = std::chrono::steady_clock::now();
    const GlyphReadback read = read_back_glyphs(*loaded, swept->glyph_faces, glyphs, renderer);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    unread = 0;
    for (FaceRead f : read.faces) unread += f == FaceRead::Unchecked ? 1 : 0;
    benchmark::DoNotOptimize(read);
  }
  const double each = seconds / static_cast<double>(state.iterations());
  state.counters["distinct_glyphs"] = static_cast<double>(swept->glyph_faces.size());
  state.counters["unchecked_glyphs"] = static_cast<double>(unread);
  state.counters["ms_per_font"] = 1000 * each / fonts;
  state.counters["ms_per_page"] = 1000 * each / pages;
}
BENCHMARK(BM_GlyphReadback)
    ->ArgsProduct({{10, 100, 400}, {1, 2, 4}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace
