// Poppler's programs run as qpdf runs: in the sandbox, pages drawn to
// standard output, text written to a named output file, the text recogniser
// reading a drawn page, and refusals for a missing program and for an output
// the sandbox could not let it write.
#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "fixture_pdf.hpp"
#include "qpdf/sandbox.hpp"
#include "qpdf_test_support.hpp"
#include "veskar/qpdf/poppler.hpp"

namespace veskar {
namespace {

using testing_qpdf::StubDir;

std::string one_page_pdf() {
  testing::FixturePdf pdf;
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  pdf.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  pdf.object(3,
             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 144 72] /Resources << /Font << /F1 4 0 R >> >> "
             "/Contents 5 0 R >>");
  pdf.object(4, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  pdf.stream(5, "", "BT /F1 18 Tf 10 30 Td (Harbour) Tj ET");
  pdf.xref_table().trailer().startxref();
  return pdf.str();
}

TEST(PopplerTool, DrawsAndReadsInTheSandbox) {
  StubDir dir;
  const std::string input = dir.file("in.pdf", one_page_pdf());
  for (const bool sandboxed : {true, false}) {
    SCOPED_TRACE(sandboxed);
    QpdfConfig config{"qpdf", sandboxed};
    // A gray page of 144 x 72 points at 72 dpi: a header and one byte a pixel.
    auto drawn = run_poppler_tool(config, {"pdftoppm", {"-r", "72", "-gray"}, input, {}}, qpdf_timeout());
    ASSERT_TRUE(drawn.ok()) << drawn.error().message;
    EXPECT_EQ(drawn->status, 0);
    const std::string image(drawn->stdout_data.begin(), drawn->stdout_data.end());
    ASSERT_TRUE(image.starts_with("P5\n144 72\n255\n")) << image.substr(0, 20);
    EXPECT_EQ(image.size(), std::string("P5\n144 72\n255\n").size() + 144 * 72);
    // The font the file names but does not hold is found through the font
    // settings the sandbox shows: the word draws dark pixels.
    EXPECT_NE(image.find('\0', 14), std::string::npos);

    const std::string text_file = dir.path(sandboxed ? "text-sandboxed.txt" : "text.txt");
    auto read = run_poppler_tool(config, {"pdftotext", {"-q"}, input, {text_file}}, qpdf_timeout());
    ASSERT_TRUE(read.ok()) << read.error().message;
    ASSERT_EQ(read->outputs.size(), 1u);
    EXPECT_NE(std::string(read->outputs[0].begin(), read->outputs[0].end()).find("Harbour"), std::string::npos);
  }
}

// The recogniser reads a page the renderer drew, both in the sandbox and
// within the renderer's memory bound. The filter refuses every new thread;
// the recogniser, built with OpenMP, would start one per processor and end
// when refused, unless the sandbox's environment keeps it to its own.
TEST(PopplerTool, TheRecogniserReadsADrawnPageInTheSandbox) {
  StubDir dir;
  const std::string input = dir.file("in.pdf", one_page_pdf());
  QpdfConfig config{"qpdf", true};
  config.memory_bound = kPopplerMemoryBound;
  auto drawn = run_poppler_tool(config, {"pdftoppm", {"-r", "300", "-gray"}, input, {}}, qpdf_timeout());
  ASSERT_TRUE(drawn.ok()) << drawn.error().message;
  ASSERT_EQ(drawn->status, 0);
  const std::string image = dir.file("page.pgm", std::string(drawn->stdout_data.begin(), drawn->stdout_data.end()));

  const std::vector<std::string> reads(std::begin(kPopplerSystemReads), std::end(kPopplerSystemReads));
  QpdfCommand command;
  command.label = "tesseract";
  command.program = kBwrapPath;
  command.args = qpdf_sandbox::bwrap_args("/usr/bin/tesseract", {"--psm", "7", "-l", "eng", image, "stdout"},
                                          qpdf_sandbox::WorkWrites::NamedFiles, reads);
  command.sandboxed = true;
  auto read = run_qpdf_process(config, command, std::nullopt, qpdf_timeout());
  ASSERT_TRUE(read.ok()) << read.error().message;
  const std::string said(read->stderr_data.begin(), read->stderr_data.end());
  EXPECT_EQ(read->status, 0) << said;
  EXPECT_NE(std::string(read->stdout_data.begin(), read->stdout_data.end()).find("Harbour"), std::string::npos) << said;
}

TEST(PopplerTool, RefusalsNameTheProgram) {
  StubDir dir;
  const std::string input = dir.file("in.pdf", one_page_pdf());
  QpdfConfig missing{"qpdf", true};
  missing.poppler_dir = dir.path("no-such-folder");
  auto absent = run_poppler_tool(missing, {"pdftoppm", {}, input, {}}, qpdf_timeout());
  ASSERT_FALSE(absent.ok());
  EXPECT_EQ(absent.error(), EngineError::qpdf("spawn " + quote_path(dir.path("no-such-folder/pdftoppm")) +
                                              ": No such file or directory"));

  const QpdfConfig config{"qpdf", true};
  // An output that already exists, or lies outside a work folder, could not
  // be the one file the sandbox lets the program write.
  auto existing = run_poppler_tool(config, {"pdftotext", {}, input, {input}}, qpdf_timeout());
  ASSERT_FALSE(existing.ok());
  EXPECT_EQ(existing.error(), EngineError::qpdf("pdftotext's output " + quote_path(input) + " already exists"));
  auto outside = run_poppler_tool(config, {"pdftotext", {}, input, {"/var/tmp/veskar-text.txt"}}, qpdf_timeout());
  ASSERT_FALSE(outside.ok());
  EXPECT_NE(outside.error().message.find("is not in a work folder"), std::string::npos);
  auto not_a_tool = run_poppler_tool(config, {"/usr/bin/pdftoppm", {}, input, {}}, qpdf_timeout());
  ASSERT_FALSE(not_a_tool.ok());

  // A run past its time ends as qpdf's do, in the program's own words.
  auto late = run_poppler_tool(config, {"pdftoppm", {"-r", "2400"}, input, {}}, QpdfTimeout{0, 1});
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error(), EngineError::qpdf("pdftoppm timed out after 0s"));
}

}  // namespace
}  // namespace veskar
