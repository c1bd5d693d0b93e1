// Replacement text (/ActualText) through a redaction: it stays on words no
// region touched, so they still copy and search as their producer wrote
// them, and goes where a region took one of its glyphs, where it spells
// the removed text, and where it cannot be tied to the content it stands
// for. pdftotext, which reads replacement text in place of the glyphs, is
// the judge.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "e2e_fixtures.hpp"
#include "fixture_pdf.hpp"
#include "run_tool.hpp"

namespace veskar::testing {
namespace {

// The line every case draws at the same place, with the marked word.
constexpr const char* kMarkedLine = "BT /F1 12 Tf 72 700 Td (Public Secretword) Tj ET\n";

TEST(ReplacementText, KeptOnlyOnWordsNoRegionTouched) {
  const std::optional<RegionSpec> region = word_region(one_page_with_content(kMarkedLine), 0, "Secretword");
  ASSERT_TRUE(region);
  const std::string untouched =
      "/Span << /ActualText (Harbour Ledger) >> BDC BT /F1 12 Tf 72 600 Td (HARBOUR LEDGER) Tj ET EMC\n";
  struct Case {
    const char* name;
    std::string content;
    std::string properties;
    const char* replacement;  // the replacement text the case is about
    bool kept;
  };
  const std::vector<Case> cases = {
      {"a span no region touches", kMarkedLine + untouched, "", "Harbour Ledger", true},
      {"a span whose glyph a region takes",
       "/Span << /ActualText (Public Sekret) >> BDC " + std::string(kMarkedLine) + "EMC\n" + untouched, "",
       "Public Sekret", false},
      {"a property list two spans share",
       kMarkedLine + std::string("/Span /MC0 BDC BT /F1 12 Tf 72 600 Td (Quay) Tj ET EMC\n"
                                 "/Span /MC0 BDC BT /F1 12 Tf 72 500 Td (Berth) Tj ET EMC\n"),
       "/Properties << /MC0 << /ActualText (Shared words) >> >>", "Shared words", false},
      {"an untouched span that spells the marked word",
       kMarkedLine + std::string("/Span << /ActualText (Secretword) >> BDC BT /F1 12 Tf 72 600 Td (Quay) Tj ET EMC\n"),
       "", "Secretword", false},
      {"spans that do not balance",
       kMarkedLine + std::string("/Span << /ActualText (Loose words) >> BDC BT /F1 12 Tf 72 600 Td (Quay) Tj ET\n"), "",
       "Loose words", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto outcome = redact(one_page_with_content(c.content, c.properties), {*region});
    ASSERT_TRUE(outcome.ok()) << engine_error_text(outcome.error());
    EXPECT_TRUE(outcome->all_passed) << warnings_of(*outcome);
    for (const RegionRecord& r : outcome->entries) EXPECT_EQ(r.failure, std::nullopt) << *r.failure;
    const std::string output = text_of(outcome->output);
    EXPECT_EQ(decoded_streams(output).find(c.replacement) != std::string::npos, c.kept);
    auto text = pdftotext_text(pdf_bytes(output));
    ASSERT_TRUE(text.ok()) << text.error();
    EXPECT_EQ(text->find("Secretword"), std::string::npos) << *text;
    EXPECT_NE(text->find("Public"), std::string::npos) << *text;
    EXPECT_EQ(text->find(c.replacement) != std::string::npos, c.kept) << *text;
    wipe_removed_texts(outcome->removed_texts);
  }
}

// chromium_small_caps prints a page whose middle words are set in small
// capitals, which the browser writes as capital glyphs, each with the
// letter it stands for as replacement text.
std::string chromium_small_caps() {
  std::string pattern = (std::filesystem::temp_directory_path() / "veskar-caps-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "no scratch directory";
    return {};
  }
  const std::filesystem::path dir = pattern;
  std::ofstream(dir / "caps.html")
      << "<!doctype html><html><head><meta charset=\"utf-8\"></head><body style=\"font: 14pt serif\">\n"
         "<p>Report on <span style=\"font-variant: small-caps\">Harbour Ledger</span> for Walrus today.</p>\n"
         "</body></html>\n";
  ToolOptions options;
  options.cwd = dir.string();
  const std::vector<std::string> argv = {"/usr/bin/chromium",
                                         "--headless",
                                         "--no-sandbox",
                                         "--disable-gpu",
                                         "--no-first-run",
                                         "--disable-background-networking",
                                         "--disable-component-update",
                                         "--disable-sync",
                                         "--proxy-server=http://127.0.0.1:9",
                                         "--no-pdf-header-footer",
                                         "--user-data-dir=" + (dir / "profile").string(),
                                         "--print-to-pdf=" + (dir / "caps.pdf").string(),
                                         "file://" + (dir / "caps.html").string()};
  auto run = run_tool(argv, options);
  EXPECT_TRUE(run.ok() && run->exit_code == 0) << (run.ok() ? describe_run(argv[0], *run) : run.error());
  std::ifstream in(dir / "caps.pdf", std::ios::binary);
  std::string pdf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return pdf;
}

TEST(ReplacementText, ChromiumSmallCapitalsStayAsWrittenBesideARedaction) {
  const std::string input = chromium_small_caps();
  ASSERT_FALSE(input.empty());
  ASSERT_NE(decoded_streams(input).find("/ActualText"), std::string::npos) << "the browser wrote no replacement text";
  const std::optional<RegionSpec> region = word_region(input, 0, "Walrus");
  ASSERT_TRUE(region);
  auto outcome = redact(input, {*region});
  ASSERT_TRUE(outcome.ok()) << engine_error_text(outcome.error());
  for (const RegionRecord& r : outcome->entries) EXPECT_EQ(r.failure, std::nullopt) << *r.failure;
  auto text = pdftotext_text(pdf_bytes(text_of(outcome->output)));
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(text->find("Walrus"), std::string::npos) << *text;
  EXPECT_NE(text->find("Report on Harbour Ledger for"), std::string::npos) << *text;
  wipe_removed_texts(outcome->removed_texts);
}

}  // namespace
}  // namespace veskar::testing
