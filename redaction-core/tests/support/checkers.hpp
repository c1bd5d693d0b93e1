// Independent checkers run on a PDF: poppler's pdftotext, pdfimages and
// pdfdetach, and qpdf --check; plus PDFs made at test time by real tools
// (Ghostscript from PostScript, qpdf conversions). Each run gets a private
// work directory that is removed afterwards. What ps_to_pdf and qpdf_convert
// make is kept in the build tree's fixture-cache/ folder, so that each
// fixture is made once for all the tests that ask for it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "veskar/base/geometry.hpp"
#include "veskar/base/result.hpp"

namespace veskar::testing {

// PdfInput: the PDF to check, a file on disk or bytes in memory (written to
// the run's work directory).
struct PdfInput {
  std::string path;
  std::string data;
  bool in_memory = false;
};
PdfInput pdf_file(std::string path);
PdfInput pdf_bytes(std::string_view data);
PdfInput pdf_bytes(std::span<const uint8_t> data);

// pdftotext_text returns the text of |pdf| in UTF-8 (pages end with "\f");
// |extra_args| go before the file name (e.g. "-layout", "-f", "2").
// Failure: a sentence with pdftotext's exit status and error output.
Result<std::string> pdftotext_text(const PdfInput& pdf, const std::vector<std::string>& extra_args = {});

// TextWord: one word of pdftotext -bbox. |box| is in pdftotext's frame:
// points from the top-left corner of the page, y growing downward (so
// x0 = xMin, y0 = yMin). |block| and |line| number the word's block and line
// within its page with -bbox-layout, else -1.
struct TextWord {
  std::string text;
  Rect box;
  int block = -1;
  int line = -1;
};
struct TextPage {
  double width = 0;
  double height = 0;
  std::vector<TextWord> words;
};
enum class BboxMode { Words, Layout };  // -bbox, -bbox-layout

// pdftotext_words returns every page of |pdf| with its words and their boxes.
Result<std::vector<TextPage>> pdftotext_words(const PdfInput& pdf, BboxMode mode = BboxMode::Words);

// word_changes reads the words of |before| and |after| and returns one line
// for every word of |before| that is not where it should be in |after|: a
// word whose text is in |removed| must be gone from its place, every other
// word still on its page at the same box (within 0.05 pt). A reading
// failure is returned as the only line.
std::vector<std::string> word_changes(const PdfInput& before, const PdfInput& after,
                                      const std::vector<std::string>& removed, BboxMode mode = BboxMode::Words);

// ImageInfo: one row of pdfimages -list. Inline images have object = -1.
struct ImageInfo {
  int page = 0;
  int num = 0;
  std::string type;  // image, mask, smask, stencil
  int width = 0;
  int height = 0;
  std::string color;  // gray, rgb, cmyk, index, icc, ...
  int components = 0;
  int bpc = 0;
  std::string encoding;  // image, jpeg, jpx, jbig2, ccitt
  bool interpolate = false;
  int object = -1;
  int generation = -1;
  double x_ppi = 0;
  double y_ppi = 0;
};
Result<std::vector<ImageInfo>> pdfimages_list(const PdfInput& pdf);

// ExtractedImage: one file written by pdfimages -png -p, read into memory.
struct ExtractedImage {
  std::string name;  // e.g. "img-001-000.png"
  int page = 0;
  std::vector<uint8_t> data;
};
// pdfimages_png returns every image of |pdf| as PNG (sorted by name); the
// files together may hold at most |max_total| bytes.
Result<std::vector<ExtractedImage>> pdfimages_png(const PdfInput& pdf, size_t max_total = size_t{64} << 20);

// pdfdetach_list returns the names of the embedded files, in pdfdetach's order.
Result<std::vector<std::string>> pdfdetach_list(const PdfInput& pdf);

// QpdfCheck: qpdf --check's verdict: exit status 0 clean, 2 errors, 3 warnings.
struct QpdfCheck {
  int exit_code = -1;
  std::string output;  // stdout then stderr
  bool clean() const { return exit_code == 0; }
};
// qpdf_check fails only when qpdf cannot run or dies of a signal.
Result<QpdfCheck> qpdf_check(const PdfInput& pdf);

// qpdf_show_object returns what "qpdf --show-object=N" prints of |pdf|,
// followed, for a stream, by its decoded data: the object as qpdf recovers
// it from the file's own cross-reference data.
Result<std::string> qpdf_show_object(const PdfInput& pdf, uint32_t number);

// ps_to_pdf returns the PDF Ghostscript's pdfwrite makes from |postscript|
// (page rotation left as drawn).
Result<std::string> ps_to_pdf(std::string_view postscript);

// ps_to_scan returns what Ghostscript's pdfimage8 device makes from
// |postscript| at |dpi|: each page one 8-bit gray image and no text, as a
// scanner writes it.
Result<std::string> ps_to_scan(std::string_view postscript, int dpi);

// qpdf_convert returns the file "qpdf |args| in out" writes, e.g. {"--qdf"},
// {"--object-streams=generate"}. Exit status 3 (warnings) counts as success
// only with |accept_warnings|.
Result<std::string> qpdf_convert(const PdfInput& pdf, const std::vector<std::string>& args,
                                 bool accept_warnings = false);

}  // namespace veskar::testing
