// The text interpreter held against an independent reader: PDFs made at test
// time by Ghostscript (standard Type 1 fonts and an embedded TrueType font)
// and normalised by qpdf, and a composite (CID) font written by our own
// fixture builder. Per page, the interpreter's text must be poppler's
// (pdftotext -raw, white space folded away), and every word poppler places
// (pdftotext -bbox) must lie inside the union of our glyph boxes for it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "checkers.hpp"
#include "fixture_pdf.hpp"
#include "veskar/content/model.hpp"
#include "veskar/content/read.hpp"
#include "veskar/content/text_interpreter.hpp"
#include "veskar/font/font.hpp"
#include "veskar/pdf/document.hpp"

namespace veskar {
namespace {

using testing::pdf_bytes;

// Slack for poppler's rounding of its boxes, in points. Poppler's boxes
// (from the fonts' ascent and descent) lie within our fixed 0.9 and 0.3 of
// the font size for every font used here.
constexpr double kSlackX = 0.01;
constexpr double kSlackY = 0.01;

std::string folded(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (!std::isspace(static_cast<unsigned char>(c)) && c != '\f') out += c;
  }
  return out;
}

// PageGlyphs: the folded text of a page and, per byte of it, its glyph box.
struct PageGlyphs {
  std::string text;
  std::vector<Rect> boxes;
};

std::vector<PageGlyphs> interpret_pages(const std::string& pdf) {
  auto doc = Document::load(pdf);
  EXPECT_TRUE(doc.ok()) << (doc.ok() ? "" : doc.error().text());
  if (!doc.ok()) return {};
  auto pages = doc->page_ids();
  EXPECT_TRUE(pages.ok());
  std::vector<PageGlyphs> out;
  for (ObjectId page : *pages) {
    auto ids = doc->page_contents(page);
    EXPECT_TRUE(ids.ok());
    auto read = page_content_ops(*doc, std::span<const ObjectId>(*ids));
    const auto* parsed = std::get_if<ContentParsed<ContentOp>>(&read);
    EXPECT_NE(parsed, nullptr);
    if (parsed == nullptr) return {};
    const PageFonts fonts = page_font_map(*doc, page);
    EXPECT_TRUE(fonts.complete);
    const ExtractedText text = extract_page_text(parsed->operations, fonts.fonts);
    PageGlyphs glyphs;
    for (const ShownText& shown : text.shown) {
      for (const ShownItem& item : shown.items) {
        const auto* g = std::get_if<PlacedGlyph>(&item);
        if (g == nullptr || !g->text) continue;
        EXPECT_FALSE(g->unmappable) << *g->text;
        EXPECT_EQ(g->position_uncertainty, 0) << *g->text;
        for (char c : *g->text) {
          if (std::isspace(static_cast<unsigned char>(c))) continue;
          glyphs.text += c;
          glyphs.boxes.push_back(g->box);
        }
      }
    }
    out.push_back(std::move(glyphs));
  }
  return out;
}

// crosscheck compares the interpreter with pdftotext on |pdf|, which holds
// |want_words| words.
void crosscheck(const std::string& pdf, size_t want_pages, size_t want_words) {
  const std::vector<PageGlyphs> ours = interpret_pages(pdf);
  ASSERT_EQ(ours.size(), want_pages);

  auto raw = testing::pdftotext_text(pdf_bytes(pdf), {"-raw"});
  ASSERT_TRUE(raw.ok()) << raw.error();
  std::vector<std::string> theirs;
  size_t start = 0;
  for (size_t ff = raw->find('\f'); ff != std::string::npos; ff = raw->find('\f', start)) {
    theirs.push_back(folded(raw->substr(start, ff - start)));
    start = ff + 1;
  }
  ASSERT_EQ(theirs.size(), want_pages);
  for (size_t p = 0; p < want_pages; ++p) EXPECT_EQ(ours[p].text, theirs[p]) << "page " << p + 1;

  auto words = testing::pdftotext_words(pdf_bytes(pdf));
  ASSERT_TRUE(words.ok()) << words.error();
  ASSERT_EQ(words->size(), want_pages);
  size_t compared = 0;
  for (size_t p = 0; p < want_pages; ++p) {
    const testing::TextPage& page = (*words)[p];
    size_t cursor = 0;
    for (const testing::TextWord& word : page.words) {
      const std::string w = folded(word.text);
      if (w.empty()) continue;
      const size_t at = ours[p].text.find(w, cursor);
      ASSERT_NE(at, std::string::npos) << "page " << p + 1 << ": word " << w << " not found in order";
      cursor = at + w.size();
      Rect box = ours[p].boxes[at];
      for (size_t i = at + 1; i < cursor; ++i) box = box.united(ours[p].boxes[i]);
      // Into poppler's frame: from the top-left corner, y downward.
      const Rect mine{box.x0, page.height - box.y1, box.x1, page.height - box.y0};
      EXPECT_LE(mine.x0, word.box.x0 + kSlackX) << w;
      EXPECT_GE(mine.x1, word.box.x1 - kSlackX) << w;
      EXPECT_LE(mine.y0, word.box.y0 + kSlackY) << w;
      EXPECT_GE(mine.y1, word.box.y1 - kSlackY) << w;
      // ... and not wider than the word by more than a space's room.
      EXPECT_NEAR(mine.x0, word.box.x0, 1.0) << w;
      ++compared;
    }
  }
  EXPECT_EQ(compared, want_words);
}

// The standard fonts stay unembedded; URW Gothic and C059 are embedded (as
// CFF, or as Type 1 programs at compatibility level 1.1), DejaVu Sans as
// TrueType.
const char* kCrosscheckPostScript = R"(
/line { moveto show } def
/URWGothic-Book findfont 12 scalefont setfont
(Embedded Type 1 font: Gothic) 72 740 line
/C059-Roman findfont 12 scalefont setfont
(Century style, also embedded.) 72 720 line
/Helvetica findfont 12 scalefont setfont
(Quarterly report: 2026, page one.) 72 700 line
/Times-Roman findfont 14 scalefont setfont
(Jumbled wax of Vexed quartz, 0123456789!) 72 670 line
/Courier findfont 10 scalefont setfont
(monospaced [brackets] and {braces} here) 72 640 line
/Helvetica-Bold findfont [12 0 0 18 0 0] makefont setfont
(Stretched tall heading) 72 600 line
/Times-Italic findfont 11 scalefont setfont
72 570 moveto 3 0 32 (wide word spacing in italics) widthshow
72 550 moveto 1 0 (letter spaced text) ashow
/DejaVuSans findfont 13 scalefont setfont
(TrueType glyphs: Kerning AVAWAY, total 99.5) 72 520 line
showpage
/DejaVuSans findfont 9 scalefont setfont
(Second page in a TrueType font.) 100 400 line
/Symbol findfont 12 scalefont setfont
/Helvetica findfont 12 scalefont setfont
(Back to Helvetica for the end.) 100 380 line
showpage
)";

