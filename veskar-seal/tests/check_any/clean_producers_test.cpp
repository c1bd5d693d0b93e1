// Ordinary documents from real producers keep "Safe to Send": a letter with
// a logo, a grey box behind a heading, coloured text, a shaded table row and
// a link, as Ghostscript, ReportLab, pdfTeX, LibreOffice and Chromium write
// it, and the Ghostscript letter as qpdf rewrites it; lines in heavy bold
// faces at a letter's size; a Writer letter on a landscape page and a pdfTeX
// landscape page with turned words; a Writer memo whose
// heading is its bookmark, a latex note with a fraction through dvips and
// ps2pdf, and a pdfTeX letter in T1 fonts drawn as bitmaps. Text counts as
// visible only when the Check proves it; these prove it, line by line.
// Beside them, what the same producers write that a person must still look
// at keeps its review: a bookmark holding words the page does not show, and
// a scan.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "check_any_fixtures.hpp"
#include "checkers.hpp"
#include "run_tool.hpp"

namespace veskar {
namespace {

using namespace check_any_testing;

std::string producer_read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// produce runs |argv| in |dir| and returns |output| read back, or "" with
// a test failure.
std::string produce(const std::vector<std::string>& argv, const std::filesystem::path& dir, const std::string& output) {
  testing::ToolOptions options;
  options.cwd = dir.string();
  auto run = testing::run_tool(argv, options);
  EXPECT_TRUE(run.ok() && run->exit_code == 0) << (run.ok() ? testing::describe_run(argv[0], *run) : run.error());
  return producer_read(dir / output);
}

const std::string& producer_gs_letter() {
  static const std::string pdf = [] {
    auto made = testing::ps_to_pdf(
        "%!PS\n<< /PageSize [612 792] >> setpagedevice\n"
        // A logo: a small picture drawn as an image, and a grey box behind
        // the heading.
        "gsave 72 700 translate 48 48 scale 4 4 8 [4 0 0 -4 0 4] "
        "{<20406080a0c0e0ff20406080a0c0e0ff>} image grestore\n"
        "0.85 setgray 140 700 380 30 rectfill\n"
        "0 setgray /Helvetica-Bold findfont 16 scalefont setfont 150 710 moveto (Harbour Office) show\n"
        "/Helvetica findfont 11 scalefont setfont\n"
        "0 0 0.55 setrgbcolor 72 660 moveto (Dear Ms Roe, thank you for your letter about the harbour ledger.) show\n"
        "0.6 0 0 setrgbcolor 72 640 moveto (The balance is due on the first of the month.) show\n"
        "0.9 0.9 0.9 setrgbcolor 72 600 468 16 rectfill\n"
        "0 setgray 76 604 moveto (Account    Opened    Balance) show\n"
        "0 setgray 76 584 moveto (Mooring    2019      1200.00) show\n"
        "0 0 1 setrgbcolor 72 540 moveto (https://example.org/harbour) show\n"
        "[ /Rect [72 536 250 552] /Border [0 0 0] /Action << /Subtype /URI /URI (https://example.org/harbour) >> "
        "/Subtype /Link /ANN pdfmark\n"
        "showpage\n");
    EXPECT_TRUE(made.ok()) << made.error();
    return made.ok() ? *made : std::string();
  }();
  return pdf;
}

// gs_bold_letter: heavy bold faces at a letter's size. Drawn at the size
// the Check draws such a page, the counters of their round letters are a
// pixel wide and grey, and their blurred edges fill the letter's bounds all
// but: letters still, not blocks.
std::string gs_bold_letter() {
  std::string ps = "%!PS\n<< /PageSize [612 792] >> setpagedevice\n";
  // Each line a little further right, so that the letters fall on the
  // pixels in different places.
  for (int line = 0; line < 8; ++line) {
    ps += std::string(line < 4 ? "/URWBookman-Demi" : "/C059-Bold") + " findfont 10 scalefont setfont " +
          std::to_string(50 + line) + "." + std::to_string(line * 13 % 10) + " " + std::to_string(700 - 20 * line) +
          " moveto (Nominal announcements minimum unknown mannequins) show\n";
  }
  auto made = testing::ps_to_pdf(ps + "showpage\n");
  EXPECT_TRUE(made.ok()) << made.error();
  return made.ok() ? *made : std::string();
}

std::string reportlab_letter(const std::filesystem::path& dir) {
  const std::string script =
      "from reportlab.pdfgen import canvas\n"
      "from reportlab.lib.colors import CMYKColor\n"
      "c = canvas.Canvas('letter.pdf', pagesize=(612, 792))\n"
      "c.setFillColorRGB(0.1, 0.3, 0.6); c.circle(96, 724, 24, fill=1, stroke=0)\n"
      "c.setFillGray(0.85); c.rect(140, 700, 380, 30, fill=1, stroke=0)\n"
      "c.setFillGray(0); c.setFont('Helvetica-Bold', 16); c.drawString(150, 710, 'Harbour Office')\n"
      "c.setFont('Helvetica', 11)\n"
      "c.setFillColorRGB(0, 0, 0.55); c.drawString(72, 660, 'Dear Ms Roe, thank you for your letter about the "
      "harbour ledger.')\n"
      "c.setFillColor(CMYKColor(0, 1, 1, 0.2)); c.drawString(72, 640, 'The balance is due on the first of the "
      "month.')\n"
      "c.setFillGray(0.9); c.rect(72, 600, 468, 16, fill=1, stroke=0)\n"
      "c.setFillGray(0); c.drawString(76, 604, 'Account    Opened    Balance')\n"
      "c.drawString(76, 584, 'Mooring    2019      1200.00')\n"
      "c.setFillColorRGB(0, 0, 1); c.drawString(72, 540, 'https://example.org/harbour')\n"
      "c.linkURL('https://example.org/harbour', (72, 536, 250, 552), relative=0)\n"
      "c.showPage(); c.save()\n";
  std::ofstream(dir / "letter.py") << script;
  return produce({"/usr/bin/python3", "letter.py"}, dir, "letter.pdf");
}

// pdflatex_letter: |source| as letter.tex in |dir|, through pdflatex.
std::string pdflatex_letter(const std::filesystem::path& dir, std::string_view source) {
  std::ofstream(dir / "letter.tex") << source;
  return produce({"pdflatex", "-interaction=nonstopmode", "-halt-on-error", "letter.tex"}, dir, "letter.pdf");
}

std::string pdftex_letter(const std::filesystem::path& dir) {
  return pdflatex_letter(dir,
                         "\\documentclass[11pt]{article}\n"
                         "\\usepackage{color}\\definecolor{navy}{rgb}{0,0,0.55}\\definecolor{brick}{rgb}{0.6,0,0}\n"
                         "\\usepackage[bookmarks=false,colorlinks=true,urlcolor=blue]{hyperref}\n"
                         "\\pagestyle{empty}\\setlength{\\parindent}{0pt}\n"
                         "\\begin{document}\n"
                         "\\colorbox[gray]{0.85}{\\Large\\bfseries Harbour Office}\\par\\bigskip\n"
                         "\\textcolor{navy}{Dear Ms Roe, thank you for your letter about the harbour ledger.}\\par\n"
                         "\\textcolor{brick}{The balance is due on the first of the month.}\\par\\medskip\n"
                         "\\colorbox[gray]{0.9}{Account \\quad Opened \\quad Balance}\\par\n"
                         "Mooring \\quad 2019 \\quad 1200.00\\par\\medskip\n"
                         "\\href{https://example.org/harbour}{example.org/harbour}\\par\n"
                         "\\end{document}\n");
}

// pdftex_small_capitals: a pdfTeX letter whose fonts give their glyphs'
// text by name: small capitals, accents, ligatures and dotless letters,
// each extracted as the letter it draws.
std::string pdftex_small_capitals(const std::filesystem::path& dir) {
  return pdflatex_letter(
      dir,
      "\\input glyphtounicode \\pdfgentounicode=1\n"
      "\\documentclass[11pt]{article}\n"
      "\\pagestyle{empty}\\setlength{\\parindent}{0pt}\n"
      "\\begin{document}\n"
      "\\textsc{Harbour Office} --- \\textsc{Dear Ms Ros\\'e}, thank you for your letter of the fifth.\\par\n"
      "The ledger for 2019 lists 1200.00 in the \\textsc{Mooring} account.\\par\n"
      "Na\\\"ive caf\\'e \\i\\j\\ \\ss\\ \\AE sop \\oe uvre --- efficient offices, \\textit{fifty}.\\par\n"
      "\\end{document}\n");
}

// writer_document: a flat Writer document with |styles| and |body|, and
// |masters| as its master pages.
std::string writer_document(std::string_view styles, std::string_view body, std::string_view masters = {}) {
  return std::string(
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
             "<office:document xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
             "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" "
             "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
             "xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\" "
             "xmlns:xlink=\"http://www.w3.org/1999/xlink\" office:version=\"1.2\" "
             "office:mimetype=\"application/vnd.oasis.opendocument.text\">\n"
             "<office:automatic-styles>") +
         std::string(styles) + "</office:automatic-styles>\n" +
         (masters.empty() ? std::string()
                          : "<office:master-styles>" + std::string(masters) + "</office:master-styles>") +
         "<office:body><office:text>" + std::string(body) + "</office:text></office:body></office:document>\n";
}

// LibreOfficeFiles: what one run of LibreOffice writes: the letter; the
// same letter on a landscape page; a memo whose heading is its one
// bookmark; and a memo whose heading holds words hidden from the page,
// which the bookmark's title still holds.
struct LibreOfficeFiles {
  std::string letter;
  std::string landscape;
  std::string heading_bookmark;
  std::string hidden_words_bookmark;
};

LibreOfficeFiles libreoffice_files(const std::filesystem::path& dir) {
  const std::string letter_styles =
      "<style:style style:name=\"Head\" style:family=\"paragraph\"><style:paragraph-properties "
      "fo:background-color=\"#d9d9d9\"/><style:text-properties fo:font-size=\"16pt\" fo:font-weight=\"bold\"/>"
      "</style:style>"
      "<style:style style:name=\"Navy\" style:family=\"text\"><style:text-properties fo:color=\"#000080\"/>"
      "</style:style>"
      "<style:style style:name=\"Red\" style:family=\"text\"><style:text-properties fo:color=\"#990000\"/>"
      "</style:style>"
      "<style:style style:name=\"Row\" style:family=\"paragraph\"><style:paragraph-properties "
      "fo:background-color=\"#e6e6e6\"/></style:style>";
  const std::string letter_body =
      "<text:p text:style-name=\"Head\">Harbour Office</text:p>"
      "<text:p><text:span text:style-name=\"Navy\">Dear Ms Roe, thank you for your letter about the harbour "
      "ledger.</text:span></text:p>"
      "<text:p><text:span text:style-name=\"Red\">The balance is due on the first of the month.</text:span>"
      "</text:p>"
      "<text:p text:style-name=\"Row\">Account Opened Balance</text:p>"
      "<text:p>Mooring 2019 1200.00</text:p>"
      "<text:p><text:a xlink:type=\"simple\" xlink:href=\"https://example.org/harbour\">example.org/harbour"
      "</text:a></text:p>";
  std::ofstream(dir / "letter.fodt") << writer_document(letter_styles, letter_body);
  std::ofstream(dir / "landscape.fodt") << writer_document(
      letter_styles +
          "<style:page-layout style:name=\"Wide\"><style:page-layout-properties fo:page-width=\"11in\" "
          "fo:page-height=\"8.5in\" style:print-orientation=\"landscape\"/></style:page-layout>",
      letter_body, "<style:master-page style:name=\"Standard\" style:page-layout-name=\"Wide\"/>");
  const std::string memo_body =
      "<text:p>The balance is due on the first of the month, as agreed with Ms Roe.</text:p>"
      "<text:p>Mooring 2019 1200.00</text:p>";
  std::ofstream(dir / "memo.fodt") << writer_document(
      "", "<text:h text:outline-level=\"1\">Harbour Office Ledger</text:h>" + memo_body);
  // Text hidden by its style is not drawn, yet Writer names the heading's
  // bookmark with it.
  std::ofstream(dir / "hidden.fodt") << writer_document(
      "<style:style style:name=\"Hidden\" style:family=\"text\"><style:text-properties text:display=\"none\"/>"
      "</style:style>",
      "<text:h text:outline-level=\"1\">Harbour Office <text:span text:style-name=\"Hidden\">Witness Ana Roe "
      "</text:span>Ledger</text:h>" +
          memo_body);
  const std::string profile = "-env:UserInstallation=file://" + (dir / "profile").string();
  LibreOfficeFiles out;
  out.letter = produce({"soffice", profile, "--headless", "--convert-to", "pdf", "--outdir", dir.string(),
                        "letter.fodt", "landscape.fodt", "memo.fodt", "hidden.fodt"},
                       dir, "letter.pdf");
  out.landscape = producer_read(dir / "landscape.pdf");
  out.heading_bookmark = producer_read(dir / "memo.pdf");
  out.hidden_words_bookmark = producer_read(dir / "hidden.pdf");
  return out;
}

// dvips_note: a latex note with fractions, in text and displayed, through
// dvips and ps2pdf, which draw each fraction bar as a 1 x 1 stencil; and
// the same note as a scanner writes it, a picture of the page alone.
struct DvipsNote {
  std::string pdf;
  std::string scan;
};

DvipsNote dvips_note(const std::filesystem::path& dir) {
  std::ofstream(dir / "note.tex") << "\\documentclass[11pt]{article}\n"
                                     "\\pagestyle{empty}\\setlength{\\parindent}{0pt}\n"
                                     "\\begin{document}\n"
                                     "Harbour Office. The balance is due on the first of the month.\\par\n"
                                     "Each owner holds $\\frac{1}{3}$ of the ledger, so that\n"
                                     "\\[ x = \\frac{a+b}{2} \\]\n"
                                     "as agreed.\\par\n"
                                     "\\end{document}\n";
  DvipsNote out;
  produce({"latex", "-interaction=nonstopmode", "-halt-on-error", "note.tex"}, dir, "note.dvi");
  const std::string postscript = produce({"dvips", "-q", "-o", "note.ps", "note.dvi"}, dir, "note.ps");
  out.pdf = produce({"ps2pdf", "note.ps", "note.pdf"}, dir, "note.pdf");
  auto scan = testing::ps_to_scan(postscript, 150);
  EXPECT_TRUE(scan.ok()) << scan.error();
  if (scan.ok()) out.scan = *scan;
  return out;
}

// pdftex_t1_letter: a pdfTeX letter in T1 fonts. Without cm-super (Debian's
// texlive-latex-base lacks it) pdfTeX draws them as bitmap Type 3 fonts
// that mktexpk makes, glyphs named /a65 and the like, with no ToUnicode.
std::string pdftex_t1_letter(const std::filesystem::path& dir) {
  return pdflatex_letter(dir,
                         "\\pdfobjcompresslevel=0\n"
                         "\\documentclass[11pt]{article}\n"
                         "\\usepackage[T1]{fontenc}\n"
                         "\\pagestyle{empty}\\setlength{\\parindent}{0pt}\n"
                         "\\begin{document}\n"
                         "Harbour Office. Dear Ms Roe, thank you for your letter about the harbour ledger.\\par\n"
                         "The balance is due on the first of the month: 1200.00 --- ``as agreed'', efficiently.\\par\n"
                         "\\end{document}\n");
}

// pdftex_turned: a pdfTeX page turned to landscape as the landscape
// packages turn it, by /Rotate, with words set up, down, upside down and
// aslant by \rotatebox.
std::string pdftex_turned(const std::filesystem::path& dir) {
  return pdflatex_letter(
      dir,
      "\\documentclass[11pt]{article}\n"
      "\\usepackage{graphicx}\n"
      "\\pagestyle{empty}\\setlength{\\parindent}{0pt}\n"
      "\\pdfpageattr{/Rotate 90}\n"
      "\\begin{document}\n"
      "Harbour Office. Dear Ms Roe, thank you for your letter about the harbour ledger.\\par\\bigskip\n"
      "\\rotatebox{90}{Account opened} \\quad \\rotatebox{270}{Mooring 2019} \\quad "
      "\\rotatebox{180}{Balance 1200.00} \\quad \\rotatebox{30}{Due on the first}\\par\n"
      "\\end{document}\n");
}

// chromium_letter: a browser's printed page in serif, sans and monospace
// faces, bold and italic among them, each an embedded CID TrueType subset
// whose glyphs the Check reads back.
std::string chromium_letter(const std::filesystem::path& dir) {
  std::ofstream(dir / "letter.html")
      << "<!doctype html><html><head><meta charset=\"utf-8\"></head><body style=\"font: 13pt serif\">\n"
         "<h1 style=\"font-family: sans-serif\">Harbour Office</h1>\n"
         "<p>Dear Ms Roe, thank you for your letter about the harbour ledger. <b>The balance is due</b> on the "
         "<i>first of the month</i>.</p>\n"
         "<p style=\"font-family: monospace\">Mooring 2019 1200.00 <b>Account</b> <i>Opened</i></p>\n"
         "<p style=\"font-family: sans-serif\"><b><i>Quick zebras jump over fixed wavy kegs.</i></b></p>\n"
         "</body></html>\n";
  return produce(
      {"/usr/bin/chromium", "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
       "--disable-background-networking", "--disable-component-update", "--disable-sync",
       "--proxy-server=http://127.0.0.1:9", "--no-pdf-header-footer", "--user-data-dir=" + (dir / "profile").string(),
       "--print-to-pdf=" + (dir / "letter.pdf").string(), "file://" + (dir / "letter.html").string()},
      dir, "letter.pdf");
}

TEST(CheckCleanProducers, OrdinaryLettersStaySafeToSend) {
  ScratchDir dir;
  ASSERT_FALSE(dir.path.empty());
  struct Made {
    const char* producer;
    std::string pdf;
    // A review this file gets for something other than its page text.
    std::string_view review = {};
  };
  std::vector<Made> made;
  made.push_back({"Ghostscript", producer_gs_letter()});
  made.push_back({"Ghostscript, small bold faces", gs_bold_letter()});
  for (const auto& [name, args] : std::vector<std::pair<const char*, std::vector<std::string>>>{
           {"qpdf, linearized with object streams", {"--linearize", "--object-streams=generate"}},
           {"qpdf, as QDF", {"--qdf"}},
           {"qpdf, streams uncompressed", {"--stream-data=uncompress"}}}) {
    auto converted = testing::qpdf_convert(testing::pdf_bytes(producer_gs_letter()), args);
    ASSERT_TRUE(converted.ok()) << converted.error();
    made.push_back({name, *converted});
  }
  auto own_dir = [&](const char* name) {
    const std::filesystem::path own = dir.path / name;
    std::filesystem::create_directories(own);
    return own;
  };
  for (const auto& [name, make] : std::vector<std::pair<const char*, std::string (*)(const std::filesystem::path&)>>{
           {"ReportLab", reportlab_letter},
           {"pdfTeX", pdftex_letter},
           {"pdfTeX, small capitals", pdftex_small_capitals},
           {"pdfTeX, a landscape page with turned words", pdftex_turned},
           {"pdfTeX, T1 fonts drawn as bitmaps", pdftex_t1_letter}}) {
    made.push_back({name, make(own_dir(name))});
  }
  // The bitmap fonts are what this row is for: with cm-super installed
  // pdfTeX would draw Type 1 fonts instead.
  ASSERT_NE(made.back().pdf.find("/Type3"), std::string::npos) << "pdfTeX drew no bitmap font";
  made.push_back({"Chromium", chromium_letter(own_dir("Chromium"))});
  LibreOfficeFiles office = libreoffice_files(own_dir("LibreOffice"));
  made.push_back({"LibreOffice", std::move(office.letter)});
  made.push_back({"LibreOffice, landscape", std::move(office.landscape)});
  made.push_back({"LibreOffice, a heading that is its bookmark", std::move(office.heading_bookmark)});
  made.push_back({"LibreOffice, a heading with hidden words in its bookmark", std::move(office.hidden_words_bookmark),
                  "The file has bookmark titles, form-field tooltips, tag titles or link descriptions on page 1."});
  DvipsNote note = dvips_note(own_dir("dvips"));
  made.push_back({"latex, dvips and ps2pdf, with fractions", std::move(note.pdf)});
  made.push_back({"the same note scanned", std::move(note.scan), "Page content is an image only on page 1"});
  // LibreOffice describes its link (/Contents) by the words drawn under it,
  // which a person sees on the page.
  for (const Made& m : made) {
    SCOPED_TRACE(m.producer);
    ASSERT_FALSE(m.pdf.empty());
    const PdfCheckOutcome out = outcome_of(m.pdf, context());
    EXPECT_EQ(out.state, m.review.empty() ? CheckState::SafeToSend : CheckState::NeedsReview) << view_text(out.view);
    EXPECT_FALSE(out.blocking) << view_text(out.view);
    // Every line the view has for a review is the expected one, and a
    // review has one.
    for (const ResultNote& note : out.view.review) EXPECT_TRUE(note.text.starts_with(m.review)) << note.text;
    EXPECT_EQ(out.view.review.empty(), m.review.empty()) << view_text(out.view);
  }
}

}  // namespace
}  // namespace veskar
