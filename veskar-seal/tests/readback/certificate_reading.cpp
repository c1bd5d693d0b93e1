/*
 * Reads a certificate back in two independent ways. drawn_lines follows the content stream from
 * page_content through decode_content, so it sees strings, fonts and positions as they were
 * written; reader_lines and the expect functions go through pdftotext and qpdf, so they see what
 * other software makes of the file. Problems are recorded as gtest failures in the running test,
 * and functions with a result then return what they have, possibly nothing.
 */
#include "certificate_reading.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "checkers.hpp"
#include "veskar/pdf/content_ops.hpp"
#include "veskar/pdf/document.hpp"

namespace veskar::certificate_testing {
namespace {

// Insists on one page with one content stream, since the callers treat the stream as the whole
// page. Nothing is decompressed here, which suits a stream without a Filter.
std::string page_content(std::string_view pdf) {
  auto doc = Document::load(pdf);
  if (!doc.ok()) {
    ADD_FAILURE() << doc.error().text();
    return "";
  }
  auto pages = doc->page_ids();
  if (!pages.ok() || pages->size() != 1) {
    ADD_FAILURE() << "not one page";
    return "";
  }
  auto contents = doc->page_contents(pages->front());
  if (!contents.ok() || contents->size() != 1) {
    ADD_FAILURE() << "not one content stream";
    return "";
  }
  return doc->find(contents->front())->as_stream()->data;
}

}  // namespace

std::vector<DrawnLine> drawn_lines(std::string_view pdf) {
  std::vector<DrawnLine> lines;
  auto ops = decode_content(page_content(pdf));
  if (!ops.ok()) {
    ADD_FAILURE() << ops.error().text();
    return lines;
  }
  const std::vector<ContentOp>& o = ops.value();
  // Leftover operations would otherwise go unseen: with 12, the loop reads two groups of five and
  // stops before the last two.
  if (o.size() % 5 != 0) ADD_FAILURE() << "operations are not whole text objects";
  for (size_t i = 0; i + 5 <= o.size(); i += 5) {
    // Checks operand counts and the string's type before the code below indexes and dereferences
    // them, so this test has to stay first.
    const bool shaped = o[i].op == "BT" && o[i].operands.empty() && o[i + 1].op == "Tf" &&
                        o[i + 1].operands.size() == 2 && o[i + 2].op == "Td" && o[i + 2].operands.size() == 2 &&
                        o[i + 3].op == "Tj" && o[i + 3].operands.size() == 1 && o[i + 3].operands[0].as_string() &&
                        o[i + 4].op == "ET" && o[i + 4].operands.empty();
    if (!shaped) {
      ADD_FAILURE() << "text object " << i / 5 << " is not BT Tf Td Tj ET";
      return lines;
    }
    DrawnLine line;
    line.text = o[i + 3].operands[0].as_string()->bytes;
    const std::string* font = o[i + 1].operands[0].as_name();
    line.bold = font && *font == "F2";
    if (!font || (*font != "F1" && *font != "F2")) ADD_FAILURE() << "unknown font";
    // An operand that is not a number reads as 0 and is not reported here.
    line.size = static_cast<float>(o[i + 1].operands[1].as_number().value_or(0));
    line.x = static_cast<float>(o[i + 2].operands[0].as_number().value_or(0));
    line.y = static_cast<float>(o[i + 2].operands[1].as_number().value_or(0));
    lines.push_back(std::move(line));
  }
  return lines;
}

std::vector<std::string> texts_of(const std::vector<DrawnLine>& lines) {
  std::vector<std::string> out;
  for (const DrawnLine& l : lines) out.push_back(l.text);
  return out;
}

std::vector<std::string> reader_lines(std::string_view pdf) {
  auto pages = testing::pdftotext_words(testing::pdf_bytes(pdf));
  if (!pages.ok() || pages->size() != 1) {
    ADD_FAILURE() << (pages.ok() ? "not one page" : pages.error());
    return {};
  }
  // Words of one line share their baseline, so their boxes' bottoms agree.
  std::map<long, std::string> by_line;
  for (const testing::TextWord& w : pages->front().words) {
    // Keys are tenths of a point, so bottoms of 88.01 and 88.04 both give 880 and share a line.
    // The map sorts ascending and y grows downwards, which yields the lines from top to bottom.
    std::string& line = by_line[std::lround(w.box.y1 * 10)];
    if (!line.empty()) line += ' ';
    line += w.text;
  }
  std::vector<std::string> out;
  for (auto& [key, line] : by_line) out.push_back(std::move(line));
  return out;
}

void expect_readable_page(std::string_view pdf) {
  auto checked = testing::qpdf_check(testing::pdf_bytes(pdf));
  ASSERT_TRUE(checked.ok()) << checked.error();
  EXPECT_TRUE(checked->clean()) << checked->output;
  auto pages = testing::pdftotext_words(testing::pdf_bytes(pdf));
  ASSERT_TRUE(pages.ok()) << pages.error();
  EXPECT_EQ(pages->size(), 1u);
}

void expect_words_within_margins(std::string_view pdf) {
  auto pages = testing::pdftotext_words(testing::pdf_bytes(pdf));
  ASSERT_TRUE(pages.ok()) << pages.error();
  ASSERT_EQ(pages->size(), 1u);
  ASSERT_FALSE(pages->front().words.empty());
  for (const testing::TextWord& w : pages->front().words) {
    // Allows a hundredth of a point for rounding in the reported boxes.
    EXPECT_GE(w.box.x0, 72.0 - 0.01) << w.text;
    EXPECT_LE(w.box.x1, 540.0 + 0.01) << w.text;
    // Boxes are measured from the top of a 792-point page, so a word may end at 732 at most. A
    // footer with its baseline at 72 from the foot, or 720 from the top, keeps 12 points for
    // descenders.
    EXPECT_LE(w.box.y1, 792.0 - 60) << w.text;
  }
}

}  // namespace veskar::certificate_testing
