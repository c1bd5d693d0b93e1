/*
 * Exercises the search for removed text that is still readable elsewhere. Removals describes
 * removed glyphs, from which needles are built: runs of glyphs that belong together, and
 * combinations of neighbouring runs. A matcher made from the needles then looks for them in a
 * text, as whole words or as compact forms, and pays for the work from a budget. The tests follow
 * that path, from joining glyphs into runs, through the lifetime of the borrowed texts, to the
 * matching and its cost. A search that builds the matcher directly is compared with the one made
 * from the needle lists.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <deque>
#include <string>
#include <vector>

#include "veskar/detect/removed_text_match.hpp"

namespace veskar {
namespace {

// Removals builds removal records glyph by glyph; glyphs are 6 wide and 12
// high, so one em of the join test is 10. It owns the texts the records
// borrow, and lends them out only in needles().
class Removals {
 public:
  // word adds one glyph per byte of |text|, shown by operation |op| from |x|
  // on the baseline |y|; multi-byte characters are kept whole.
  Removals& word(std::string_view text, uint64_t op, double x, double y = 700, uint64_t region = 0) {
    // UTF-8 continuation bytes have the top bits 10, so they stay with the byte before them. The
    // position moves on by 6 per character, not per byte: the seven bytes of "M\xC3\x9CLLER"
    // become six glyphs, 36 wide.
    for (size_t i = 0; i < text.size();) {
      size_t n = 1;
      while (i + n < text.size() && (static_cast<uint8_t>(text[i + n]) & 0xC0) == 0x80) ++n;
      add(std::string(text.substr(i, n)), RemovedGlyphOrigin{0, op, Rect{x, y, x + 6, y + 12}}, region);
      i += n;
      x += 6;
    }
    return *this;
  }
  // A glyph whose place is known but whose text is not. It ends the segment and is counted in
  // glyphs_without_text.
  Removals& glyph_without_text(uint64_t op, double x, double y = 700, uint64_t region = 0) {
    records_.push_back({std::nullopt, RemovedGlyphOrigin{0, op, Rect{x, y, x + 6, y + 12}}, region});
    return *this;
  }
  // A removal with neither text nor place. It ends the segment as well, but is counted in
  // removals_without_text. Many tests use it just to keep two words from being combined.
  Removals& opaque(uint64_t region = 0) {
    records_.push_back({std::nullopt, std::nullopt, region});
    return *this;
  }
  // The way in for all records with a text; word() goes through it too. Called directly it takes
  // what word() cannot make, such as half a character, an empty text, or a box with a NaN edge.
  Removals& add(std::string text, std::optional<RemovedGlyphOrigin> glyph, uint64_t region = 0) {
    texts_.push_back(std::move(text));
    records_.push_back({texts_.size() - 1, glyph, region});
    return *this;
  }
  // list: the removal records as the engine holds them.
  RemovedTexts list() const {
    RemovedTexts out;
    for (const auto& r : records_) {
      // A record without a glyph keeps the location Unplaced, which is how an opaque removal looks
      // in the engine's form.
      RemovedLocation location = Unplaced{};
      if (r.glyph) location = InContent{r.glyph->source, r.glyph->operation_index, r.glyph->box};
      out.append(std::string_view(), r.text ? std::optional<std::string_view>(texts_[*r.text]) : std::nullopt, location,
                 r.region);
    }
    return out;
  }
  // needles builds the needles from refs and, as the engine does, from the
  // removal records themselves; both must give the same.
  std::optional<RemovedTextNeedles> needles() const {
    // Both forms are filled in one loop from the same records, so a difference between the two
    // results comes from how the needles are built and not from their input.
    std::vector<RemovedTextRef> refs;
    std::vector<RemovedText> removed;
    for (const auto& r : records_) {
      RemovedTextRef ref{std::nullopt, r.glyph, r.region};
      RemovedText record;
      if (r.text) {
        ref.text = texts_[*r.text];
        record.text = texts_[*r.text];
      }
      if (r.glyph) record.location = InContent{r.glyph->source, r.glyph->operation_index, r.glyph->box};
      record.region = r.region;
      refs.push_back(ref);
      removed.push_back(std::move(record));
    }
    std::optional<RemovedTextNeedles> from_refs = build_removed_text_needles(refs);
    const std::optional<RemovedTextNeedles> from_records = build_removed_text_needles(RemovedTexts(removed));
    EXPECT_EQ(from_refs.has_value(), from_records.has_value());
    // The contents can be compared only when both sides gave needles; a mismatch in that has
    // already been reported by the check above.
    if (from_refs && from_records) {
      EXPECT_EQ(from_refs->run_texts, from_records->run_texts);
      EXPECT_EQ(from_refs->combination_texts, from_records->combination_texts);
      EXPECT_EQ(from_refs->glyphs_without_text, from_records->glyphs_without_text);
      EXPECT_EQ(from_refs->removals_without_text, from_records->removals_without_text);
      EXPECT_EQ(from_refs->combinations_capped, from_records->combinations_capped);
    }
    return from_refs;
  }

 private:
  // The text is held as an index, not as a view. The test tables copy whole Removals objects, and
  // an index in a copy refers to the copy's own texts_, where a view would still point into the
  // source.
  struct Record {
    std::optional<size_t> text;
    std::optional<RemovedGlyphOrigin> glyph;
    uint64_t region = 0;
  };
  std::deque<std::string> texts_;
  std::vector<Record> records_;
};

// Copies the views into strings of their own, so that they can be compared with plain lists.
std::vector<std::string> strings(const NeedleTexts& texts) {
  std::vector<std::string> out;
  for (std::string_view t : texts) out.emplace_back(t);
  return out;
}

using Strings = std::vector<std::string>;

// Runs come out in lower case. Combinations join neighbouring runs of one segment, and a segment
// ends at a removal without text and at a change of region.
TEST(RemovedTextNeedles, RunsAndCombinations) {
  struct Case {
    const char* name;
    Removals removals;
    Strings runs;
    Strings combinations;
    uint64_t glyphs_without_text;
    uint64_t removals_without_text;
  };
  std::vector<Case> cases;
  // 'Jo' ends at x 112; 'hn' starts 1 (0.1 em) or 2 (0.2 em) further on.
  cases.push_back({"gap 0.1 em joins", Removals().word("Jo", 1, 100).word("hn", 2, 113), {"john"}, {}, 0, 0});
  cases.push_back(
      {"gap 0.2 em splits", Removals().word("Jo", 1, 100).word("hn", 2, 114), {"jo", "hn"}, {"john"}, 0, 0});
  // The second word starts at 107, five units before the first one ends at 112. Glyphs that
  // overlap by half an em still belong to one run.
  cases.push_back({"overlap -0.5 em joins", Removals().word("Jo", 1, 100).word("hn", 2, 107), {"john"}, {}, 0, 0});
  // The second half is far away and on another baseline, yet it joins, because glyphs shown by one
  // operation are not put to the distance test.
  cases.push_back(
      {"one operation always joins", Removals().word("Jo", 1, 100).word("hn", 1, 400, 100), {"john"}, {}, 0, 0});
  // There is no horizontal gap here; the baseline alone, 10 units lower, splits the run. The two
  // halves are still offered as a combination, so a word broken across lines can be found.
  cases.push_back(
      {"another line splits", Removals().word("Jo", 1, 100).word("hn", 2, 112, 690), {"jo", "hn"}, {"john"}, 0, 0});
  // "janedoe" is not among the combinations, since something unknown stood between the two words.
  // The next case is the same with an opaque removal, and differs only in the counter that goes
  // up.
  cases.push_back({"a glyph without text splits the segment",
                   Removals().word("Jane", 1, 100).glyph_without_text(2, 200).word("Doe", 3, 300),
                   {"jane", "doe"},
                   {},
                   1,
                   0});
  cases.push_back({"an opaque removal splits the segment",
                   Removals().word("Jane", 1, 100).opaque().word("Doe", 3, 300),
                   {"jane", "doe"},
                   {},
                   0,
                   1});
  cases.push_back({"regions in ascending order, never joined",
                   Removals().word("Doe", 1, 100, 700, 1).word("Jane", 2, 100, 600, 0),
                   {"jane", "doe"},
                   {},
                   0,
                   0});
  // "Doe" starts at 112, before "Jane" ends at 124, and on the same baseline, so the region is all
  // that keeps them apart. Within region 1 the gap from 130 to 200 splits the runs, which are then
  // combined as "doeli".
  cases.push_back({"regions already ascending, never joined",
                   Removals().word("Jane", 1, 100, 700, 0).word("Doe", 2, 112, 700, 1).word("Li", 3, 200, 700, 1),
                   {"jane", "doe", "li"},
                   {"doeli"},
                   0,
                   0});
  // E is on another baseline, so the limit of four runs applies: "abcd" and "bcde" are made,
  // "abcde" is not. In the next case all five are on one line, and the whole line is added as a
  // tenth combination.
  cases.push_back(
      {"combinations of up to four runs",
       Removals().word("A", 1, 100).word("B", 2, 200).word("C", 3, 300).word("D", 4, 400).word("E", 5, 500, 500),
       {"a", "b", "c", "d", "e"},
       {"ab", "abc", "abcd", "bc", "bcd", "bcde", "cd", "cde", "de"},
       0,
       0});
  cases.push_back({"a line of five runs is combined whole",
                   Removals().word("A", 1, 100).word("B", 2, 200).word("C", 3, 300).word("D", 4, 400).word("E", 5, 500),
                   {"a", "b", "c", "d", "e"},
                   {"ab", "abc", "abcd", "abcde", "bc", "bcd", "bcde", "cd", "cde", "de"},
                   0,
                   0});
  // C3 and BC are the two bytes of one character. Alone, each is invalid UTF-8 and becomes the
  // replacement character EF BF BD. The combination has to join the raw bytes before it folds
  // them, or "muller" would never appear.
  cases.push_back({"a character split between runs is read whole once they are joined",
                   Removals()
                       .add("M\xC3", RemovedGlyphOrigin{0, 1, Rect{100, 700, 106, 712}})
                       .add("\xBCller", RemovedGlyphOrigin{0, 2, Rect{300, 700, 306, 712}}),
                   {"m\xEF\xBF\xBD", "\xEF\xBF\xBDller"},
                   {"muller"},
                   0,
                   0});
  // A blank run is no needle by itself, but it still takes its place in a combination, hence " x"
  // with the space in front.
  cases.push_back({"blank runs are dropped", Removals().word(" ", 1, 100).word("x", 2, 300), {"x"}, {" x"}, 0, 0});
  for (const auto& c : cases) {
    auto n = c.removals.needles();
    ASSERT_TRUE(n.has_value()) << c.name;
    EXPECT_EQ(strings(n->run_texts), c.runs) << c.name;
    EXPECT_EQ(strings(n->combination_texts), c.combinations) << c.name;
    EXPECT_EQ(n->glyphs_without_text, c.glyphs_without_text) << c.name;
    EXPECT_EQ(n->removals_without_text, c.removals_without_text) << c.name;
    EXPECT_FALSE(n->combinations_capped) << c.name;
  }
  // Without any records there is no needle set at all, which is different from a set with empty
  // lists.
  EXPECT_FALSE(Removals().needles().has_value());
}

// The em of the join test comes from the glyph heights. With one NaN the other height serves; with
// two there is no em to measure by, and the glyphs stay apart although their boxes touch at 106.
TEST(RemovedTextNeedles, NaNHeightIsIgnoredInTheJoinTest) {
  const double nan = std::nan("");
  Removals one_nan;
  one_nan.add("J", RemovedGlyphOrigin{0, 1, Rect{100, 700, 106, 712}});
  one_nan.add("o", RemovedGlyphOrigin{0, 2, Rect{106, 700, 112, nan}});
  EXPECT_EQ(strings(one_nan.needles()->run_texts), (Strings{"jo"}));  // the height is the other glyph's
  Removals both_nan;
  both_nan.add("J", RemovedGlyphOrigin{0, 1, Rect{100, 700, 106, nan}});
  both_nan.add("o", RemovedGlyphOrigin{0, 2, Rect{106, 700, 112, nan}});
  EXPECT_EQ(strings(both_nan.needles()->run_texts), (Strings{"j", "o"}));
  // Operation numbers count within one source. Both glyphs have operation 1 and their boxes touch,
  // but the sources 0 and 1 differ, so they are not joined.
  Removals different_source;
  different_source.add("J", RemovedGlyphOrigin{0, 1, Rect{100, 700, 106, 712}});
  different_source.add("x", RemovedGlyphOrigin{1, 1, Rect{106, 700, 112, 712}});
  EXPECT_EQ(strings(different_source.needles()->run_texts), (Strings{"j", "x"}));
}

TEST(RemovedTextNeedles, ACopyHoldsItsOwnTexts) {
  // Needles are copied to vary a set (as the label tests do); the copy must
  // still read its texts once the original and its storage are gone.
  std::optional<RemovedTextNeedles> copy;
  {
    // The Removals object is a temporary and is gone after this statement, and the original
    // needles end with the block. From there on the copy has no other storage to read from.
    auto original = Removals().word("Jane", 1, 100).word("Doe", 2, 200).needles();
    ASSERT_TRUE(original);
    copy = original;
  }
  EXPECT_EQ(strings(copy->run_texts), (Strings{"jane", "doe"}));
  EXPECT_EQ(strings(copy->combination_texts), (Strings{"janedoe"}));
  NeedleMatcher m = build_needle_matcher(*copy);
  MatchBudget budget;
  EXPECT_EQ(match_removed_text("dear Jane", m, budget), MatchOutcome::Found);
}

TEST(RemovedTextNeedles, AMatcherOutlivesItsNeedles) {
  // The matcher reads words, short words and compact forms as views of the
  // needle texts (combinations are views of the runs' texts); built from
  // needles that are gone by the time it searches, each must still be found
  // (under AddressSanitizer a view left dangling fails here).
  struct Case {
    const char* name;
    std::string text;
    MatchOutcome outcome;
  };
  const std::vector<Case> cases = {
      {"a word of a run", "to Jane:", MatchOutcome::Found},
      {"a short word", "Dr. Li", MatchOutcome::Found},
      {"a compact form of one word inside another", "xxsmithsonxx", MatchOutcome::Found},
      {"a compact form of two words", "ref A-1234-Z", MatchOutcome::Found},
      {"a combination of runs", "JANEDOE", MatchOutcome::Found},
      {"nothing removed", "annual report", MatchOutcome::None},
  };
  // The builder and its needles are temporaries that die at the end of this statement, before the
  // first search. The opaque removals keep the words in segments of their own, so "janedoe" is the
  // one combination.
  const NeedleMatcher m = build_needle_matcher(*Removals()
                                                    .word("Jane", 1, 100)
                                                    .word("Doe", 2, 200)
                                                    .opaque()
                                                    .word("Li", 3, 100)
                                                    .opaque()
                                                    .word("Smithson", 4, 100)
                                                    .opaque()
                                                    .word("a1234 z", 5, 100)
                                                    .needles());
  for (const Case& c : cases) {
    // A new budget for each case keeps one search from spending what the next one needs.
    MatchBudget budget;
    EXPECT_EQ(match_removed_text(c.text, m, budget), c.outcome) << c.name;
  }
}

TEST(NeedleViewSet, KeepsEachTextOnceThroughGrowth) {
  // Held texts, some repeated, many enough to grow the table several times;
  // the empty text is a text like any other.
  std::deque<std::string> held;
  NeedleViewSet set;
  EXPECT_FALSE(set.contains("a"));
  // The second round inserts equal texts stored at other addresses. They must be refused, so the
  // set has to compare bytes and not pointers. The set keeps views, and a deque does not move its
  // strings as it grows, so the earlier views stay valid.
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 5000; ++i) {
      held.push_back("w" + std::to_string(i));
      EXPECT_EQ(set.insert(held.back()), round == 0) << held.back();
    }
  }
  held.emplace_back();
  EXPECT_TRUE(set.insert(held.back()));
  EXPECT_EQ(set.size(), 5001u);
  // Looks each text up through a temporary string, after all growth is done, to show that no entry
  // was lost when the table was enlarged.
  for (int i = 0; i < 5000; ++i) EXPECT_TRUE(set.contains("w" + std::to_string(i))) << i;
  EXPECT_TRUE(set.contains(""));
  EXPECT_FALSE(set.contains("w5000"));
  EXPECT_FALSE(set.contains("w"));
}

TEST(RemovedTextNeedles, CombinationsStopAtTheCap) {
  // 33,335 separate runs give 3 combinations per start but the last ones.
  Removals r;
  // Baselines 20 apart make every word a run of its own. Uncapped, 40,000 runs would give 119,994
  // combinations: three for each start, but two, one and none for the last three. The words are
  // all "ab", so the cap counts combinations made and not distinct texts.
  for (int i = 0; i < 40'000; ++i) r.word("ab", static_cast<uint64_t>(i), 100.0 * (i % 5), 700.0 - 20 * i);
  auto n = r.needles();
  ASSERT_TRUE(n);
  EXPECT_TRUE(n->combinations_capped);
  EXPECT_LE(n->combination_texts.size(), kMaxNeedleCombinations);
}

// needle_search_words: |text| cut at ASCII bytes that are neither letters
// nor digits, the pieces the word sets are asked about.
Strings needle_search_words(std::string_view text) {
  // The last element is the word being built. A separator opens a new one only when that word is
  // not empty, so "A--12" gives "A" and "12" with nothing between, and an empty element left at
  // the end is removed. Bytes from 0x80 up never separate, which keeps multi-byte characters
  // whole.
  Strings out(1);
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x80 && !std::isalnum(static_cast<unsigned char>(c))) {
      if (!out.back().empty()) out.emplace_back();
    } else {
      out.back() += c;
    }
  }
  if (out.back().empty()) out.pop_back();
  return out;
}

TEST(NeedleSearch, AnswersAsTheMatcherOfTheNeedleLists) {
  // The search hands needles to the matcher as they are made, its texts
  // views of each segment's normal and compact forms; the matcher built
  // from the kept needle lists is the reference. Each case shows an edge
  // of that: runs of several records, groups of several regions read in and
  // out of list order, texts whose normal form is not their bytes, runs
  // that do not end on a character boundary, empty and blank texts, words
  // too short for the word set, repeated words and segments (a segment of
  // a text seen before, cut into other runs or lines, has needles of its
  // own), and the combination cap.
  struct Case {
    const char* name;
    Removals removals;
  };
  std::vector<Case> cases;
  cases.push_back({"runs spanning records", Removals().word("Jane", 1, 100).word("Doe", 2, 200).word("Li", 3, 300)});
  // Regions 2, 0 and 1 are mixed in the list, and the two records of region 2 have others between
  // them, so each group has to be gathered from places that are not next to each other.
  cases.push_back({"regions out of list order", Removals()
                                                    .word("Doe", 1, 100, 700, 2)
                                                    .word("Jane", 2, 100, 600, 0)
                                                    .word("Li", 3, 200, 600, 0)
                                                    .word("Smith", 4, 112, 700, 2)
                                                    .word("A-12", 5, 100, 700, 1)});
  cases.push_back({"regions ascending",
                   Removals().word("Jane", 1, 100, 700, 0).word("Doe", 2, 112, 700, 1).word("Li", 3, 200, 700, 1)});
  // Covers letters that change under folding: an umlaut, a sharp s, a ligature, a soft hyphen, a
  // combining accent and full-width forms. The folded text can be longer or shorter than the
  // input, so offsets into one do not fit the other.
  cases.push_back({"normal forms unlike the bytes", Removals()
                                                        .word("M\xC3\x9CLLER", 1, 100)
                                                        .word("Stra\xC3\x9F"
                                                              "e",
                                                              2, 200)
                                                        .word("\xEF\xAC\x81nance", 3, 300)
                                                        .word("Ja\xC2\xADne", 4, 400)
                                                        .word("Jose\xCC\x81", 5, 500)
                                                        .word("\xEF\xBC\xAA\xEF\xBD\x81", 6, 600)});
  cases.push_back(
      {"a character split between runs", Removals()
                                             .add("M\xC3", RemovedGlyphOrigin{0, 1, Rect{100, 700, 106, 712}})
                                             .add("\xBCller", RemovedGlyphOrigin{0, 2, Rect{300, 700, 306, 712}})
                                             .word("Ann", 3, 400)});
  // An empty text is still a text: such a record is not counted among those without one. Behind
  // the opaque removal is a segment that consists of nothing else.
  cases.push_back({"empty and blank texts", Removals()
                                                .add("", RemovedGlyphOrigin{0, 1, Rect{100, 700, 106, 712}})
                                                .word("ab", 2, 200)
                                                .add("", RemovedGlyphOrigin{0, 3, Rect{300, 700, 306, 712}})
                                                .word(" ", 4, 400)
                                                .word("--", 5, 500)
                                                .opaque()
                                                .add("", RemovedGlyphOrigin{0, 6, Rect{100, 600, 106, 612}})});
  cases.push_back({"short words and one-word forms", Removals()
                                                         .word("7", 1, 100)
                                                         .word("Dr", 2, 200)
                                                         .word("x-1", 3, 300)
                                                         .glyph_without_text(4, 400)
                                                         .word("Smithson", 5, 500)});
  cases.push_back({"a line of five runs and repeats", Removals()
                                                          .word("Jane", 1, 100)
                                                          .word("Jane", 2, 200)
                                                          .word("ref A-1234", 3, 300)
                                                          .word("Doe", 4, 400)
                                                          .word("Jane", 5, 500)
                                                          .opaque()
                                                          .word("Jane", 6, 100)});
  // "abcd" stands once as a single run and once as "ab" and "cd". V to Z stand once on five lines
  // and once on one line, and only the latter gives the combination of all five. Reusing the
  // needles of an equal segment text would therefore be wrong unless the runs and lines agree too.
  cases.push_back({"repeated segments, and one text in other runs or lines", Removals()
                                                                                 .word("Jane", 1, 100)
                                                                                 .word("Doe", 2, 200)
                                                                                 .opaque()
                                                                                 .word("Jane", 3, 100)
                                                                                 .word("Doe", 4, 200)
                                                                                 .opaque()
                                                                                 .word("abcd", 5, 100)
                                                                                 .opaque()
                                                                                 .word("ab", 6, 100)
                                                                                 .word("cd", 7, 200)
                                                                                 .opaque()
                                                                                 .word("V", 8, 100, 700)
                                                                                 .word("W", 9, 100, 680)
                                                                                 .word("X", 10, 100, 660)
                                                                                 .word("Y", 11, 100, 640)
                                                                                 .word("Z", 12, 100, 620)
                                                                                 .opaque()
                                                                                 .word("V", 13, 100)
                                                                                 .word("W", 14, 200)
                                                                                 .word("X", 15, 300)
                                                                                 .word("Y", 16, 400)
                                                                                 .word("Z", 17, 500)});
  {
    // Taking i modulo 700 repeats the words, so the cap is reached with many equal segments' worth
    // of text. The last run arrives after combinations have stopped, and both ways of building
    // must treat it alike.
    Removals capped;
    for (int i = 0; i < 40'000; ++i)
      capped.word("w" + std::to_string(i % 700), static_cast<uint64_t>(i), 100.0 * (i % 5), 700.0 - 20 * i);
    capped.word("after the cap", 50'000, 100, 100);
    cases.push_back({"stopped at the combination cap", std::move(capped)});
  }
  const Strings probes = {"dear Jane",     "MULLER, A.",  "strasse", "finance", "jose",          "xxjanedoexx",
                          "ref A-1234-Z",  "page 7 of 9", "Dr. Li",  "Lisbon",  "annual report", "",
                          "after the cap", "w699 w12",    "vwxyz",   "ab-cd"};
  for (const Case& c : cases) {
    const std::optional<RemovedTextNeedles> lists = c.removals.needles();
    // The list is a temporary as well, gone before the matcher is asked anything, so the search
    // has to hold whatever its matcher reads.
    const std::optional<NeedleSearch> search = build_needle_search(c.removals.list());
    ASSERT_TRUE(lists && search) << c.name;
    // The needle lists stay empty here, since needles go straight to the matcher; only the
    // counters and the cap flag are filled in.
    EXPECT_TRUE(search->needles.run_texts.empty()) << c.name;
    EXPECT_TRUE(search->needles.combination_texts.empty()) << c.name;
    EXPECT_EQ(search->needles.glyphs_without_text, lists->glyphs_without_text) << c.name;
    EXPECT_EQ(search->needles.removals_without_text, lists->removals_without_text) << c.name;
    EXPECT_EQ(search->needles.combinations_capped, lists->combinations_capped) << c.name;

    const NeedleMatcher reference = build_needle_matcher(*lists);
    const NeedleMatcher& m = search->matcher;
    // The order is compared along with the contents. Compact needles are tried one after another
    // and each is charged, so another order could change where a budget runs out.
    EXPECT_EQ(Strings(m.compact_needles().begin(), m.compact_needles().end()),
              Strings(reference.compact_needles().begin(), reference.compact_needles().end()))
        << c.name;
    Strings asked = probes;
    for (const NeedleTexts* texts : {&lists->run_texts, &lists->combination_texts}) {
      for (std::string_view t : *texts) asked.emplace_back(t);
    }
    // Runs over a copy, because the loop appends to |asked| and growing a vector invalidates the
    // iterators in use.
    for (const std::string& text : Strings(asked)) {
      for (std::string& w : needle_search_words(text)) asked.push_back(std::move(w));
    }
    for (const std::string& w : asked) {
      EXPECT_EQ(m.in_word_set(w), reference.in_word_set(w)) << c.name << ": " << w;
      EXPECT_EQ(m.in_short_set(w), reference.in_short_set(w)) << c.name << ": " << w;
    }
    EXPECT_EQ(m.short_set_empty(), reference.short_set_empty()) << c.name;
    // One budget each, small enough to run out part way: every answer and
    // what is left must agree at each step.
    MatchBudget budget{600, false};
    MatchBudget reference_budget{600, false};
    // The budgets are not renewed between probes. Once they are spent, the remaining probes
    // compare how both matchers behave with nothing left.
    for (const std::string& text : probes) {
      EXPECT_EQ(match_removed_text(text, m, budget), match_removed_text(text, reference, reference_budget))
          << c.name << ": " << text;
      EXPECT_EQ(budget.remaining, reference_budget.remaining) << c.name << ": " << text;
    }
  }
  EXPECT_FALSE(build_needle_search(RemovedTexts()).has_value());
}

TEST(MatchRemovedText, Table) {
  struct Case {
    const char* name;
    Removals removals;
    std::string text;
    MatchOutcome outcome;
  };
  std::vector<Case> cases;
  // A word as short as "Li" counts only when it stands alone: it is found in "Dr. Li" but not in
  // "Lisbon". A longer needle is also sought inside words, in compact form, which is why "john" is
  // found in "Johnson" further down.
  cases.push_back({"short word in a bookmark", Removals().word("Li", 1, 100), "Dr. Li", MatchOutcome::Found});
  cases.push_back({"short word inside another word", Removals().word("Li", 1, 100), "Lisbon", MatchOutcome::None});
  cases.push_back(
      {"case and diacritics folded", Removals().word("M\xC3\xBCller", 1, 100), "MULLER, A.", MatchOutcome::Found});
  // The compact form drops the punctuation, so the needle "123-45" becomes "12345" and matches a
  // text written without the hyphen.
  cases.push_back({"compact substring", Removals().word("123-45", 1, 100), "ref 12345", MatchOutcome::Found});
  cases.push_back({"whole word", Removals().word("Jane", 1, 100), "to jane: hello", MatchOutcome::Found});
  cases.push_back(
      {"combination across runs", Removals().word("Jo", 1, 100).word("hn", 2, 114), "Johnson", MatchOutcome::Found});
  cases.push_back({"nothing removed appears", Removals().word("Jane", 1, 100), "Annual report", MatchOutcome::None});
  cases.push_back({"one character as a word", Removals().word("7", 1, 100), "page 7 of 9", MatchOutcome::Found});
  cases.push_back({"one character inside a number", Removals().word("7", 1, 100), "page 17", MatchOutcome::None});
  // A needle set exists here, but "--" has no letter or digit, so neither a word nor a compact
  // form is left to search for.
  cases.push_back({"punctuation alone is no needle", Removals().word("--", 1, 100), "a -- b", MatchOutcome::None});
  cases.push_back({"a word repeated across runs and combinations",
                   Removals().word("Jane", 1, 100).word("Jane", 2, 200).opaque().word("Jane", 3, 300), "dear jane",
                   MatchOutcome::Found});
  for (auto& c : cases) {
    auto n = c.removals.needles();
    ASSERT_TRUE(n) << c.name;
    NeedleMatcher m = build_needle_matcher(*n);
    MatchBudget budget;
    EXPECT_EQ(match_removed_text(c.text, m, budget), c.outcome) << c.name;
    // Rules out that a result of None merely means that the search stopped early.
    EXPECT_FALSE(budget.exhausted) << c.name;
  }
}

TEST(MatchRemovedText, BudgetRunsOutAndStaysOut) {
  struct Case {
    const char* name;
    Removals removals;
    std::string text;
    uint64_t budget;
    MatchOutcome outcome;
  };
  // "12345": normalised "ab 999" costs 6, then 5 + 5 for the one compact
  // needle. "ccc11" and "aaa22" twice, in three segments so without
  // combinations: the compact needles are "aaa22" and "ccc11", the repeat
  // dropped; "ccc-11" holds neither as a word, costs 6, then 5 + 5 for each
  // compact needle tried, "aaa22" first.
  const Removals one = Removals().word("12345", 1, 100);
  const Removals repeats =
      Removals().word("ccc11", 1, 100).opaque().word("aaa22", 2, 100).opaque().word("aaa22", 3, 100);
  std::vector<Case> cases;
  cases.push_back({"exactly enough", one, "AB 999", 16, MatchOutcome::None});
  // The text takes 6 of the 15 units and leaves 9, one less than the 10 that the needle costs.
  // With 5 units, in the next case, not even the text can be paid for.
  cases.push_back({"short by one", one, "AB 999", 15, MatchOutcome::Budget});
  cases.push_back({"too small for the text", one, "AB 999", 5, MatchOutcome::Budget});
  cases.push_back({"repeats charged once, in byte order", repeats, "ccc-11", 26, MatchOutcome::Found});
  // After 6 for the text and 10 for "aaa22", 9 units are left, so "ccc11" is not tried although it
  // would match. The answer is Budget and not None, as the text has not been searched to the end.
  cases.push_back({"the second needle unpaid", repeats, "ccc-11", 25, MatchOutcome::Budget});
  for (const auto& c : cases) {
    auto n = c.removals.needles();
    ASSERT_TRUE(n) << c.name;
    NeedleMatcher m = build_needle_matcher(*n);
    MatchBudget budget{c.budget, false};
    EXPECT_EQ(match_removed_text(c.text, m, budget), c.outcome) << c.name;
    // Holds for both outcomes: the exact budgets are used up, and a search that cannot pay sets
    // what was left to zero.
    EXPECT_EQ(budget.remaining, 0u) << c.name;
    EXPECT_EQ(budget.exhausted, c.outcome == MatchOutcome::Budget) << c.name;
    if (budget.exhausted) {
      // Even an empty text, which costs nothing, gets Budget once the flag is set, so a caller
      // cannot mistake a later answer for a completed search.
      EXPECT_EQ(match_removed_text("", m, budget), MatchOutcome::Budget) << c.name;
    }
  }
}

TEST(MatchRemovedText, EveryNeedleOfALargeSetIsFound) {
  // Enough distinct words to fill several blocks of the matcher's storage,
  // and one needle longer than a block; the first and the last kept must
  // still be found once all are in.
  Removals r;
  // Starting at 100000 gives each number six digits, so all words have 11 characters and none can
  // be found inside another.
  auto word = [](int i) { return "name" + std::to_string(100000 + i) + "x"; };
  // The opaque removal after each word prevents combinations, so what the matcher stores are the
  // words themselves.
  for (int i = 0; i < 6000; ++i) r.word(word(i), static_cast<uint64_t>(i), 100).opaque();
  const std::string long_word(70'000, 'q');
  r.word(long_word, 7000, 100);
  auto n = r.needles();
  ASSERT_TRUE(n);
  NeedleMatcher m = build_needle_matcher(*n);
  for (const std::string& text : {word(0), word(5999), long_word, "see " + word(3000) + "."}) {
    MatchBudget budget;
    // Prints no more than 20 characters, or a failure on the long word would write out all 70,000.
    EXPECT_EQ(match_removed_text(text, m, budget), MatchOutcome::Found) << text.substr(0, 20);
  }
  MatchBudget budget;
  // Shares its first ten characters with "name100000x" but goes on with a 0 where the needle has
  // its x, so a match on a prefix alone would show up here.
  EXPECT_EQ(match_removed_text("name1000000x", m, budget), MatchOutcome::None);
}

TEST(MatchRemovedText, RepetitiveTextCostsWhatItIsCharged) {
  // A needle and text built to make a naive search quadratic.
  std::string needle(2000, 'a');
  // The b is at the very end and does not occur in the text. A left-to-right comparison would
  // match 2,000 characters at nearly each of two million positions before failing, about four
  // thousand million steps.
  needle += 'b';
  auto n = Removals().word(needle, 1, 100).needles();
  NeedleMatcher m = build_needle_matcher(*n);
  MatchBudget budget;
  std::string text(2'000'000, 'a');
  EXPECT_EQ(match_removed_text(text, m, budget), MatchOutcome::None);
  // Charged are the normal form of the text, its equally long compact form, and the needle:
  // 2,000,000 twice and 2,001. The cost is a sum of lengths and not a product.
  EXPECT_EQ(budget.remaining, kMatchBudgetUnits - 2 * text.size() - needle.size());
}

}  // namespace
}  // namespace veskar