constexpr size_t kPostScriptWords = 54;

TEST(TextCrosscheck, GhostscriptFonts) {
  for (const char* level : {"", "<< /CompatibilityLevel 1.1 >> setdistillerparams\n"}) {
    SCOPED_TRACE(level);
    auto made = testing::ps_to_pdf(std::string("%!PS\n") + level + kCrosscheckPostScript);
    ASSERT_TRUE(made.ok()) << made.error();
    auto qdf = testing::qpdf_convert(pdf_bytes(*made), {"--qdf", "--object-streams=disable"});
    ASSERT_TRUE(qdf.ok()) << qdf.error();
    crosscheck(*qdf, 2, kPostScriptWords);
    // The same file with object streams, as qpdf writes final outputs.
    auto packed = testing::qpdf_convert(pdf_bytes(*made), {"--object-streams=generate"});
    ASSERT_TRUE(packed.ok()) << packed.error();
    crosscheck(*packed, 2, kPostScriptWords);
  }
}

// A composite font: Identity-H codes, widths from /W, text from ToUnicode.
TEST(TextCrosscheck, CompositeFont) {
  const std::string tounicode =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
      "/CMapName /Test-UCS def /CMapType 2 def\n"
      "1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
      "2 beginbfrange <0003> <0003> <0020> <0024> <005D> <0041> endbfrange\n"
      "endcmap CMapName currentdict /CMap defineresource pop end end\n";
  // Codes 0x24.. are the letters A.., code 3 the space (glyph ids as in
  // many TrueType fonts); widths vary per code.
  auto codes = [](std::string_view text) {
    std::string hex = "<";
    const char* digits = "0123456789ABCDEF";
    for (char c : text) {
      const int code = c == ' ' ? 3 : 0x24 + (c - 'A');
      for (int shift : {12, 8, 4, 0}) hex += digits[(code >> shift) & 0xF];
    }
    return hex + ">";
  };
  const std::string content = "BT /C0 16 Tf 72 700 Td " + codes("CID FONT TEXT") + " Tj 0 -30 Td [" + codes("KERNED") +
                              " -300 " + codes("WORDS") + "] TJ ET\n";
  testing::FixturePdf pdf;
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
      .object(3,
              "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /C0 5 0 R >> >> "
              "/Contents 4 0 R >>")
      .stream(4, "", content)
      .object(5,
              "<< /Type /Font /Subtype /Type0 /BaseFont /TestCID /Encoding /Identity-H "
              "/DescendantFonts [6 0 R] /ToUnicode 8 0 R >>")
      .object(6,
              "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /TestCID /CIDToGIDMap /Identity "
              "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor 7 0 R "
              "/DW 500 /W [3 [300] 36 38 700 39 [650 600] 45 56 550] >>")
      .object(7,
              "<< /Type /FontDescriptor /FontName /TestCID /Flags 32 /FontBBox [0 -200 1000 900] "
              "/ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 >>")
      .stream(8, "", tounicode)
      .xref_table()
      .trailer()
      .startxref();
  crosscheck(pdf.str(), 1, 5);
}

