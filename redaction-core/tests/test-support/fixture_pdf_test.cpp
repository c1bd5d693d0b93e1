// The fixture builder's files are judged by qpdf --check and pdftotext: a
// file qpdf accepts without recovery has every offset right.
#include "fixture_pdf.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "checkers.hpp"

namespace veskar::testing {
namespace {

// The bodies refer to one another by fixed numbers: catalog 1, page tree 2, page 3, content stream
// 4, font 5. Both builders below must write them under those numbers, and an added object, such as
// an object stream, needs a number from 6 up.
constexpr std::string_view kCatalog = "<< /Type /Catalog /Pages 2 0 R >>";
constexpr std::string_view kPages = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
constexpr std::string_view kPage =
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>";
constexpr std::string_view kFont = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";

// The text goes unescaped into a PDF literal string, so a backslash or an unpaired parenthesis in
// it would change the content stream. /F1 must match the font name in kPage's resources.
std::string show(std::string_view text) { return "BT /F1 24 Tf 72 700 Td (" + std::string(text) + ") Tj ET"; }

// one_page writes objects 1-5 of a page showing |text|, without a
// cross-reference section.
FixturePdf one_page(std::string_view text) {
  FixturePdf pdf;
  pdf.object(1, kCatalog).object(2, kPages).object(3, kPage).stream(4, "", show(text)).object(5, kFont);
  return pdf;
}

// packed_page writes the same page with everything but the content stream in
// an object stream.
FixturePdf packed_page(std::string_view text, Compress compress) {
  FixturePdf pdf;
  // packed() holds a body back until object_stream(6) writes the group, so that call comes last.
  // Object 4 stays outside because PDF does not allow a stream inside an object stream.
  pdf.packed(1, kCatalog).packed(2, kPages).packed(3, kPage).packed(5, kFont).object_stream(6, compress);
  pdf.stream(4, "", show(text), Compress::Flate);
  return pdf;
}

struct FormCase {
  const char* name;
  std::string pdf;
  const char* shown;
  const char* gone;  // text an update replaced, or ""
};

std::vector<FormCase> well_formed_cases() {
  std::vector<FormCase> cases;
  cases.push_back(
      {"classic table", one_page("Classic words").xref_table().trailer().startxref().str(), "Classic words", ""});
  // Object 6 is the object stream, so the cross-reference stream takes 7. There is no trailer()
  // call because a cross-reference stream's dictionary carries the trailer entries.
  cases.push_back({"xref stream and object stream",
                   packed_page("Packed words", Compress::Flate).xref_stream(7).startxref().str(), "Packed words", ""});
  // Without /Index a reader takes the entries as running from 0 up to /Size, which holds here
  // because numbers 1 to 7 are all in use. A two-byte offset field reaches 65535, enough for this
  // small file.
  cases.push_back(
      {"plain streams, narrow widths, no /Index",
       packed_page("Narrow words", Compress::No)
           .xref_stream(7, "/Root 1 0 R", {.widths = {1, 2, 2}, .compress = Compress::No, .write_index = false})
           .startxref()
           .str(),
       "Narrow words", ""});
  cases.push_back({"xref stream with PNG predictor",
                   packed_page("Predicted words", Compress::Flate)
                       .xref_stream(7, "/Root 1 0 R", {.png_up_predictor = true})
                       .startxref()
                       .str(),
                   "Predicted words", ""});
  // Both versions of object 4 stay in the file. The newer section is read first and its entry
  // wins, so "Old words" must not appear in the extracted text although its bytes are still there.
  cases.push_back({"incremental update over a table",
                   one_page("Old words")
                       .xref_table()
                       .trailer()
                       .startxref()
                       .stream(4, "", show("New words"))
                       .xref_table()
                       .trailer()
                       .startxref()
                       .str(),
                   "New words", "Old words"});
  // Object 8 is referenced by nothing, so freeing it leaves the page intact. The second
  // cross-reference stream is 9 because 7 and 8 were used by the first section.
  cases.push_back({"incremental update over an xref stream, freeing an object",
                   packed_page("Old words", Compress::Flate)
                       .object(8, "<< /Unused true >>")
                       .xref_stream(7)
                       .startxref()
                       .stream(4, "", show("New words"), Compress::Flate)
                       .free_object(8)
                       .xref_stream(9)
                       .startxref()
                       .str(),
                   "New words", "Old words"});
  return cases;
}

TEST(FixturePdf, WellFormedFilesPassQpdfCheckAndShowTheirText) {
  for (const auto& c : well_formed_cases()) {
    SCOPED_TRACE(c.name);
    auto check = qpdf_check(pdf_bytes(c.pdf));
    ASSERT_TRUE(check.ok()) << check.error();
    // qpdf exits with 3 when it had to warn, as it does after repairing a file, so demanding 0
    // rules out a file that was read only through recovery.
    EXPECT_EQ(check->exit_code, 0) << check->output;
    auto text = pdftotext_text(pdf_bytes(c.pdf));
    ASSERT_TRUE(text.ok()) << text.error();
    EXPECT_NE(text->find(c.shown), std::string::npos) << *text;
    // An empty string is found at position 0 of whatever text is searched, so without this guard
    // the cases with nothing replaced would fail.
    if (*c.gone) {
      EXPECT_EQ(text->find(c.gone), std::string::npos) << *text;
    }
  }
}

TEST(FixturePdf, UpdateSectionsChainThroughPrev) {
  FixturePdf pdf = one_page("x");
  pdf.xref_table().trailer();
  // The position is taken before startxref() is called: "startxref\n" also ends in "xref\n", so a
  // later rfind would land inside that keyword instead of on the table.
  const size_t first_xref = pdf.str().rfind("xref\n");
  pdf.startxref().object(6, "<< >>").xref_table().trailer("/Root 1 0 R /Info 6 0 R").startxref();
  const std::string& s = pdf.str();
  EXPECT_NE(s.find("trailer\n<< /Size 7 /Prev " + std::to_string(first_xref) + " /Root 1 0 R /Info 6 0 R >>"),
            std::string::npos)
      << s;
  // The update lists only object 6.
  EXPECT_NE(s.find("xref\n6 1\n" + std::string(10 - std::to_string(*pdf.offset_of(6)).size(), '0') +
                   std::to_string(*pdf.offset_of(6)) + " 00000 n \ntrailer"),
            std::string::npos)
      << s;
}

TEST(FixturePdf, DeliberatelyWrongOffsetsAreCaughtByQpdf) {
  // misplace() is called before the table or stream that lists the object, since it changes the
  // listed offset and not the object's place. In the last case the first section is right and only
  // the update is wrong.
  struct Case {
    const char* name;
    std::string pdf;
  } cases[] = {
      {"object listed 5 bytes late", one_page("x").misplace(3, 5).xref_table().trailer().startxref().str()},
      {"startxref 3 bytes early", one_page("x").xref_table().trailer().startxref(-3).str()},
      {"xref stream entry 2 bytes early",
       packed_page("x", Compress::Flate).misplace(4, -2).xref_stream(7).startxref().str()},
      {"update section misplaces its object", one_page("x")
                                                  .xref_table()
                                                  .trailer()
                                                  .startxref()
                                                  .misplace(4, 7)
                                                  .stream(4, "", show("y"))
                                                  .xref_table()
                                                  .trailer()
                                                  .startxref()
                                                  .str()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto check = qpdf_check(pdf_bytes(c.pdf));
    ASSERT_TRUE(check.ok()) << check.error();
    // qpdf exits with 3 if it repaired the file with warnings and with 2 on errors. Either one
    // shows that the wrong offset was noticed.
    EXPECT_TRUE(check->exit_code == 2 || check->exit_code == 3) << check->exit_code << "\n" << check->output;
  }
}

TEST(FixturePdfTemplate, ExpandsToTheBuildersBytes) {
  auto expanded = expand_pdf_template(
      "%PDF-1.7\n"
      "{{object 1 0}}\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
      "{{object 2 0}}\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n"
      "{{object 3 0}}\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
      "/Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>\nendobj\n"
      "{{object 4 0}}\n<< /Length {{streamlen}} >>\nstream\nBT /F1 24 Tf 72 700 Td (Templated) Tj "
      "ET\nendstream\nendobj\n"
      "{{object 5 0}}\n<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>\nendobj\n"
      "{{xref}}\n"
      "{{trailer}}\n"
      "{{startxref}}\n");
  ASSERT_TRUE(expanded.ok()) << expanded.error();
  // The builder gets the template's own header line, so both texts start with the same bytes and
  // their offsets can agree.
  FixturePdf built("%PDF-1.7\n");
  built.object(1, kCatalog).object(2, kPages).object(3, kPage).stream(4, "", show("Templated")).object(5, kFont);
  built.xref_table().trailer().startxref();
  EXPECT_EQ(*expanded, built.str());
  // Equal bytes show only that the two writers agree; qpdf judges separately that the shared
  // result is right.
  auto check = qpdf_check(pdf_bytes(*expanded));
  ASSERT_TRUE(check.ok()) << check.error();
  EXPECT_EQ(check->exit_code, 0) << check->output;
}

TEST(FixturePdfTemplate, FaultMarkersAndOwnTrailer) {
  auto expanded = expand_pdf_template(
      "%PDF-1.4\n"
      "{{object 1 0 xref-off-by=-4}}\n<< /Type /Catalog >>\nendobj\n"
      "{{xref}}\n"
      "{{trailer /Root 1 0 R /Info 1 0 R}}\n"
      "{{startxref off-by=+2}}\n");
  ASSERT_TRUE(expanded.ok()) << expanded.error();
  const std::string& s = *expanded;
  // The header line is 9 bytes long, so object 1 starts at offset 9, and xref-off-by=-4 makes the
  // table list 5.
  EXPECT_NE(s.find("xref\n0 2\n0000000000 65535 f \n0000000005 00000 n \n"), std::string::npos) << s;
  EXPECT_NE(s.find("trailer\n<< /Size 2 /Root 1 0 R /Info 1 0 R >>\n"), std::string::npos) << s;
  // Searching for "xref\n0 2" finds the table and not the startxref keyword, which is followed by
  // an offset. The marker's +2 is added to that true position.
  EXPECT_NE(s.find("startxref\n" + std::to_string(s.find("xref\n0 2") + 2) + "\n%%EOF\n"), std::string::npos) << s;
}

TEST(FixturePdfTemplate, BadMarkersAreRefused) {
  // Positions in the messages count bytes from 0: "%PDF-1.7\n" puts the unclosed marker at 9, and
  // "<< /Length " puts {{streamlen}} at 11.
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"%PDF-1.7\n{{object 1}}", "bad template marker {{object 1}}"},
      {"%PDF-1.7\n{{object 1 0 off=3}}", "bad template marker {{object 1 0 off=3}}"},
      {"%PDF-1.7\n{{startxref 3}}", "bad template marker {{startxref 3}}"},
      {"%PDF-1.7\n{{object 1 0", "template marker at byte 9 is not closed"},
      {"{{include other.pdf}}", "unknown template marker {{include other.pdf}}"},
      {"<< /Length {{streamlen}} >>\nendobj", "{{streamlen}} at byte 11 has no stream after it"},
      {"<< /Length {{streamlen}} >>\nstream\nabc", "{{streamlen}}: no \"endstream\" after the stream"},
  };
  for (const auto& c : cases) {
    auto expanded = expand_pdf_template(c.text);
    ASSERT_FALSE(expanded.ok()) << c.text;
    EXPECT_EQ(expanded.error(), c.error);
  }
}

TEST(FixturePdfTemplate, StreamLengthLeavesOutTheEndOfLine) {
  for (std::string_view eol : {"\n", "\r\n"}) {
    // The line ends after "stream" and before "endstream" are not data. With "\r\n", counting the
    // carriage return as data would give 6 instead of 5.
    const std::string text =
        "<< /Length {{streamlen}} >>\nstream" + std::string(eol) + "12345" + std::string(eol) + "endstream";
    auto expanded = expand_pdf_template(text);
    ASSERT_TRUE(expanded.ok()) << expanded.error();
    EXPECT_TRUE(expanded->starts_with("<< /Length 5 >>")) << *expanded;
  }
}

TEST(FixturePdf, MisuseIsReportedAsTestFailure) {
  // The macro demands exactly one non-fatal failure containing the given text, so each block holds
  // a single misuse on a builder of its own.
  EXPECT_NONFATAL_FAILURE(
      {
        FixturePdf pdf;
        pdf.object(1, "1").object(1, "2");
      },
      "object 1 appears twice in one section");
  // A classic table entry holds a byte offset, which an object inside an object stream does not
  // have; such objects need a cross-reference stream.
  EXPECT_NONFATAL_FAILURE(
      {
        FixturePdf pdf;
        pdf.packed(1, "1").object_stream(2).xref_table();
      },
      "a cross-reference table cannot list it");
  EXPECT_NONFATAL_FAILURE(
      {
        FixturePdf pdf;
        pdf.packed(1, "1").xref_table();
      },
      "never written into an object stream");
  // The empty header puts object 1 at offset 0, which fits in one byte. The 300 spaces push object
  // 2 past 255, so its offset, field 2, overflows the width.
  EXPECT_NONFATAL_FAILURE(
      {
        FixturePdf pdf("");
        pdf.object(1, "1").raw(std::string(300, ' ')).xref_stream(2, "", {.widths = {1, 1, 2}});
      },
      "field 2 of object 2 does not fit /W width 1");
  // Without this report, a mistyped object number would leave the file correct and a test of wrong
  // offsets would prove nothing.
  EXPECT_NONFATAL_FAILURE(
      {
        FixturePdf pdf;
        pdf.misplace(9, 1).object(1, "1").xref_table();
      },
      "misplaced object 9 is not written in this section");
}

}  // namespace
}  // namespace veskar::testing
