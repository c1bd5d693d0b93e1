// The one table of how a reader compares text, which the interface's
// folding is held to as well (ui/src/find/fold.test.ts): the fold itself,
// and the survivor search reading pages of lines under it.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "veskar/base/json.hpp"
#include "veskar/detect/reader_fold.hpp"
#include "veskar/evidence/reading_order_survivors.hpp"

namespace veskar {
namespace {

const Json& folded_text_cases() {
  static const Json cases = [] {
    std::ifstream in(VESKAR_FOLDED_TEXT_CASES);
    std::stringstream text;
    text << in.rdbuf();
    return Json::parse(text.str());
  }();
  return cases;
}

std::vector<std::vector<std::string>> pages_of(const Json& row) {
  std::vector<std::vector<std::string>> pages;
  for (const Json& page : row.at("pages")) pages.push_back(page.get<std::vector<std::string>>());
  return pages;
}

// read_regions: for each marked text, whether the search still reads it (a
// short mark read as a word counts: it is not proven gone).
std::vector<bool> read_regions(const Json& row, const std::vector<std::string>& marked) {
  const std::vector<std::optional<ReadingSurvivor>> found = find_text_survivors(pages_of(row), marked);
  std::vector<bool> read;
  for (const auto& survivor : found) read.push_back(survivor.has_value());
  return read;
}

TEST(FoldedTextTable, FoldsAsAReaderCompares) {
  const Json& rows = folded_text_cases().at("fold");
  ASSERT_GT(rows.size(), 10u);
  for (const Json& row : rows) {
    SCOPED_TRACE(row.at("case").get<std::string>());
    EXPECT_EQ(folded_for_reading(row.at("text").get<std::string>()), row.at("folded").get<std::string>());
  }
}

TEST(FoldedTextTable, ReadsWhatIsLeftAsAReaderDoes) {
  const Json& rows = folded_text_cases().at("reads");
  ASSERT_GT(rows.size(), 10u);
  for (const Json& row : rows) {
    SCOPED_TRACE(row.at("case").get<std::string>());
    EXPECT_EQ(read_regions(row, {row.at("marked").get<std::string>()}), std::vector<bool>{row.at("read").get<bool>()});
  }
}

TEST(FoldedTextTable, ReadsAWordMarkedInTwoHalvesWhole) {
  for (const Json& row : folded_text_cases().at("regions")) {
    SCOPED_TRACE(row.at("case").get<std::string>());
    EXPECT_EQ(read_regions(row, row.at("marked").get<std::vector<std::string>>()),
              row.at("read").get<std::vector<bool>>());
  }
}

// A short mark read as a word is said too short to prove gone, never a
// survivor; read nowhere, it is nothing.
TEST(FoldedTextTable, AShortMarkReadAsAWordIsTooShortToProveGone) {
  const std::vector<std::vector<std::string>> pages = {{"Mr Ng and Mr Nguyen"}, {"signed by NG"}};
  const std::vector<std::string> marked = {"Ng", "Xu"};
  EXPECT_EQ(find_text_survivors(pages, marked),
            (std::vector<std::optional<ReadingSurvivor>>{
                ReadingSurvivor{std::string(kReadingTooShortSentence), {0, 1}, true}, std::nullopt}));
}

// Where each folded character came from: the start of the character (and
// of the marks composed with it) in the text.
TEST(ReaderFold, SaysWhereEachFoldedCharacterCameFrom) {
  const std::string text =
      "A\xC2\xAD"
      "e\xCC\x81 \xEF\xAC\x81";  // A, soft hyphen, e + acute, space, fi ligature
  std::u32string folded;
  std::vector<size_t> from;
  fold_for_reading(text, [&](char32_t c, size_t at) {
    folded.push_back(c);
    from.push_back(at);
  });
  EXPECT_EQ(folded, U"a\u00E9 fi");
  EXPECT_EQ(from, (std::vector<size_t>{0, 3, 6, 7, 7}));
  EXPECT_EQ(folded_for_reading("Smith", FoldCase::keep), "Smith");
  EXPECT_EQ(folded_for_reading("\xEF\xBC\xAB\xE2\x80\x99", FoldCase::keep), "K'");
}

}  // namespace
}  // namespace veskar