// Type 3 fonts whose glyphs are named "a" and a number, as TeX's bitmap
// fonts name them: no glyph list holds such a name, and the text is read
// as poppler reads it, whatever the names' numbers say.
TEST(TextCrosscheck, Type3NumberedGlyphNames) {
  struct Case {
    const char* name;
    std::string differences;
    std::string codes;  // the shown string, as hexadecimal
  };
  const Case cases[] = {
      {"each name at its own code, as pdfTeX writes them",
       "16 /a16 /a17 18 /.notdef 65 /a65 /a66 /a67 68 /.notdef 97 /a97 /a98", "1011414243616162"},
      {"names at other codes than their numbers", "65 /a66 /a67 /a68", "414243"},
      {"every entry numbered from code 3", "3 /a66 /a67 /a68", "030405"},
      {"numbered from code 2, then from code 17", "2 /a66 /a67 17 /a70", "020311"},
      {"beside names a glyph list holds", "65 /A /a70 /B", "414243"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string procs;
    for (size_t at = c.differences.find('/'); at != std::string::npos; at = c.differences.find('/', at + 1)) {
      const size_t end = c.differences.find(' ', at);
      procs += c.differences.substr(at, end == std::string::npos ? end : end - at) + " 6 0 R ";
    }
    testing::FixturePdf pdf;
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>")
        .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
        .object(3,
                "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /T3 5 0 R >> >> "
                "/Contents 4 0 R >>")
        .stream(4, "", "BT /T3 12 Tf 72 700 Td <" + c.codes + "> Tj ET")
        .object(
            5,
            "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] "
            "/CharProcs << " +
                procs + ">> /Encoding << /Type /Encoding /Differences [" + c.differences +
                "] >> /FirstChar 0 /LastChar 255 /Widths [" +
                [] {
                  std::string w;
                  for (int i = 0; i < 256; ++i) w += "1000 ";
                  return w;
                }() +
                "] >>")
        .stream(6, "", "1000 0 0 0 1000 1000 d1 100 100 800 800 re f")
        .xref_table()
        .trailer()
        .startxref();
    const std::vector<PageGlyphs> ours = interpret_pages(pdf.str());
    ASSERT_EQ(ours.size(), 1u);
    auto raw = testing::pdftotext_text(pdf_bytes(pdf.str()), {"-raw"});
    ASSERT_TRUE(raw.ok()) << raw.error();
    EXPECT_EQ(ours[0].text, folded(*raw));
    EXPECT_EQ(ours[0].text.size(), c.codes.size() / 2);
  }
}

}  // namespace
}  // namespace veskar
