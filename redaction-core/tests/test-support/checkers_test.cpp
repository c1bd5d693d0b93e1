// The checker helpers read back what builder-made and tool-made files hold.
#include "checkers.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>

#include "fixture_pdf.hpp"
#include "run_tool.hpp"
#include "veskar/base/private_fs.hpp"
#include "veskar/base/process_init.hpp"

namespace veskar::testing {
namespace {

// page_with builds a one-page file whose page has |resources| and |content|,
// plus |extra| objects numbered from 6 and |catalog_extra| in the catalog.
std::string page_with(std::string_view resources, std::string_view content,
                      const std::vector<std::pair<std::string, std::string>>& extra_streams = {},
                      std::string_view catalog_extra = "") {
  FixturePdf pdf;
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R " + std::string(catalog_extra) + " >>")
      .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
      .object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << " + std::string(resources) +
                     " >> /Contents 4 0 R >>")
      .stream(4, "", content)
      .object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  // Extra objects are numbered in list order from 6, so callers can write references such as 7 0 R
  // for the second entry.
  int num = 6;
  for (const auto& [dict, data] : extra_streams) {
    // An entry with empty data becomes a plain object and its text must include the << >>
    // brackets. An entry with data becomes a stream and its text is just the dictionary's inner
    // entries.
    if (data.empty()) {
      pdf.object(num++, dict);
    } else {
      pdf.stream(num++, dict, data);
    }
  }
  pdf.xref_table().trailer().startxref();
  return pdf.str();
}

// Runs one page through the plain word boxes, the layout mode and the text output. PDF measures y
// upwards from the bottom, while the boxes checked here measure it downwards from the top.
TEST(Pdftotext, WordsCarryPageFrameBoxes) {
  const std::string pdf =
      page_with("/Font << /F1 5 0 R >>", "BT /F1 20 Tf 72 700 Td (Alpha Beta) Tj 0 -40 Td (Gamma&Co) Tj ET");
  auto words = pdftotext_words(pdf_bytes(pdf));
  ASSERT_TRUE(words.ok()) << words.error();
  ASSERT_EQ(words->size(), 1u);
  const TextPage& page = words->front();
  EXPECT_DOUBLE_EQ(page.width, 612);
  EXPECT_DOUBLE_EQ(page.height, 792);
  ASSERT_EQ(page.words.size(), 3u);
  EXPECT_EQ(page.words[0].text, "Alpha");
  // The bounding-box output of pdftotext is XHTML, where an ampersand is written as an entity, so
  // the word has to come back decoded.
  EXPECT_EQ(page.words[2].text, "Gamma&Co");
  const Rect& alpha = page.words[0].box;
  EXPECT_NEAR(alpha.x0, 72, 0.5);
  // The baseline at y = 700 lies 92 points below the top edge.
  EXPECT_LT(alpha.y0, 92);
  EXPECT_GT(alpha.y1, 92);
  // The second line's baseline is 40 points lower, at y = 660, which is 132 points below the top
  // edge, so its box starts beneath the first line's.
  EXPECT_GT(page.words[2].box.y0, alpha.y1);
  // The default mode carries no line information, which is shown as -1.
  EXPECT_EQ(page.words[0].line, -1);

  auto layout = pdftotext_words(pdf_bytes(pdf), BboxMode::Layout);
  ASSERT_TRUE(layout.ok()) << layout.error();
  ASSERT_EQ(layout->front().words.size(), 3u);
  // Alpha and Beta share a line and Gamma&Co is on the next one. The numbers are compared with
  // each other, so the test does not depend on where line counting starts.
  EXPECT_EQ(layout->front().words[0].line, layout->front().words[1].line);
  EXPECT_EQ(layout->front().words[2].line, layout->front().words[0].line + 1);
  EXPECT_EQ(layout->front().words[0].block, 0);

  auto text = pdftotext_text(pdf_bytes(pdf));
  ASSERT_TRUE(text.ok()) << text.error();
  // pdftotext ends each page with a form feed, which stays in the returned text.
  EXPECT_EQ(*text, "Alpha Beta\nGamma&Co\n\n\f");
}

// Covers two failures: content that is not a PDF, whose message must carry the tool's exit status,
// and a path that does not exist.
TEST(Pdftotext, BrokenInputIsAFailureWithPopplersWords) {
  auto text = pdftotext_text(pdf_bytes(std::string_view("not a pdf")));
  ASSERT_FALSE(text.ok());
  EXPECT_NE(text.error().find("pdftotext exited with status"), std::string::npos) << text.error();
  auto missing = pdftotext_text(pdf_file("/nonexistent/veskar.pdf"));
  EXPECT_FALSE(missing.ok());
}

TEST(Pdfimages, ListsAndExtractsXObjectAndInlineImages) {
  // A 2x3 RGB image XObject and a 2x2 gray inline image.
  const std::string pixels = "\xff\x00\x00\x00\xff\x00\x00\x00\xff\xff\xff\xff\x00\x00\x00\x80\x80\x80";
  const std::string pdf = page_with(
      "/XObject << /Im1 6 0 R >>",
      "q 100 0 0 150 72 500 cm /Im1 Do Q q 50 0 0 50 300 500 cm BI /W 2 /H 2 /CS /G /BPC 8 ID \x10\x20\x30\x40 EI Q",
      {{"/Type /XObject /Subtype /Image /Width 2 /Height 3 /ColorSpace /DeviceRGB /BitsPerComponent 8", pixels}});
  auto list = pdfimages_list(pdf_bytes(pdf));
  ASSERT_TRUE(list.ok()) << list.error();
  ASSERT_EQ(list->size(), 2u);
  // The XObject is drawn first in the content stream and is listed first.
  const ImageInfo& xobject = (*list)[0];
  EXPECT_EQ(xobject.page, 1);
  EXPECT_EQ(xobject.type, "image");
  EXPECT_EQ(xobject.width, 2);
  EXPECT_EQ(xobject.height, 3);
  EXPECT_EQ(xobject.color, "rgb");
  EXPECT_EQ(xobject.components, 3);
  EXPECT_EQ(xobject.bpc, 8);
  EXPECT_EQ(xobject.encoding, "image");
  EXPECT_EQ(xobject.object, 6);
  EXPECT_EQ(xobject.generation, 0);
  const ImageInfo& inline_image = (*list)[1];
  // An inline image lives in the content stream and has no object number, hence -1.
  EXPECT_EQ(inline_image.object, -1);
  EXPECT_EQ(inline_image.color, "gray");
  EXPECT_EQ(inline_image.width, 2);

  auto images = pdfimages_png(pdf_bytes(pdf));
  ASSERT_TRUE(images.ok()) << images.error();
  ASSERT_EQ(images->size(), 2u);
  // The name holds the page number and then the image's index, so the first image on page 1 is
  // 001-000.
  EXPECT_EQ((*images)[0].name, "img-001-000.png");
  EXPECT_EQ((*images)[1].page, 1);
  for (const auto& image : *images) {
    // Must stop the test when it fails, because the comparison below reads eight bytes from the
    // data.
    ASSERT_GE(image.data.size(), 8u);
    const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    EXPECT_TRUE(std::equal(signature, signature + 8, image.data.begin())) << image.name;
  }
  // A PNG needs more than 10 bytes for its signature and header chunk alone, so the first image
  // already breaks this limit.
  auto capped = pdfimages_png(pdf_bytes(pdf), 10);
  ASSERT_FALSE(capped.ok());
  EXPECT_EQ(capped.error(), "pdfimages -png: images exceed 10 bytes");
}

// The four extra entries become objects 6 to 9: a file specification for notes.txt with its stream
// in 7, then one for b.bin with its stream in 9.
TEST(Pdfdetach, ListsEmbeddedFileNames) {
  const std::string pdf = page_with("", "",
                                    {{"<< /Type /Filespec /F (notes.txt) /UF (notes.txt) /EF << /F 7 0 R >> >>", ""},
                                     {"/Type /EmbeddedFile", "secret notes"},
                                     {"<< /Type /Filespec /F (b.bin) /UF (b.bin) /EF << /F 9 0 R >> >>", ""},
                                     {"/Type /EmbeddedFile", "\x01\x02"}},
                                    "/Names << /EmbeddedFiles << /Names [(b.bin) 8 0 R (notes.txt) 6 0 R] >> >>");
  auto names = pdfdetach_list(pdf_bytes(pdf));
  ASSERT_TRUE(names.ok()) << names.error();
  // The expected order is that of the name tree, whose keys are sorted, and not that of the object
  // numbers, where notes.txt comes first.
  EXPECT_EQ(*names, (std::vector<std::string>{"b.bin", "notes.txt"}));

  // A file without attachments gives an empty list and not a failure.
  auto none = pdfdetach_list(pdf_bytes(page_with("", "")));
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_TRUE(none->empty());
}

// Follows one document from PostScript through Ghostscript and two qpdf rewrites, then checks how
// damaged and invalid input is reported.
TEST(ToolMadePdfs, GhostscriptAndQpdfConversions) {
  auto made =
      ps_to_pdf("%!PS\n/Helvetica findfont 18 scalefont setfont 72 720 moveto (Made by Ghostscript) show showpage\n");
  ASSERT_TRUE(made.ok()) << made.error();
  ASSERT_TRUE(made->starts_with("%PDF-"));
  auto text = pdftotext_text(pdf_bytes(*made));
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_NE(text->find("Made by Ghostscript"), std::string::npos) << *text;

  auto packed = qpdf_convert(pdf_bytes(*made), {"--object-streams=generate"});
  ASSERT_TRUE(packed.ok()) << packed.error();
  // Object streams hide the objects inside them, but the dictionary of the stream itself stays
  // readable, so its type can be found by a plain search.
  EXPECT_NE(packed->find("/ObjStm"), std::string::npos);
  auto check = qpdf_check(pdf_bytes(*packed));
  ASSERT_TRUE(check.ok()) << check.error();
  EXPECT_TRUE(check->clean()) << check->output;

  auto qdf = qpdf_convert(pdf_bytes(*made), {"--qdf"});
  ASSERT_TRUE(qdf.ok()) << qdf.error();
  EXPECT_TRUE(qdf->starts_with("%PDF-")) << qdf->substr(0, 20);
  // qpdf writes this marker near the start of a file in QDF form, which shows that the option
  // reached the tool.
  EXPECT_NE(qdf->find("%QDF-1.0"), std::string::npos);

  // A damaged file converts only when warnings are accepted.
  FixturePdf damaged;
  damaged.object(1, "<< /Type /Catalog /Pages 2 0 R >>").object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  damaged.misplace(2, 3).xref_table().trailer().startxref();
  // qpdf exits with status 3 when it finished but had warnings. The default call treats that as a
  // failure, while the same bytes pass below with the third argument set to true.
  auto strict = qpdf_convert(pdf_bytes(damaged.str()), {});
  ASSERT_FALSE(strict.ok());
  EXPECT_NE(strict.error().find("qpdf exited with status 3"), std::string::npos) << strict.error();
  EXPECT_TRUE(qpdf_convert(pdf_bytes(damaged.str()), {}, true).ok());

  // An undefined PostScript name raises an error in the interpreter, so no PDF is returned.
  auto bad_ps = ps_to_pdf("%!PS\nthis-is-not-defined\n");
  EXPECT_FALSE(bad_ps.ok());
}

TEST(RunTool, StatusOutputAndBounds) {
  // Children start with default SIGPIPE handling although this process ignores it.
  ignore_sigpipe();
  // head takes three bytes, "y", a newline and "y", and echo adds the last newline. yes must then
  // die quietly from SIGPIPE; with the signal ignored it would complain about the failed write,
  // and stderr would hold more than "oops".
  auto piped = run_tool({"sh", "-c", "yes | head -c 3; echo; grep SigIgn /proc/self/status; echo oops >&2; exit 7"});
  ASSERT_TRUE(piped.ok()) << piped.error();
  EXPECT_EQ(piped->exit_code, 7);
  EXPECT_EQ(piped->err, "oops\n");
  EXPECT_TRUE(piped->out.starts_with("y\ny\n")) << piped->out;
  // SigIgn is a hex mask with bit 12 for SIGPIPE (13).
  const size_t mask_at = piped->out.find("SigIgn:\t");
  ASSERT_NE(mask_at, std::string::npos) << piped->out;
  // The label "SigIgn:" and its tab take 8 characters, and 16 hex digits follow. Signal n sits at
  // bit n - 1, so the mask tested is 1 << 12.
  const uint64_t ignored = std::stoull(piped->out.substr(mask_at + 8, 16), nullptr, 16);
  EXPECT_EQ(ignored & (uint64_t{1} << (SIGPIPE - 1)), 0u) << piped->out;
  EXPECT_EQ(describe_run("sh", *piped), "sh exited with status 7: oops\n");

  auto dir = make_work_dir("veskar-run-");
  ASSERT_TRUE(dir.ok()) << dir.error();
  // pwd reports the child's own directory, which shows that cwd applies to the child.
  auto in_dir = run_tool({"pwd"}, ToolOptions{.cwd = dir->path()});
  ASSERT_TRUE(in_dir.ok()) << in_dir.error();
  EXPECT_EQ(in_dir->out, dir->path() + "\n");

  // Each row ends in a different part of run_tool: 5000 bytes against a limit of 1000 stop in the
  // read loop, a silent sleep reaches the deadline after 200 ms instead of 30 s, and an unknown
  // program fails at the spawn. The messages are compared in full.
  struct Case {
    std::vector<std::string> argv;
    ToolOptions options;
    const char* error;
  } cases[] = {
      {{"head", "-c", "5000", "/dev/zero"}, {.max_output = 1000}, "head: output exceeds 1000 bytes"},
      {{"sleep", "30"}, {.timeout = std::chrono::milliseconds(200)}, "sleep: still running after 200 ms"},
      {{"veskar-no-such-tool"}, {}, "veskar-no-such-tool: cannot start: No such file or directory"},
  };
  for (const auto& c : cases) {
    auto run = run_tool(c.argv, c.options);
    ASSERT_FALSE(run.ok()) << c.error;
    EXPECT_EQ(run.error(), c.error);
  }
}

}  // namespace
}  // namespace veskar::testing
