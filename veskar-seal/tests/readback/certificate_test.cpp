// One-page certificates as a reader sees them: pdftotext's words and boxes,
// qpdf --check, and the content stream decoded again. Quoted text stays one
// string on its own line, every line stays on the page, and only the
// verified verdict is printed.
#include "veskar/certificate/certificate.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "certificate_reading.hpp"
#include "veskar/pdf/document.hpp"

namespace veskar {
namespace {

using certificate_testing::drawn_lines;
using certificate_testing::DrawnLine;
using certificate_testing::expect_readable_page;
using certificate_testing::reader_lines;

// A complete result with no problems, notes or reasons; each test changes just the fields it is
// about.
CheckResultView sample_view() {
  const FileFacts facts{"2026-12-14T10:00:00.000Z", "1.4.0", std::string(64, 'a'), 2048};
  CheckResultView view = new_check_result_view(facts, CheckState::SafeToSend, false, "No problems were found.");
  view.pages_total = 3;
  view.pages_read = 3;
  return view;
}

// Passes the view's own state and blocking flag as the verified verdict, so the two agree by
// construction. A mismatch has to be tested by calling build_check_certificate directly.
std::string issue(const CheckResultView& view, std::string_view name) {
  auto pdf = build_check_certificate(view, view.blocking, view.state, name, std::string(64, 'b'), "ab:cd:ef");
  EXPECT_TRUE(pdf.ok()) << pdf.error();
  return pdf.ok() ? pdf.value() : std::string();
}

bool has_text(const std::vector<DrawnLine>& lines, std::string_view text) {
  return std::any_of(lines.begin(), lines.end(), [&](const DrawnLine& l) { return l.text == text; });
}

TEST(Certificate, QuotedNamesReadExactlyAndDrawNothingElse) {
  struct Case {
    std::string name;
    std::string reads;
  };
  // Written unescaped, the first name would close its string and draw a second one at size 40.
  // Characters outside ASCII become one "?" each, and an empty name leaves "Name:" without a
  // trailing space.
  const std::vector<Case> cases = {
      {"x) Tj ET BT /F2 40 Tf 72 400 Td (SAFE TO SEND", "Name: x) Tj ET BT /F2 40 Tf 72 400 Td (SAFE TO SEND"},
      {"a\\b(c", "Name: a\\b(c"},
      {"O'Brien `q`.pdf", "Name: O'Brien `q`.pdf"},
      {"M\u00fcller \u2013 x.pdf", "Name: M?ller ? x.pdf"},
      {"", "Name:"},
  };
  // The line count for a harmless name is the yardstick: a name that broke out of its string would
  // add text objects.
  const std::vector<DrawnLine> plain = drawn_lines(issue(sample_view(), "plain.pdf"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string pdf = issue(sample_view(), c.name);
    expect_readable_page(pdf);
    const std::vector<DrawnLine> lines = drawn_lines(pdf);
    // The same lines as any other name, one text object each, none larger
    // than the title.
    ASSERT_EQ(lines.size(), plain.size());
    EXPECT_TRUE(has_text(lines, c.reads));
    for (const DrawnLine& l : lines) EXPECT_LE(l.size, 20.0);
    const std::vector<std::string> read = reader_lines(pdf);
    EXPECT_NE(std::find(read.begin(), read.end(), c.reads), read.end());
    // Counts whole lines equal to the phrase. The name's own line contains it but is longer, so it
    // does not count.
    EXPECT_EQ(std::count(read.begin(), read.end(), "SAFE TO SEND"), 0);
  }
}

TEST(Certificate, WideLinesBreakAndTheFooterIsCut) {
  CheckResultView view = sample_view();
  // 120 digits without a space have no place to break between words, so the line must be split
  // inside the run.
  view.sha256 = std::string(120, '7');
  view.veskar_version = std::string(300, '9');
  const std::string pdf = issue(view, "n.pdf");
  expect_readable_page(pdf);
  const std::vector<DrawnLine> lines = drawn_lines(pdf);
  std::vector<DrawnLine> digits;
  for (const DrawnLine& l : lines) {
    // An empty text also has no character other than "7", hence the separate test for it.
    if (!l.text.empty() && l.text.find_first_not_of('7') == std::string::npos) digits.push_back(l);
  }
  ASSERT_EQ(digits.size(), 2u);
  // The two parts add up to 120, so no digit was lost or repeated at the break.
  EXPECT_EQ(digits[0].text.size() + digits[1].text.size(), 120u);
  EXPECT_FLOAT_EQ(digits[0].y - digits[1].y, 12.0f);  // size 9 + 3
  const DrawnLine& footer = lines.back();
  EXPECT_EQ(footer.y, 72.0f);
  EXPECT_EQ(footer.text.substr(0, 19), "Produced by Veskar ");
  EXPECT_EQ(footer.text.substr(footer.text.size() - 3), "...");
}

TEST(Certificate, AFullPageStopsAtTheMarginAndEndsWithTheOverflowLine) {
  CheckResultView view = sample_view();
  view.state = CheckState::NeedsReview;
  view.blocking = true;
  // Sixty problems are more than the page holds: the first must be printed and the last must not.
  for (int i = 0; i < 60; ++i)
    view.problems.push_back({"Problem number " + std::to_string(i), std::vector<uint64_t>{2, 5}, {}});
  view.information.push_back({"Seen after the page filled", {}, {}});
  const std::string pdf = issue(view, "full.pdf");
  expect_readable_page(pdf);
  const std::vector<DrawnLine> lines = drawn_lines(pdf);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_TRUE(has_text(lines, "Result: Needs Review - problems found"));
  EXPECT_TRUE(has_text(lines, "- Problem number 0 (page 2, 5)"));
  EXPECT_FALSE(has_text(lines, "- Problem number 59 (page 2, 5)"));
  const DrawnLine& overflow = lines[lines.size() - 2];
  EXPECT_EQ(overflow.text, "More lines than fit here: the sealed check report lists them all.");
  // The overflow line and the footer have fixed places, 104 and 72, below the body's limit of 108,
  // so a full body cannot run into them.
  EXPECT_EQ(overflow.y, 104.0f);
  EXPECT_TRUE(overflow.bold);
  EXPECT_EQ(lines.back().y, 72.0f);
  for (size_t i = 0; i + 2 < lines.size(); ++i) EXPECT_GE(lines[i].y, 108.0f) << lines[i].text;
  // Every word pdftotext finds stays between the margins and above the page's foot.
  for (const DrawnLine& l : lines) EXPECT_LE(l.x, 72.0f);
  certificate_testing::expect_words_within_margins(pdf);
}

TEST(Certificate, CursorRules) {
  // An empty text still moves the cursor down by its lead.
  CertificateCursor cursor;
  // The cursor starts at 720, and 720 - 16 = 704. The block still emits its five operators, with
  // an empty string in the Tj at index 3.
  add_text_block(cursor, false, "", 10, 16);
  EXPECT_EQ(cursor.y, 704.0f);
  ASSERT_EQ(cursor.ops.size(), 5u);
  EXPECT_EQ(cursor.ops[3].operands.at(0).as_string()->bytes, "");

  // After a block is cut short, a later one whose first line fits is written.
  cursor.y = 125;
  // 125 - 22 = 103 is below the limit of 108, so nothing is drawn, the cursor stays where it was
  // and full is set.
  add_text_block(cursor, true, "Heading", 11, 22);
  EXPECT_TRUE(cursor.full);
  EXPECT_EQ(cursor.y, 125.0f);
  // 125 - 13 = 112 still fits. The full flag records that something was left out; it does not stop
  // later, smaller blocks.
  add_text_block(cursor, false, "- first note that fits", 9, 13);
  EXPECT_EQ(cursor.y, 112.0f);
  // 112 - 13 = 99 does not fit, so the position is unchanged.
  add_text_block(cursor, false, "- a note that does not", 9, 13);
  EXPECT_EQ(cursor.y, 112.0f);
  // Five operators each for the empty text and the first note; the two blocks that did not fit
  // added none.
  EXPECT_EQ(cursor.ops.size(), 10u);
}

TEST(Certificate, TextHelpers) {
  // Empty or blank text gives one empty line, not zero lines, so it still takes up its place on
  // the page.
  EXPECT_EQ(wrap_words("", 10), std::vector<std::string>{""});
  EXPECT_EQ(wrap_words(" \u3000\t", 10), std::vector<std::string>{""});
  // Runs of white space, the no-break space included, count as one break, and "aa bb" fits because
  // it is exactly 5 wide.
  EXPECT_EQ(wrap_words("aa bb\u00a0cc  dd", 5), (std::vector<std::string>{"aa bb", "cc dd"}));
  // A word wider than the limit is kept whole on its own line.
  EXPECT_EQ(wrap_words("x 0123456789abc y", 5), (std::vector<std::string>{"x", "0123456789abc", "y"}));
  // Widths count bytes: "é" is two.
  EXPECT_EQ(wrap_words("\u00e9\u00e9 a", 6), (std::vector<std::string>{"\u00e9\u00e9 a"}));
  // Three letters of two bytes, a space and "a" make 8, over the limit of 6; with two such letters
  // the sum is exactly 6.
  EXPECT_EQ(wrap_words("\u00e9\u00e9\u00e9 a", 6), (std::vector<std::string>{"\u00e9\u00e9\u00e9", "a"}));
  EXPECT_EQ(replace_char("a\u2013b\u2013", U'\u2013', "-"), "a-b-");
  EXPECT_EQ(page_suffix({"t", std::vector<uint64_t>{2, 5}, {}}), " (page 2, 5)");
  // An empty page list and a missing one both give no suffix.
  EXPECT_EQ(page_suffix({"t", std::vector<uint64_t>{}, {}}), "");
  EXPECT_EQ(page_suffix({"t", std::nullopt, {}}), "");
  EXPECT_EQ(certificate_ascii("a\tb\x7f\xff\xc3(\u00e9\U0001F600~"),
            "a?b??"
            "?(??~");
  EXPECT_EQ(verdict_text(CheckState::SafeToSend, false), "Safe to Send");
  // The blocking flag separates the two Needs Review texts.
  EXPECT_EQ(verdict_text(CheckState::NeedsReview, true), "Needs Review - problems found");
  EXPECT_EQ(verdict_text(CheckState::NeedsReview, false), "Needs Review");
  EXPECT_EQ(verdict_text(CheckState::CannotVerify, false), "Cannot Verify");
}

TEST(Certificate, RecognisedTextNotesAndSections) {
  CheckResultView view = sample_view();
  // The en dash in this note is printed as a hyphen, whereas the one in a quoted name above
  // becomes "?".
  view.ocr_layer.push_back({"Pages 1\u20133 carry recognised text", {}, {}});
  view.reasons.push_back({"Because", {}, {}});
  const std::vector<DrawnLine> lines = drawn_lines(issue(view, "o.pdf"));
  EXPECT_TRUE(has_text(lines, "Pages 1-3 carry recognised text"));
  const auto why = std::find_if(lines.begin(), lines.end(), [](const DrawnLine& l) { return l.text == "Why"; });
  ASSERT_NE(why, lines.end());
  EXPECT_TRUE(why->bold);
  EXPECT_EQ((why + 1)->text, "- Because");
  const auto checked =
      std::find_if(lines.begin(), lines.end(), [](const DrawnLine& l) { return l.text == "Could not be checked"; });
  EXPECT_GT(checked, why);
}

TEST(Certificate, OnlyTheVerifiedVerdictIsPrinted) {
  CheckResultView view = sample_view();
  view.state = CheckState::NeedsReview;
  view.blocking = true;
  EXPECT_TRUE(has_text(drawn_lines(issue(view, "r.pdf")), "Result: Needs Review - problems found"));
  struct Stated {
    CheckState state;
    bool blocking;
  };
  // Against a view of Needs Review with blocking set, the pairs differ in both values, in the flag
  // alone and in the state alone, so ignoring either value would let one of them through.
  for (const Stated s : {Stated{CheckState::SafeToSend, false}, Stated{CheckState::NeedsReview, false},
                         Stated{CheckState::CannotVerify, true}}) {
    auto refused = build_check_certificate(view, s.blocking, s.state, "r.pdf", "d", "f");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "refusing to issue: the result to print does not state the verified verdict");
  }
}

TEST(Certificate, PageLayout) {
  const std::string pdf = issue(sample_view(), "p.pdf");
  auto doc = Document::load(pdf);
  ASSERT_TRUE(doc.ok()) << doc.error().text();
  EXPECT_EQ(doc->version(), "1.5");
  // Object numbers are fixed by the writer: 1 is the page tree, 2 and 3 the fonts, 5 the content,
  // 6 the page and 7 the catalog. Renumbering them means changing this test.
  EXPECT_EQ(doc->trailer().get("Root")->as_reference(), (ObjectId{7, 0}));
  const Dictionary* pages = doc->get_dict({1, 0}).value();
  EXPECT_EQ(pages->get("Count")->as_integer(), 1);
  for (const auto& [id, base] : std::map<uint32_t, std::string>{{2, "Helvetica"}, {3, "Helvetica-Bold"}}) {
    const Dictionary* font = doc->get_dict({id, 0}).value();
    EXPECT_EQ(font->name_of("BaseFont"), base);
    EXPECT_EQ(font->name_of("Encoding"), "WinAnsiEncoding");
  }
  const Dictionary* page = doc->get_dict({6, 0}).value();
  EXPECT_EQ(page->get("Contents")->as_reference(), (ObjectId{5, 0}));
  // The stream must stay uncompressed, because drawn_lines decodes its bytes as they are stored.
  EXPECT_FALSE(doc->find({5, 0})->as_stream()->dict.has("Filter"));
}

TEST(Certificate, ContentThatCannotBeEncodedIsRefused) {
  // An operator with a space inside would read back as two tokens, so the encoder has to refuse
  // it, and the error must reach the caller with its prefix.
  auto refused = write_certificate_pdf({ContentOp{"T j", {}}});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().rfind("encode content: ", 0), 0u) << refused.error();
}

}  // namespace
}  // namespace veskar
