// The compact removed-text list: records come back as they went in, and the
// answers it keeps instead of the boxes are the ones the boxes give.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "veskar/content/removed_text.hpp"

namespace veskar {
namespace {

RemovedText removed_at(std::string code, std::optional<std::string> text, uint32_t stream, uint64_t op, Rect box,
                       size_t region) {
  return RemovedText{std::move(code), std::move(text), InContent{stream, op, box}, region};
}

void expect_records(const RemovedTexts& list, const std::vector<RemovedText>& want) {
  ASSERT_EQ(list.size(), want.size());
  size_t k = 0;
  for (const RemovedTextView got : list) {
    SCOPED_TRACE(k);
    EXPECT_EQ(got.code, want[k].code);
    EXPECT_EQ(got.text.has_value(), want[k].text.has_value());
    if (got.text && want[k].text) {
      EXPECT_EQ(*got.text, *want[k].text);
    }
    EXPECT_EQ(got.region, want[k].region);
    EXPECT_EQ(got.region, list.region(k));
    EXPECT_EQ(got.placed, std::holds_alternative<InContent>(want[k].location));
    ++k;
  }
}

TEST(RemovedTexts, RecordsComeBackAsAppended) {
  // An absent text is not an empty one, code bytes may hold zeros, long
  // texts and large regions are kept whole, and appending twice keeps every
  // record in order.
  const std::string long_text(200, 'x');
  const std::vector<RemovedText> first = {
      removed_at("A", "a", 0, 3, Rect{1, 2, 3, 4}, 0),
      removed_at(std::string("\x00\x41", 2), std::nullopt, 2, 7, Rect{-1, -2, 5, 6}, 4),
      removed_at("B", "", 0, 9, Rect{0, 0, 0, 0}, 1),
  };
  const std::vector<RemovedText> second = {
      RemovedText{"", std::nullopt, Unplaced{}, 3},
      RemovedText{"", long_text, Unplaced{}, 300},
      removed_at(std::string(40, 'c'), long_text, 1, 1ull << 40, Rect{7, 8, 9, 10}, 5),
      RemovedText{std::string(20000, 'c'), std::string(128, 't'), Unplaced{}, std::numeric_limits<size_t>::max()},
      RemovedText{std::string(127, 'c'), "", Unplaced{}, 127},
  };
  std::vector<RemovedText> want = first;
  want.insert(want.end(), second.begin(), second.end());
  // Sizes on either side of where a size stops fitting beside the other.
  for (const size_t code_size : {0, 14, 15, 16}) {
    for (const size_t text_size : {0, 14, 15, 16}) {
      want.push_back(removed_at(std::string(code_size, 'k'), std::string(text_size, 'u'), 0, 1, Rect{}, 9));
    }
  }
  const std::vector<RemovedText> third(want.begin() + static_cast<std::ptrdiff_t>(first.size() + second.size()),
                                       want.end());

  RemovedTexts list;
  EXPECT_TRUE(list.empty());
  std::vector<RemovedText> scratch = first;
  list.append(scratch);
  EXPECT_TRUE(scratch.empty());  // appended records are wiped and let go
  scratch = second;
  list.append(scratch);
  EXPECT_TRUE(scratch.empty());
  scratch = third;
  list.append(scratch);
  expect_records(list, want);
  // A list made from records at once holds the same.
  expect_records(RemovedTexts(want), want);

  // A moved list leaves nothing behind; wiping empties it.
  RemovedTexts moved = std::move(list);
  EXPECT_TRUE(list.empty());
  expect_records(moved, want);
  wipe_removed_texts(moved);
  EXPECT_TRUE(moved.empty());
  EXPECT_EQ(moved.begin(), moved.end());
  wipe_removed_texts(want);
}

TEST(RemovedTexts, LongListsKeepEveryRecordAndAnswer) {
  // Enough records for the list to hold them in several parts, with sizes
  // that change from record to record (one far larger than the rest) and
  // two regions' glyphs taking turns on one line across every part: each
  // record comes back whole with its answers.
  std::vector<RemovedText> want;
  for (size_t i = 0; i < 10'000; ++i) {
    std::string code(1 + i % 5, static_cast<char>('a' + i % 26));
    std::optional<std::string> text;
    if (i % 3 != 0) text = std::string(i == 4096 ? 100'000 : i % 7, 't');
    want.push_back(removed_at(std::move(code), std::move(text), 0, i / 4, Rect{6.0 * i, 700, 6.0 * i + 6, 712},
                              i % 2 == 0 ? 0 : 1000));
  }
  // Pages handed over as records, or packed on their own and joined on.
  RemovedTexts list;
  RemovedTexts joined;
  for (size_t from = 0; from < want.size(); from += 777) {
    std::vector<RemovedText> page(want.begin() + from, want.begin() + std::min(want.size(), from + 777));
    RemovedTexts packed(page);
    joined.append(std::move(packed));
    EXPECT_TRUE(packed.empty());
    list.append(page);
  }
  for (const RemovedTexts* l : {&list, &joined}) {
    expect_records(*l, want);
    for (size_t k = 0; k < want.size(); ++k) {
      // A region's records are a glyph apart (0.6 em, too far to join), so
      // only those shown by one operation, four records apart, join.
      EXPECT_EQ((*l)[k].same_line_as_previous, k >= 2) << k;
      EXPECT_EQ((*l)[k].joins_previous, k % 4 >= 2) << k;
    }
  }
  wipe_removed_texts(want);
}

// A glyph 6 wide and 12 high at |x|, |y| (an em of the join test is 10).
Rect removed_glyph_box(double x, double y = 700) { return Rect{x, y, x + 6, y + 12}; }

TEST(RemovedTexts, JoinAndLineAnswersFollowTheBoxes) {
  // Each record is answered against the record of its own region before
  // it, whatever lies between; an unplaced record on either side answers
  // no to both.
  struct Step {
    RemovedText record;
    bool joins;
    bool same_line;
  };
  auto at = [](uint32_t stream, uint64_t op, Rect box, size_t region = 0, std::optional<std::string> text = "x") {
    return removed_at("c", std::move(text), stream, op, box, region);
  };
  auto unplaced = [](size_t region = 0) { return RemovedText{"", "x", Unplaced{}, region}; };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases = {
      {"first of its region", {{at(0, 1, removed_glyph_box(100)), false, false}}},
      {"one operation joins on any line",
       {{at(0, 1, removed_glyph_box(100)), false, false}, {at(0, 1, removed_glyph_box(400, 100)), true, false}}},
      {"gap 0.1 em joins, 0.2 em does not",
       {{at(0, 1, removed_glyph_box(100)), false, false},
        {at(0, 2, removed_glyph_box(107)), true, true},
        {at(0, 3, removed_glyph_box(115)), false, true}}},
      {"overlap of half an em joins, more does not",
       {{at(0, 1, removed_glyph_box(100)), false, false},
        {at(0, 2, removed_glyph_box(101)), true, true},
        {at(0, 3, removed_glyph_box(95.9)), false, true}}},
      {"half the height shared is one line, less is not",
       {{at(0, 1, removed_glyph_box(100)), false, false},
        {at(0, 2, removed_glyph_box(200, 706)), false, true},
        {at(0, 3, removed_glyph_box(300, 712.1)), false, false}}},
      {"another stream never joins",
       {{at(0, 1, removed_glyph_box(100)), false, false}, {at(1, 1, removed_glyph_box(106)), false, false}}},
      {"no height is no line",
       {{at(0, 1, Rect{100, 700, 106, 700}), false, false}, {at(0, 2, Rect{106, 700, 112, 700}), false, false}}},
      {"a NaN edge is no line",
       {{at(0, 1, Rect{100, nan, 106, 712}), false, false},
        {at(0, 2, removed_glyph_box(106)), false, false},
        {at(0, 3, removed_glyph_box(112)), true, true}}},
      {"regions interleaved answer within their own",
       {{at(0, 1, removed_glyph_box(100), 0), false, false},
        {at(0, 2, removed_glyph_box(100, 500), 1), false, false},
        {at(0, 3, removed_glyph_box(106), 0), true, true},
        {at(0, 4, removed_glyph_box(106, 500), 1), true, true}}},
      {"an unplaced record breaks its region only",
       {{at(0, 1, removed_glyph_box(100), 0), false, false},
        {at(0, 2, removed_glyph_box(100, 500), 1), false, false},
        {unplaced(0), false, false},
        {at(0, 3, removed_glyph_box(106), 0), false, false},
        {at(0, 4, removed_glyph_box(106, 500), 1), true, true}}},
      {"a glyph without text is still a place",
       {{at(0, 1, removed_glyph_box(100)), false, false},
        {at(0, 2, removed_glyph_box(106), 0, std::nullopt), true, true},
        {at(0, 3, removed_glyph_box(112)), true, true}}},
      {"form records after the pages",
       {{at(0, 5, removed_glyph_box(100), 0), false, false},
        {at(0, 6, removed_glyph_box(100), 1), false, false},
        {at(1, 5, removed_glyph_box(106), 0), false, false},
        {at(1, 6, removed_glyph_box(112), 0), true, true},
        {unplaced(1), false, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<RemovedText> records;
    for (const Step& s : c.steps) records.push_back(s.record);
    // The answers do not depend on how the records were handed over: all
    // at once, one at a time, or with those from |i| up to |j| packed on
    // their own first and joined on (the first of a region among them then
    // follows the list's last of it, and the ones after follow theirs).
    std::vector<RemovedTexts> lists;
    lists.emplace_back(records);
    RemovedTexts& piecewise = lists.emplace_back();
    for (const RemovedText& r : records) {
      std::vector<RemovedText> one = {r};
      piecewise.append(one);
    }
    const auto part = [&](size_t from, size_t to) {
      return std::vector<RemovedText>(records.begin() + static_cast<std::ptrdiff_t>(from),
                                      records.begin() + static_cast<std::ptrdiff_t>(to));
    };
    for (size_t i = 0; i <= records.size(); ++i) {
      for (size_t j = i; j <= records.size(); ++j) {
        RemovedTexts& list = lists.emplace_back(part(0, i));
        list.append(RemovedTexts(part(i, j)));
        std::vector<RemovedText> rest = part(j, records.size());
        list.append(rest);
      }
    }
    for (const RemovedTexts& list : lists) {
      ASSERT_EQ(list.size(), c.steps.size());
      for (size_t k = 0; k < c.steps.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(list[k].joins_previous, c.steps[k].joins);
        EXPECT_EQ(list[k].same_line_as_previous, c.steps[k].same_line);
      }
    }
    wipe_removed_texts(records);
  }
}

TEST(RemovedTexts, RunsFollowThePlacesNotTheOperations) {
  // One operation that draws "Smith" and then steps back to draw "Alice" to
  // its left is two runs, the second starting left of the first; a record
  // without a place, or of another region, leaves a run as it is.
  auto glyph = [](double x, size_t region = 0, double y = 700) {
    return removed_at("c", "x", 0, 1, removed_glyph_box(x, y), region);
  };
  struct Want {
    float left;
    float middle;
    uint32_t records;
  };
  struct Case {
    const char* name;
    std::vector<RemovedText> records;
    std::vector<Want> region0;
  };
  const std::vector<Case> cases = {
      {"one word", {glyph(100), glyph(106), glyph(112)}, {{100, 706, 3}}},
      {"a word drawn after one to its right",
       {glyph(160), glyph(166), glyph(100), glyph(106)},
       {{160, 706, 2}, {100, 706, 2}}},
      {"a word gap starts a run", {glyph(100), glyph(106), glyph(116)}, {{100, 706, 2}, {116, 706, 1}}},
      {"another line starts a run", {glyph(100), glyph(106, 0, 680)}, {{100, 706, 1}, {106, 686, 1}}},
      {"other regions and unplaced records in between",
       {glyph(100), glyph(300, 1), RemovedText{"", "x", Unplaced{}, 0}, glyph(106)},
       {{100, 706, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<RemovedText> records = c.records;
    RemovedTexts list(records);
    const auto runs = list.runs_of(0);
    ASSERT_EQ(runs.size(), c.region0.size());
    for (size_t k = 0; k < runs.size(); ++k) {
      EXPECT_EQ(runs[k].left, c.region0[k].left);
      EXPECT_EQ(runs[k].records, c.region0[k].records);
      EXPECT_EQ(runs[k].middle, c.region0[k].middle);
      EXPECT_EQ(runs[k].height, 12.0f);
    }
    // Packed in two lists and joined, a region keeps every placed record
    // in its runs, in order.
    for (size_t cut = 0; cut <= records.size(); ++cut) {
      RemovedTexts joined(std::span<const RemovedText>(records).first(cut));
      joined.append(RemovedTexts(std::span<const RemovedText>(records).subspan(cut)));
      uint32_t held = 0;
      float first_left = -1;
      for (const RemovedTexts::RemovedRun& r : joined.runs_of(0)) {
        held += r.records;
        if (first_left < 0) first_left = r.left;
      }
      uint32_t placed = 0;
      for (const Want& w : c.region0) placed += w.records;
      EXPECT_EQ(held, placed) << cut;
      EXPECT_EQ(first_left, c.region0.front().left) << cut;
    }
    EXPECT_TRUE(list.runs_of(7).empty());
    wipe_removed_texts(records);
  }
}

}  // namespace
}  // namespace veskar
