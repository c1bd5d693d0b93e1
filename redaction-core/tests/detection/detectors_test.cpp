/*
 * Pins down how the pattern file becomes a list of detectors, how the checksum validators judge a
 * number, and how the label set and the profile bytes come out. The built-in list is compared row
 * by row, while small files made by kind_file show which patterns the builder keeps and which
 * faults make it abort. Those tests build lists of their own, apart from the shared one that
 * compile_detectors hands to its callers. Expected values are written out in full, so a pattern
 * added to the file for the engine needs a row here too.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "veskar/base/json.hpp"
#include "veskar/detect/detectors.hpp"

namespace veskar {
namespace {

// kind_file returns a pattern file holding |kinds| (JSON kind objects).
std::string kind_file(const std::string& kinds) { return R"({"comment": ["test"], "kinds": [)" + kinds + "]}"; }

// exact matches the whole of |message| in a death test's output.
std::string exact(const std::string& message) {
  // The death test reads its expected text as a regular expression, so the parentheses and
  // backslashes in a message about a bad pattern must be escaped to stand for themselves.
  std::string out;
  for (char c : message) {
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

struct DetectorRow {
  const char* kind;
  const char* region;
  const char* checksum;  // "" for none
  bool caseless;
  // Whether the full pattern begins with a \b anchor; |ends| is the same for its last place.
  bool starts;
  bool ends;
};

TEST(Detectors, CompiledListKeepsTheEngineKindsAndPatternsInFileOrder) {
  // Order is part of the contract: row i is compared with detector i, so a pattern put in the
  // middle of the file shifts the rows after it.
  const DetectorRow expected[] = {
      {"email", "generic", "", true, false, false},  // D1
      {"ssn", "us", "", false, true, true},
      {"ihi", "au", "ihi", false, true, true},
      {"ihi", "au", "ihi", false, true, true},
      {"card", "generic", "luhn", false, true, true},  // D5
      {"card", "generic", "luhn", false, true, true},
      {"card", "generic", "luhn", false, true, true},
      {"tfn", "au", "tfn", false, true, true},
      {"tfn", "au", "tfn", true, true, true},
      {"abn", "au", "abn", false, true, true},  // D10
      {"abn", "au", "abn", true, true, true},
      {"acn", "au", "acn", false, true, true},
      {"acn", "au", "acn", true, true, true},
      {"medicare", "au", "medicare", false, true, true},
      {"crn", "au", "", false, true, true},  // D15
      {"crn", "au", "", true, true, true},
      {"bsb", "au", "", true, true, true},
      {"phone", "au", "", false, true, true},
      {"phone", "au", "", false, false, true},
      {"phone", "au", "", false, false, true},  // D20
      {"phone", "au", "", false, false, true},
      {"phone", "au", "", false, true, true},
      {"phone", "us", "", false, true, true},
  };
  const std::vector<Detector>& list = compile_detectors();
  ASSERT_EQ(list.size(), std::size(expected));
  for (size_t i = 0; i < list.size(); ++i) {
    SCOPED_TRACE("D" + std::to_string(i + 1));
    const Detector& d = list[i];
    const DetectorRow& row = expected[i];
    EXPECT_EQ(d.kind, row.kind);
    EXPECT_EQ(region_name(d.region), row.region);
    EXPECT_EQ(d.checksum.value_or(""), row.checksum);
    EXPECT_EQ(d.validator.has_value(), *row.checksum != '\0');
    if (d.checksum) {
      EXPECT_EQ(d.validator, validator_named(*d.checksum));
    }
    EXPECT_EQ(d.starts_with_boundary, row.starts);
    EXPECT_EQ(d.ends_with_boundary, row.ends);
    // Both forms of a pattern carry the same flags. The -u part turns Unicode matching off; i
    // appears just for the caseless rows.
    const std::string prefix = row.caseless ? "(?i-u)" : "(?-u)";
    EXPECT_TRUE(d.full.source().starts_with(prefix)) << d.full.source();
    EXPECT_TRUE(d.relaxed.source().starts_with(prefix)) << d.relaxed.source();
  }
  // Email has no edge anchor, so both forms are equal. The next pattern loses \b at both ends, and
  // list[18], which starts with a literal plus sign, loses the closing one alone.
  EXPECT_EQ(list[0].full.source(), "(?i-u)[a-z0-9._%+-]+@[a-z0-9.-]+\\.[a-z]{2,}");
  EXPECT_EQ(list[0].relaxed.source(), list[0].full.source());
  EXPECT_EQ(list[1].full.source(), "(?-u)\\b\\d{3}-\\d{2}-\\d{4}\\b");
  EXPECT_EQ(list[1].relaxed.source(), "(?-u)\\d{3}-\\d{2}-\\d{4}");
  EXPECT_EQ(list[18].relaxed.source(), "(?-u)\\+61[-. ]?0?4\\d{2}[-. ]?\\d{3}[-. ]?\\d{3}");
  // The same list for every caller.
  EXPECT_EQ(&compile_detectors(), &list);
}

TEST(Detectors, ConcurrentFirstCallersShareOneList) {
  std::vector<const std::vector<Detector>*> seen(4);
  std::vector<std::thread> threads;
  // |seen| has its full size before the threads start and each writes its own slot, so the writes
  // need no lock; the joins come before the reads.
  for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&seen, i] { seen[i] = &compile_detectors(); });
  for (auto& t : threads) t.join();
  for (const auto* list : seen) EXPECT_EQ(list, &compile_detectors());
}

TEST(Detectors, CompiledInFileIsStrictJsonWithEveryKind) {
  auto parsed = parse_json(pii_patterns_json());
  ASSERT_TRUE(parsed.ok()) << json_error_text(parsed.error());
  std::vector<std::string> kinds;
  for (const Json& k : parsed->at("kinds")) kinds.push_back(k.at("kind").get<std::string>());
  // Thirteen kinds, two more than the compiled list holds: date and id are in the file but give no
  // detector there.
  EXPECT_EQ(kinds, (std::vector<std::string>{"email", "ssn", "ihi", "card", "tfn", "abn", "acn", "medicare", "crn",
                                             "bsb", "phone", "date", "id"}));
}

TEST(Detectors, BuilderAppliesSurfacesRegionsFlagsAndEdgeAnchors) {
  // Of eight patterns four are kept. What is dropped for its surfaces is not checked further:
  // region mars, checksum mod97 and the broken pattern ( would each abort in a kept one. Surface
  // names are compared exactly, so Engine is not engine. An empty surfaces list drops its pattern,
  // while null or no list keeps it.
  const std::string file = kind_file(R"(
    {"kind": "a", "region": "au", "checksum": null, "label": "A", "display": "x", "autoRedact": true,
     "patterns": [
       {"re": "\\b", "comment": "only an anchor"},
       {"re": "x\\b", "region": "us", "flags": "gi", "labeled": true},
       {"re": "\\bx", "surfaces": ["desktop", "engine"], "region": null, "flags": null},
       {"re": "y", "surfaces": ["desktop"], "region": "mars"}
     ]},
    {"kind": "b", "surfaces": ["desktop"], "checksum": "mod97", "patterns": [{"re": "("}]},
    {"kind": "c", "surfaces": null, "checksum": "luhn", "label": ["C"],
     "patterns": [{"re": "\\b\\d+\\b", "surfaces": []}]},
    {"kind": "d", "surfaces": ["engine"], "patterns": [{"re": "z", "surfaces": ["Engine"]}, {"re": "\\bz\\b"}]}
  )");
  const std::vector<Detector> list = build_detectors(file);
  ASSERT_EQ(list.size(), 4u);

  EXPECT_EQ(list[0].kind, "a");
  // A lone \b counts as the opening anchor and not also as the closing one, which leaves the
  // relaxed form with nothing but its flags.
  EXPECT_EQ(list[0].full.source(), "(?-u)\\b");
  EXPECT_EQ(list[0].relaxed.source(), "(?-u)");
  EXPECT_TRUE(list[0].starts_with_boundary);
  EXPECT_FALSE(list[0].ends_with_boundary);
  EXPECT_EQ(list[0].region, Region::Au);
  EXPECT_FALSE(list[0].checksum);

  // Of the flags gi, the i shows in the pattern and the g leaves no trace. This pattern's own
  // region replaces the kind's.
  EXPECT_EQ(list[1].full.source(), "(?i-u)x\\b");
  EXPECT_EQ(list[1].relaxed.source(), "(?i-u)x");
  EXPECT_FALSE(list[1].starts_with_boundary);
  EXPECT_TRUE(list[1].ends_with_boundary);
  EXPECT_EQ(list[1].region, Region::Us);

  EXPECT_EQ(list[2].full.source(), "(?-u)\\bx");
  EXPECT_EQ(list[2].relaxed.source(), "(?-u)x");
  // A null region falls back to the kind's. Where neither names one, as in kind d, the result is
  // Generic.
  EXPECT_EQ(list[2].region, Region::Au);

  // Kind c's only pattern names no surface at all; kind d keeps its second.
  EXPECT_EQ(list[3].kind, "d");
  EXPECT_EQ(list[3].full.source(), "(?-u)\\bz\\b");
  EXPECT_EQ(list[3].relaxed.source(), "(?-u)z");
  EXPECT_EQ(list[3].region, Region::Generic);
}

TEST(Detectors, CompiledPatternsMatchBytesWithUnicodeOff) {
  const std::vector<Detector> list = build_detectors(kind_file(R"(
    {"kind": "w", "patterns": [{"re": "\\b\\w+\\b"}, {"re": "[a-z]+", "flags": "i"}, {"re": "\\xff"}]})"));
  ASSERT_EQ(list.size(), 3u);
  auto matches = [](const ByteRegex& re, std::string_view text) {
    std::vector<std::string> out;
    // Matches arrive as a start and an end offset, the end not included, so 0 and 3 give three
    // bytes. Complete means the search was not cut short by a limit.
    EXPECT_EQ(re.for_each_match(text, [&](size_t a, size_t b) { out.emplace_back(text.substr(a, b - a)); }),
              SearchEnd::Complete);
    return out;
  };
  // "é" is two bytes that are neither word bytes nor letters.
  EXPECT_EQ(matches(list[0].full, "caf\xC3\xA9 x_1"), (std::vector<std::string>{"caf", "x_1"}));
  EXPECT_EQ(matches(list[1].full, "AbC\xC3\x89z"), (std::vector<std::string>{"AbC", "z"}));
  // A class or escape matches one byte, even inside a UTF-8 sequence.
  EXPECT_EQ(matches(list[2].full, "a\xFF\xC3\xFF"), (std::vector<std::string>{"\xFF", "\xFF"}));
}

// The suite name ends in DeathTest so that the test library runs it ahead of the others, before
// the thread test above has started threads in the process.
TEST(DetectorsDeathTest, FaultsInThePatternFileAbortWithTheirMessage) {
  struct Case {
    const char* name;
    std::string file;
    std::string message;
  };
  // The shape of the file is checked for every kind, kept or not; checksum names are checked even
  // where a kind has no patterns. Offsets count the flag prefix: (?-u) is five bytes, so (ab fails
  // at 5 + 3 = 8. In the last case stripping \b from \\b leaves one backslash, which fails at 5 +
  // 1 = 6.
  const Case cases[] = {
      {"duplicate key", R"({"kinds": [{"kind": "a", "kind": "b", "patterns": []}]})", "pii-patterns.json must parse"},
      {"not JSON", "{\"kinds\": [", "pii-patterns.json must parse"},
      {"text after the file", R"({"kinds": []} x)", "pii-patterns.json must parse"},
      {"file not an object", R"([{"kinds": []}])", "pii-patterns.json must parse"},
      {"kinds not a list", R"({"kinds": {"kind": "a", "patterns": []}})", "pii-patterns.json must parse"},
      {"kind as an array", kind_file(R"(["a", null, null, null, []])"), "pii-patterns.json must parse"},
      // Keys the core does not read are skipped, yet a repeat is refused in
      // them as anywhere else.
      {"repeated other key", R"({"comment": "a", "comment": "b", "kinds": []})", "pii-patterns.json must parse"},
      {"repeat inside another key", kind_file(R"({"kind": "a", "display": {"x": 1, "x": 2}, "patterns": []})"),
       "pii-patterns.json must parse"},
      {"repeated label", kind_file(R"({"kind": "a", "label": "A", "label": "B", "patterns": []})"),
       "pii-patterns.json must parse"},
      {"kinds missing", R"({"comment": []})", "pii-patterns.json must parse"},
      {"re missing", kind_file(R"({"kind": "a", "patterns": [{"flags": "i"}]})"), "pii-patterns.json must parse"},
      {"patterns missing", kind_file(R"({"kind": "a"})"), "pii-patterns.json must parse"},
      {"surfaces not a list", kind_file(R"({"kind": "a", "surfaces": "engine", "patterns": []})"),
       "pii-patterns.json must parse"},
      {"region not text", kind_file(R"({"kind": "a", "patterns": [{"re": "x", "region": 1}]})"),
       "pii-patterns.json must parse"},
      // Checked even in a kind the core does not keep.
      {"fault in a desktop kind", kind_file(R"({"kind": "a", "surfaces": ["desktop"], "patterns": [{}]})"),
       "pii-patterns.json must parse"},
      {"unknown checksum", kind_file(R"({"kind": "iban", "checksum": "mod97", "patterns": []})"),
       "unknown checksum 'mod97' for kind 'iban'"},
      {"unknown kind region", kind_file(R"({"kind": "a", "region": "eu", "patterns": [{"re": "x"}]})"),
       "unknown region 'eu' for kind 'a'"},
      {"unknown pattern region", kind_file(R"({"kind": "a", "patterns": [{"re": "x", "region": "AU"}]})"),
       "unknown region 'AU' for kind 'a'"},
      {"mid-pattern anchor", kind_file(R"({"kind": "a", "patterns": [{"re": "\\bab\\bc\\b"}]})"),
       "pattern for kind 'a' ('\\bab\\bc\\b') has a \\b anchor that is not at the very start/end \xE2\x80\x94 "
       "detect_dual_pass's pass-2 boundary relaxation only strips/relaxes EDGE anchors; a mid-pattern \\b needs its "
       "own review before this assumption can be extended to it"},
      {"bad regex", kind_file(R"({"kind": "a", "patterns": [{"re": "(ab"}]})"),
       "bad regex for kind 'a': missing closing parenthesis at offset 8"},
      // A literal backslash before a final b reads as an edge anchor; what
      // is left, a lone backslash, does not compile.
      {"bad relaxed regex", kind_file(R"({"kind": "a", "patterns": [{"re": "\\\\b"}]})"),
       "bad relaxed regex for kind 'a': \\ at end of pattern at offset 6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The call runs in a child process, so the abort ends that process and the loop goes on.
    EXPECT_DEATH(build_detectors(c.file), exact(c.message));
  }
}

TEST(Validators, PublishedExamplesPassAndFailWithTheCheckDigitChanged) {
  struct Case {
    const char* validator;
    const char* number;
    bool passes;
  };
  // Two rows worked through: the TFN 123 456 782 has the weighted sum 253 = 11 * 23, and ending in
  // 9 instead it has 323, which leaves 4. The first eight Medicare digits, 2123 4567, sum to 170
  // with their weights, so the ninth must be 0; one or two digits may follow it, not none and not
  // three. A single 0 passes Luhn, so that check alone sets no minimum length.
  const Case cases[] = {
      {"luhn", "4111 1111 1111 1111", true},
      {"luhn", "4111 1111 1111 1112", false},
      {"luhn", "5555 5555 5555 4444", true},
      {"luhn", "5555 5555 5555 4445", false},
      {"luhn", "3782 822463 10005", true},
      {"luhn", "3782 822463 10006", false},
      {"luhn", "0", true},
      {"ihi", "8003 6012 3456 7894", true},
      {"ihi", "8003 6012 3456 7895", false},
      {"ihi", "4111 1111 1111 1111", false},  // passes Luhn, not 800360
      {"ihi", "8003 6012 3456 789", false},   // 15 digits
      {"tfn", "123 456 782", true},
      {"tfn", "123 456 789", false},
      {"tfn", "123 456 782 0", false},
      {"abn", "51 824 753 556", true},
      {"abn", "51 824 753 557", false},
      {"abn", "51 824 753 55", false},
      {"acn", "000 000 019", true},
      {"acn", "000 000 018", false},
      {"acn", "000 000 19", false},
      {"medicare", "2123 45670 1", true},
      {"medicare", "2123 45670 12", true},
      {"medicare", "2123 45671 1", false},
      {"medicare", "2123 45671 12", false},
      // The check digit is right for each of these, the first digit is not.
      {"medicare", "0123 45678 1", false},
      {"medicare", "1123 45679 1", false},
      {"medicare", "7123 45675 1", false},
      {"medicare", "8123 45676 1", false},
      {"medicare", "9123 45677 1", false},
      {"medicare", "2123 45670", false},
      {"medicare", "2123 45670 123", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.validator) + " " + c.number);
    const auto v = validator_named(c.validator);
    // A missing validator would let any number pass, as the next test shows, so a mistyped name
    // must stop the test here.
    ASSERT_TRUE(v);
    EXPECT_EQ(checksum_passes(v, c.number), c.passes);
  }
}

TEST(Validators, DigitsAreEveryByteZeroToNineAndNoDigitsFail) {
  EXPECT_TRUE(checksum_passes(Validator::Tfn, "123 456 782"));
  // Separators and the three bytes of a zero width space are passed over. The literal is split so
  // that the final 2 is not taken into the hex escape.
  EXPECT_TRUE(checksum_passes(Validator::Tfn,
                              "TFN:1-2-3.456/78\xE2\x80\x8B"
                              "2"));
  EXPECT_TRUE(checksum_passes(std::nullopt, "no digits"));
  // No digits would give a sum of zero, which divides evenly, so emptiness has to be refused on
  // its own account.
  for (const char* name : {"luhn", "ihi", "tfn", "abn", "acn", "medicare"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(checksum_passes(validator_named(name), "no digits"));
    EXPECT_FALSE(validate(*validator_named(name), {}));
  }
  EXPECT_FALSE(validator_named("Luhn"));
  EXPECT_FALSE(validator_named(""));
}

TEST(LabelSet, HoldsEveryKindsLabelSortedByBytes) {
  // Held by reference, because the last check compares addresses and a copy would fail it.
  const auto& labels = pii_label_set();
  // Byte order puts capitals ahead of small letters, so TFN comes before card. Labels of kinds
  // without a detector, date and ID, are included.
  EXPECT_EQ(std::vector<std::string>(labels.begin(), labels.end()),
            (std::vector<std::string>{"ABN", "ACN", "BSB", "CRN", "ID", "IHI", "Medicare", "SSN", "TFN", "card", "date",
                                      "email", "phone"}));
  EXPECT_TRUE(labels.contains(std::string_view("TFN")));
  EXPECT_FALSE(labels.contains(std::string_view("tfn")));
  EXPECT_EQ(&pii_label_set(), &labels);
}

TEST(ProfileEncoders, AppendBigEndianLengthsAndCounts) {
  // Starts with one byte in place to show that the encoders append. A field is a four-byte length
  // and then its bytes, so an empty one is four zeros; a count is four bytes.
  std::vector<uint8_t> buffer = {0xAA};
  profile_put_field(buffer, "abc");
  profile_put_field(buffer, "");
  profile_put_count(buffer, 0x01020304);
  profile_put_count(buffer, 0xFFFFFFFFu);
  EXPECT_EQ(buffer,
            (std::vector<uint8_t>{0xAA, 0, 0, 0, 3, 0x61, 0x62, 0x63, 0, 0, 0, 0, 1, 2, 3, 4, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(ProfileEncodersDeathTest, CountBeyondThirtyTwoBitsAborts) {
  std::vector<uint8_t> buffer;
  // 2^32 is the first count that four bytes cannot hold; the test above encodes the largest that
  // fits. The caret is escaped because the message is matched as a regular expression.
  EXPECT_DEATH(profile_put_count(buffer, uint64_t{1} << 32), "a profile holds far fewer than 2\\^32 items");
}

}  // namespace
}  // namespace veskar
