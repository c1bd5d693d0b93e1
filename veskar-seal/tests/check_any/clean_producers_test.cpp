// Ordinary documents from real producers keep "Safe to Send": a letter with
// a logo, a grey box behind a heading, coloured text, a shaded table row and
// a link, as Ghostscript, ReportLab, pdfTeX, LibreOffice and Chromium write
// it, and the Ghostscript letter as qpdf rewrites it. Text counts as visible
// only when the Check proves it; these prove it, line by line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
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

std::string pdftex_letter(const std::filesystem::path& dir) {
  std::ofstream(dir / "letter.tex")
      << "\\documentclass[11pt]{article}\n"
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
         "\\end{document}\n";
  return produce({"pdflatex", "-interaction=nonstopmode", "-halt-on-error", "letter.tex"}, dir, "letter.pdf");
}

// pdftex_small_capitals: a pdfTeX letter whose fonts give their glyphs'
// text by name: small capitals, accents, ligatures and dotless letters,
// each extracted as the letter it draws.
std::string pdftex_small_capitals(const std::filesystem::path& dir) {
  std::ofstream(dir / "letter.tex")
      << "\\input glyphtounicode \\pdfgentounicode=1\n"
         "\\documentclass[11pt]{article}\n"
         "\\pagestyle{empty}\\setlength{\\parindent}{0pt}\n"
         "\\begin{document}\n"
         "\\textsc{Harbour Office} --- \\textsc{Dear Ms Ros\\'e}, thank you for your letter of the fifth.\\par\n"
         "The ledger for 2019 lists 1200.00 in the \\textsc{Mooring} account.\\par\n"
         "Na\\\"ive caf\\'e \\i\\j\\ \\ss\\ \\AE sop \\oe uvre --- efficient offices, \\textit{fifty}.\\par\n"
         "\\end{document}\n";
  return produce({"pdflatex", "-interaction=nonstopmode", "-halt-on-error", "letter.tex"}, dir, "letter.pdf");
}

std::string libreoffice_letter(const std::filesystem::path& dir) {
  std::ofstream(dir / "letter.fodt")
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<office:document xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
         "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" "
         "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
         "xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\" "
         "xmlns:xlink=\"http://www.w3.org/1999/xlink\" office:version=\"1.2\" "
         "office:mimetype=\"application/vnd.oasis.opendocument.text\">\n"
         "<office:automatic-styles>"
         "<style:style style:name=\"Head\" style:family=\"paragraph\"><style:paragraph-properties "
         "fo:background-color=\"#d9d9d9\"/><style:text-properties fo:font-size=\"16pt\" fo:font-weight=\"bold\"/>"
         "</style:style>"
         "<style:style style:name=\"Navy\" style:family=\"text\"><style:text-properties fo:color=\"#000080\"/>"
         "</style:style>"
         "<style:style style:name=\"Red\" style:family=\"text\"><style:text-properties fo:color=\"#990000\"/>"
         "</style:style>"
         "<style:style style:name=\"Row\" style:family=\"paragraph\"><style:paragraph-properties "
         "fo:background-color=\"#e6e6e6\"/></style:style>"
         "</office:automatic-styles>\n"
         "<office:body><office:text>"
         "<text:p text:style-name=\"Head\">Harbour Office</text:p>"
         "<text:p><text:span text:style-name=\"Navy\">Dear Ms Roe, thank you for your letter about the harbour "
         "ledger.</text:span></text:p>"
         "<text:p><text:span text:style-name=\"Red\">The balance is due on the first of the month.</text:span>"
         "</text:p>"
         "<text:p text:style-name=\"Row\">Account Opened Balance</text:p>"
         "<text:p>Mooring 2019 1200.00</text:p>"
         "<text:p><text:a xlink:type=\"simple\" xlink:href=\"https://example.org/harbour\">example.org/harbour"
         "</text:a></text:p>"
         "</office:text></office:body></office:document>\n";
  const std::string profile = "-env:UserInstallation=file://" + (dir / "profile").string();
  return produce({"soffice", profile, "--headless", "--convert-to", "pdf", "--outdir", dir.string(), "letter.fodt"},
                 dir, "letter.pdf");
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
  for (const auto& [name, args] : std::vector<std::pair<const char*, std::vector<std::string>>>{
           {"qpdf, linearized with object streams", {"--linearize", "--object-streams=generate"}},
           {"qpdf, as QDF", {"--qdf"}},
           {"qpdf, streams uncompressed", {"--stream-data=uncompress"}}}) {
    auto converted = testing::qpdf_convert(testing::pdf_bytes(producer_gs_letter()), args);
    ASSERT_TRUE(converted.ok()) << converted.error();
    made.push_back({name, *converted});
  }
  for (const auto& [name, make] : std::vector<std::pair<const char*, std::string (*)(const std::filesystem::path&)>>{
           {"ReportLab", reportlab_letter},
           {"pdfTeX", pdftex_letter},
           {"pdfTeX, small capitals", pdftex_small_capitals},
           {"LibreOffice", libreoffice_letter},
           {"Chromium", chromium_letter}}) {
    const std::filesystem::path own = dir.path / name;
    std::filesystem::create_directories(own);
    made.push_back({name, make(own)});
  }
  // LibreOffice describes its link (/Contents) by the words drawn under it,
  // which a person sees on the page.
  for (const Made& m : made) {
    SCOPED_TRACE(m.producer);
    ASSERT_FALSE(m.pdf.empty());
    const PdfCheckOutcome out = outcome_of(m.pdf, context());
    EXPECT_EQ(out.state, m.review.empty() ? CheckState::SafeToSend : CheckState::NeedsReview) << view_text(out.view);
    EXPECT_FALSE(out.blocking) << view_text(out.view);
    // Every line the view has for a review is the expected one.
    for (const ResultNote& note : out.view.review) EXPECT_TRUE(note.text.starts_with(m.review)) << note.text;
  }
}

}  // namespace
}  // namespace veskar
