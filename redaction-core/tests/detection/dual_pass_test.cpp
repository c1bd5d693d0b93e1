/*
 * Checks a detector search that reads a text twice, once as it stands and once with invisible
 * characters removed, and reports spans in the bytes of the original text. The tests pass literal
 * or generated texts to detect_dual_pass, with the compiled detectors or a small list built from
 * JSON, and compare the resulting hits, order included. Later tests cover regex limits, concurrent
 * searches and detect_in_text, which carries a set of seen values from call to call so that a
 * repeated value is recorded once.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "veskar/detect/detectors.hpp"
#include "veskar/detect/dual_pass.hpp"

namespace veskar {

// Hits print readably in failure messages.
void PrintTo(const Hit& h, std::ostream* os) {
  *os << "{" << h.kind << " [" << h.start << ", " << h.end << ") \"" << h.text << "\"}";
}

namespace {

constexpr std::string_view kZwsp = "\xE2\x80\x8B";  // U+200B ZERO WIDTH SPACE
// U+00AD takes two bytes in UTF-8 and the zero-width space three, so the two shift later offsets
// by different amounts.
constexpr std::string_view kSoftHyphen = "\xC2\xAD";

std::string cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) out += p;
  return out;
}

// Takes the inside of the "kinds" array. Callers double the backslashes in their raw strings
// because JSON unescapes them once: \\d in the JSON reaches the regex as \d.
std::vector<Detector> injected(const std::string& kinds) { return build_detectors(R"({"kinds": [)" + kinds + "]}"); }

TEST(DualPass, EdgeCasesGiveExactSpansAndTexts) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<Hit> hits;
  };
  // Offsets are half-open and count original bytes, removed characters included, while the hit's
  // text has them stripped. In the first case 10 bytes, 3 for the zero-width space and 1 for the
  // last digit give the end 14, though the text is 11 bytes long. In the e-mail case the address
  // starts at 9 and ends at 26, two bytes more than its 15 characters, and the full stop stays
  // outside.
  const Case cases[] = {
      {"a zero-width space inside a TFN", cat({"123 456 78", kZwsp, "2"}), {{"tfn", "123 456 782", 0, 14}}},
      {"a soft hyphen inside an e-mail address",
       cat({"write to jo", kSoftHyphen, "e@example.com."}),
       {{"email", "joe@example.com", 9, 26}}},
      // After stripping, the x touches the first digit, but a character
      // was removed exactly there.
      {"letter and number parted by a removed character",
       cat({"x", kZwsp, "123 45", kZwsp, "6 782"}),
       {{"tfn", "123 456 782", 4, 18}}},
      {"letter touching the number", cat({"x123 45", kZwsp, "6 782"}), {}},
      {"number touching a letter after it", cat({"123 45", kZwsp, "6 782x"}), {}},
      // The bytes of an invisible character are no word bytes.
      {"invisible character before the number", cat({kZwsp, "123 456 782"}), {{"tfn", "123 456 782", 3, 14}}},
      {"nine digits that are a TFN and an ACN",
       "ref 100 000 182.",
       {{"tfn", "100 000 182", 4, 15}, {"acn", "100 000 182", 4, 15}}},
      {"labelled TFN", "TFN: 123 456 782", {{"tfn", "TFN: 123 456 782", 0, 16}}},
      {"labelled TFN split by a removed character",
       cat({"TFN: 123 4", kZwsp, "56 782"}),
       {{"tfn", "TFN: 123 456 782", 0, 19}}},
      {"two card numbers",
       "4111 1111 1111 1111 5555 5555 5555 4444",
       {{"card", "4111 1111 1111 1111", 0, 19}, {"card", "5555 5555 5555 4444", 20, 39}}},
      {"two card numbers parted only by an invisible character",
       cat({"4111111111111111", kZwsp, "5555555555554444"}),
       {{"card", "4111111111111111", 0, 16}, {"card", "5555555555554444", 19, 35}}},
      {"a number failing its checksum", "TFN: 123 456 789", {}},
      {"international mobile replaces the bare mobile",
       "call +61 0412 345 678 now",
       {{"phone", "+61 0412 345 678", 5, 21}}},
      {"several kinds in order",
       "jo@ex.org 123-45-6789 (02) 9876 5432 bsb 062-000",
       {{"email", "jo@ex.org", 0, 9},
        {"ssn", "123-45-6789", 10, 21},
        {"phone", "(02) 9876 5432", 22, 36},
        {"bsb", "bsb 062-000", 37, 48}}},
      {"empty text", "", {}},
  };
  const std::vector<Detector>& detectors = compile_detectors();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DualPassResult result = detect_dual_pass(c.text, detectors);
    // Comparing whole vectors also fixes the order of hits that share a span, such as the TFN
    // before the ACN.
    EXPECT_EQ(result.hits, c.hits);
    EXPECT_FALSE(result.limited);
  }
}

// An empty detector list is valid input: it gives no hits and does not count as a reached limit.
TEST(DualPass, NoDetectorsFindNothing) {
  const DualPassResult result = detect_dual_pass("123 456 782", {});
  EXPECT_TRUE(result.hits.empty());
  EXPECT_FALSE(result.limited);
}

// The merge rules with detector lists made to show them: a second-pass match
// that would join two separate first-pass values, and one that overlaps an
// earlier replacement only in part.
TEST(DualPass, SecondPassNeverWeldsValuesAndDropsPartialOverlaps) {
  const std::vector<Detector> runs = injected(R"({"kind": "n", "patterns": [{"re": "\\d+(?: \\d+)*"}]})");
  // The first pass sees two values, the stripped text one run over both.
  const DualPassResult welded = detect_dual_pass(cat({"1111", kZwsp, " 2222"}), runs);
  // The second value starts at 8: four digits, three bytes of zero-width space and one space come
  // before it.
  EXPECT_EQ(welded.hits, (std::vector<Hit>{{"n", "1111", 0, 4}, {"n", "2222", 8, 12}}));

  // In "a 123 b" the three patterns match [2, 5), [0, 5) and [2, 7).
  const std::vector<Detector> around = injected(R"({"kind": "n", "patterns": [
      {"re": "\\b\\d{3}\\b"}, {"re": "a \\d{3}"}, {"re": "\\d{3} b"}]})");
  // "123" is found first; "a 123" contains it and replaces it; "123 b"
  // also contains it but overlaps "a 123" only in part, so it is dropped.
  EXPECT_EQ(detect_dual_pass("a 123 b", around).hits, (std::vector<Hit>{{"n", "a 123", 0, 5}}));
}

TEST(DualPass, ManyHitsAreAllLocated) {
  std::string text;
  std::vector<Hit> expected;
  for (int i = 0; i < 2000; ++i) {
    // Starting at 1000 keeps the suffix at four digits up to 2999, so each number is distinct and
    // can be split after two digits.
    const std::string last = std::to_string(1000 + i);
    const std::string phone = "555-010-" + last;
    text += "tel ";
    // Every other number holds a soft hyphen that only the second pass
    // sees past.
    const std::string shown = i % 2 == 0 ? phone : cat({"555-010-", last.substr(0, 2), kSoftHyphen, last.substr(2)});
    // This must run after "tel " is appended and before the number is, so that text.size() is the
    // number's start. The span is 12 bytes for a plain number and 14 with the soft hyphen, but the
    // expected text is the plain form in both cases.
    expected.push_back({"phone", phone, text.size(), text.size() + shown.size()});
    text += shown + "; ";
  }
  EXPECT_EQ(detect_dual_pass(text, compile_detectors()).hits, expected);
}

TEST(DualPass, SearchesFromSeveralThreadsAgree) {
  const std::string text = cat({"TFN: 123 4", kZwsp, "56 782 and jo@ex.org"});
  const std::vector<Hit> expected = detect_dual_pass(text, compile_detectors()).hits;
  // Stops here if the baseline is wrong, since threads that agree on a wrong answer would prove
  // nothing.
  ASSERT_EQ(expected.size(), 2u);
  std::vector<std::vector<Hit>> results(4);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < results.size(); ++i) {
    // Each thread writes its own element of a vector that is not resized meanwhile, so no lock is
    // needed. The index is captured by value because the loop changes it; the text is shared by
    // reference and outlives the threads.
    threads.emplace_back([&, i] {
      for (int round = 0; round < 50; ++round) results[i] = detect_dual_pass(text, compile_detectors()).hits;
    });
  }
  // Joining comes before the comparison, which would otherwise read results still being written.
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_EQ(r, expected);
}

// The e-mail pattern over long runs built to make a backtracking search
// slow (quadratic in the run's length): each search returns its answer
// without reaching a limit. The benchmark runs them all at 16 MiB.
TEST(DualPass, EmailPatternOverLongHostileRunsReachesNoLimit) {
  constexpr size_t kLong = 16 * 1024 * 1024;
  constexpr size_t kRun = 4 * 1024 * 1024;
  // A view of the first detector alone. It is used long after this statement, so the list must
  // outlive the call that returned it; the next check stops the test if another kind comes first.
  const std::span<const Detector> email(compile_detectors().data(), 1);
  ASSERT_EQ(email[0].kind, "email");
  auto repeat = [](std::string_view unit, size_t bytes) {
    std::string out;
    out.reserve(bytes + unit.size());
    while (out.size() < bytes) out += unit;
    return out;
  };
  struct Case {
    const char* name;
    std::string text;
    size_t hits;
  };
  // The last case shows that a long run without an address does not hide the one after it.
  const Case cases[] = {
      {"16 MiB of letters ending in @", repeat("a", kLong - 1) + "@", 0},
      {"letters, @, letters", repeat("a", kRun / 2) + "@" + repeat("b", kRun / 2), 0},
      {"@ before dotted letters", "x@" + repeat("a.", kRun), 0},
      {"letters, @, hyphens", repeat("a", kRun / 2) + "@" + repeat("a-", kRun / 2), 0},
      {"@ after every letter", repeat("a@", kRun), 0},
      {"letters before one address", repeat("a", kRun) + " x@y.zz", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DualPassResult result = detect_dual_pass(c.text, email);
    EXPECT_FALSE(result.limited);
    EXPECT_EQ(result.hits.size(), c.hits);
  }
}

TEST(DualPass, AReachedLimitIsReportedWithTheHitsBeforeIt) {
  const std::span<const Detector> email(compile_detectors().data(), 1);
  std::string text = "jo@ex.org x@";
  for (int i = 0; i < 100'000; ++i) text += "a.";
  // The limit is set low enough for the 200,000 bytes after the second @ to reach it, while the
  // short address before them is still matched.
  RegexLimits low;
  low.match = 1000;
  const DualPassResult limited = detect_dual_pass(text, email, low);
  EXPECT_TRUE(limited.limited);
  EXPECT_EQ(limited.hits, (std::vector<Hit>{{"email", "jo@ex.org", 0, 9}}));

  // With the default limits the search gets through the tail and finds nothing more there, so the
  // flag above reports an unfinished search, not a lost hit.
  const DualPassResult full = detect_dual_pass(text, email);
  EXPECT_FALSE(full.limited);
  EXPECT_EQ(full.hits, limited.hits);

  SeenValues seen;
  std::vector<LocatedHit> out;
  // Here the return value is the limited flag, and the hits found before the limit are still
  // recorded.
  EXPECT_TRUE(detect_in_text(text, "metadata:XMP", email, seen, out, low));
  EXPECT_EQ(out, (std::vector<LocatedHit>{{"metadata:XMP", "email", "jo@ex.org"}}));
}

TEST(DetectInText, RecordsEachValueOnceUnderItsFirstLocation) {
  const std::vector<Detector>& detectors = compile_detectors();
  // The same set and output go through all three calls: the address repeats within the first text
  // and again in the second, yet is recorded once, under "metadata:XMP".
  SeenValues seen;
  std::vector<LocatedHit> out;
  EXPECT_FALSE(detect_in_text("mail jo@ex.org or jo@ex.org", "metadata:XMP", detectors, seen, out));
  EXPECT_FALSE(detect_in_text("TFN 123 456 782, jo@ex.org", "annotation:page2", detectors, seen, out));
  EXPECT_FALSE(detect_in_text("", "annotation:page3", detectors, seen, out));
  EXPECT_EQ(out, (std::vector<LocatedHit>{{"metadata:XMP", "email", "jo@ex.org"},
                                          {"annotation:page2", "tfn", "TFN 123 456 782"}}));
  EXPECT_EQ(seen.size(), 2u);
}

TEST(DetectInText, TextIsRecordedAsUtf8) {
  // The pattern takes an x and the non-ASCII bytes after it, whether or not they form valid UTF-8.
  const std::vector<Detector> raw = injected(R"({"kind": "raw", "patterns": [{"re": "x[\\x80-\\xff]+"}]})");
  SeenValues seen;
  std::vector<LocatedHit> out;
  EXPECT_FALSE(detect_in_text("ax\xC3\xA9\xFF\xFE", "prior-revision", raw, seen, out));
  // The valid pair C3 A9 is kept, while FF and FE each become U+FFFD, written EF BF BD.
  EXPECT_EQ(out, (std::vector<LocatedHit>{{"prior-revision", "raw", "x\xC3\xA9\xEF\xBF\xBD\xEF\xBF\xBD"}}));
}

}  // namespace
}  // namespace veskar
