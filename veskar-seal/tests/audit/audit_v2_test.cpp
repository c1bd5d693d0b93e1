/*
 * Checks a JSON audit report from both sides: the writer must give fixed bytes, and the strict
 * reader must turn those bytes into a typed record or refuse a changed report with a set sentence.
 * A fixture supplies the JSON tree, the record it stands for and the name of the stored file.
 * Reader tests change either the stored text, through replace_once, or a copy of the tree that is
 * written out and read again. refusal() returns the reader's sentence, with the empty string
 * meaning the report was read, and position_after() works out the line and column that sentence
 * has to name.
 */
#include "veskar/report/audit_v2.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "audit_fixtures.hpp"

namespace veskar {
namespace {

using audit_fixtures::Golden;
using audit_fixtures::read_data;

// The writer a golden file was made with.
std::string write(const Golden& g) { return g.compact ? write_report_json_compact(g.tree) : write_report_json(g.tree); }

// Built anew on each call, so a test may change the trees it gets without touching another test.
std::vector<Golden> goldens() {
  std::vector<Golden> out;
  out.push_back(audit_fixtures::release_report());
  out.push_back(audit_fixtures::presented_report());
  out.push_back(audit_fixtures::reasons_report());
  return out;
}

// Ties the three forms of one report together: tree to bytes, bytes to typed record, and bytes
// through the generic parser back to the same bytes. A change of format has to update the stored
// file, the fixture tree and the fixture record together, or one of these comparisons fails.
TEST(AuditV2Golden, TreeWritesTheGoldenBytesWhichReadBackAsTheRecord) {
  for (const auto& g : goldens()) {
    SCOPED_TRACE(g.file);
    const std::string golden = read_data(g.file);
    EXPECT_EQ(write(g), golden);

    // The ASSERT has to come before the dereference, since a refused report holds a sentence and
    // no record.
    auto record = parse_audit_v2(golden);
    ASSERT_TRUE(record.ok()) << record.error();
    EXPECT_EQ(*record, g.record);

    // The generic reader and the writer reproduce the bytes exactly.
    JsonReadOptions keep_last;
    // Keeping the last of two equal keys follows the rule the typed reader applies inside
    // summary_by_reason.
    keep_last.duplicate_keys = DuplicateKeys::KeepLast;
    auto tree = parse_json(golden, keep_last);
    ASSERT_TRUE(tree.ok());
    EXPECT_EQ(g.compact ? write_report_json_compact(*tree) : write_report_json(*tree), golden);

    // python3's json module, sorting keys, rewrites the same bytes.
    EXPECT_EQ(audit_fixtures::python_rewrite(
                  g.file, g.compact ? "sort_keys=True, separators=(\",\", \":\")" : "sort_keys=True, indent=2"),
              golden);
  }
}

// The order matters because the goldens are compared byte for byte, and the python rewrite sorts
// its keys too.
TEST(AuditV2Golden, KeysAreWrittenInByteOrderAtEveryDepth) {
  const std::string golden = read_data("release.json");
  const char* const top[] = {"all_passed", "created_at",   "declared_labels",   "declared_ocr_layer",
                             "document",   "entries",      "metadata_scrubbed", "page_count",
                             "provenance", "region_count", "release_check",     "schema",
                             "session",    "signature",    "summary_by_reason", "warnings"};
  // The search needle holds a line break and exactly two spaces before the quote, so it finds
  // members of the outermost object only; a deeper key of the same name is indented further. Each
  // key must then start later in the text than the one before it.
  size_t at = 0;
  for (const char* key : top) {
    const size_t found = golden.find("\n  \"" + std::string(key) + "\": ");
    ASSERT_NE(found, std::string::npos) << key;
    // Starting from 0 works for the first key as well: the text opens with a brace at byte 0, so
    // the line break before "all_passed" is at byte 1.
    EXPECT_GT(found, at) << key;
    at = found;
  }
  // The reader's tables declare a bbox as x, y, width, height, so finding height first shows that
  // the text follows the sorted names and not the declaration order. The line break straight after
  // 700.5 shows that y is the last member.
  EXPECT_NE(golden.find("\"height\": 14.25,\n        \"width\": 12.0,\n        \"x\": 72.0,\n        \"y\": 700.5\n"),
            std::string::npos);
  // Reasons order by their UTF-8 bytes.
  const std::string reasons = read_data("reasons.json");
  // "B" is byte 0x42 and comes before "a" at 0x61; "ab" follows "a" because a prefix sorts first;
  // "é" begins with byte 0xC3 and so comes after every ASCII letter. A locale-aware or case-blind
  // sort would give another order.
  EXPECT_NE(reasons.find(R"("summary_by_reason":{"B":1,"a":1,"ab":1,"b":1,"é":1})"), std::string::npos);
}

// Works on the release fixture's tree in place, so the order of the steps counts: the valid text
// is taken first, then numbers are spoiled one after another, and the fixture is fetched again
// before the last case.
TEST(AuditV2Writer, NumbersTextsAndLayout) {
  Golden g = audit_fixtures::release_report();
  const std::string golden = write_report_json(g.tree);
  // A whole-number float keeps its fraction; counts never get one.
  EXPECT_NE(golden.find("\"width\": 12.0,"), std::string::npos);
  EXPECT_NE(golden.find("\"page_count\": 3,"), std::string::npos);
  // These are 17 significant digits, the most a double can need to read back as the same value.
  // Rounding to fewer digits would change the number on the way through the file.
  EXPECT_NE(golden.find("\"render_scale\": 2.0833333333333335,"), std::string::npos);
  // Control characters escaped in lowercase hex; "/" and non-ASCII raw.
  EXPECT_NE(golden.find(R"(\"Jane/Doe\" é\u001f")"), std::string::npos);
  // Empty containers sit on their key's line; nothing follows the last brace.
  EXPECT_NE(golden.find("\"evidence\": [],\n"), std::string::npos);
  EXPECT_EQ(golden.back(), '}');
  EXPECT_EQ(golden.find('\r'), std::string::npos);
  EXPECT_NE(write_report_json(audit_fixtures::presented_report().tree).find("\"summary_by_reason\": {},\n"),
            std::string::npos);

  // Writing never fails: a non-finite font size becomes null, which the
  // reader then refuses.
  const PlacedLabel labels[] = {{"X", 0, std::numeric_limits<double>::infinity()}};
  // Two numbers are spoiled, one with infinity and one with NaN, since JSON can express neither.
  // Both members stay in the text, so the reader refuses them for their type and not as missing.
  g.tree["declared_labels"] = declared_labels_json(labels);
  g.tree["entries"][0]["bbox"]["width"] = std::numeric_limits<double>::quiet_NaN();
  const std::string text = write_report_json(g.tree);
  EXPECT_NE(text.find("\"font_size\": null"), std::string::npos);
  EXPECT_NE(text.find("\"width\": null"), std::string::npos);
  auto r = parse_audit_v2(text);
  ASSERT_FALSE(r.ok());
  // Calling rfind with position 0 can only match at the very start, so this is a prefix test. The
  // line and column are left out because they depend on the layout of the whole report.
  EXPECT_EQ(r.error().rfind("invalid type: null, expected f64 at line ", 0), 0u) << r.error();
  // With the width valid again, the font size is the only number still written as null, so this
  // refusal can have no other cause.
  g.tree["entries"][0]["bbox"]["width"] = 12.0;
  r = parse_audit_v2(write_report_json(g.tree));
  ASSERT_FALSE(r.ok()) << "the infinite font size alone refuses the report";
  EXPECT_EQ(r.error().rfind("invalid type: null, expected f64 at line ", 0), 0u) << r.error();

  // An integer bbox member reads as the same number.
  g = audit_fixtures::release_report();
  // The tree holds a JSON integer here, and the next check makes sure the text really says 12 and
  // not 12.0; otherwise the reader would never meet the integer form.
  g.tree["entries"][0]["bbox"]["width"] = 12;
  const std::string integer = write_report_json(g.tree);
  EXPECT_NE(integer.find("\"width\": 12,"), std::string::npos);
  auto back = parse_audit_v2(integer);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back->entries[0].bbox.width, 12.0);
}

// The cap counts bytes, not characters: 4096 bytes pass unchanged and 4097 are cut. The cut must
// fall between whole UTF-8 characters, so the kept part can be a little shorter than the cap.
TEST(AuditV2Helpers, CapDetail) {
  const std::string e_acute = "\xC3\xA9";
  const std::string euro = "\xE2\x82\xAC";
  // The mark takes 16 bytes: one space, three for the ellipsis, and twelve for the space and
  // "(truncated)". It is added after the cut and not counted in the cap, hence the + 16 in the
  // size check below.
  const std::string mark = " \xE2\x80\xA6 (truncated)";
  struct Case {
    std::string input;
    std::string expected;
  } cases[] = {
      {std::string(4096, 'a'), std::string(4096, 'a')},
      {std::string(4096, 'a') + "b", std::string(4096, 'a') + mark},
      // A character that starts at byte 4096 is dropped whole.
      {std::string(4096, 'a') + e_acute, std::string(4096, 'a') + mark},
      // A three-byte character at bytes 4095 to 4097 is cut before it.
      {std::string(4095, 'a') + euro + "zz", std::string(4095, 'a') + mark},
      {std::string(4094, 'a') + e_acute + "zz", std::string(4094, 'a') + e_acute + mark},
      {"", ""},
  };
  for (const auto& c : cases) {
    auto once = cap_detail(c.input);
    ASSERT_TRUE(once.has_value());
    EXPECT_EQ(*once, c.expected) << c.input.size();
    EXPECT_LE(once->size(), kDetailCap + 16);
    // This is more than a formality. For the euro case the first result is 4095 letters and the
    // mark, 4111 bytes in all, which is over the cap again. Simply cutting at byte 4096 would keep
    // the mark's leading space and add a second mark, so an already capped text must come back
    // unchanged.
    EXPECT_EQ(cap_detail(once), once) << "capping twice is capping once";
  }
  // No detail and an empty detail stay different: nullopt remains nullopt, while the last case
  // above returns an empty string.
  EXPECT_EQ(cap_detail(std::nullopt), std::nullopt);
}

// Three pages are given but n is 2, so page 7 gets no item. The existing evidence stays in front,
// and a label without a known page still gets its item, only with no "page" member instead of a
// null one.
TEST(AuditV2Helpers, LabelsPresentEvidenceStopsAtN) {
  const std::optional<uint64_t> pages[] = {4, std::nullopt, 7};
  Json base = Json::array({Json{{"code", "x"}}});
  EXPECT_EQ(labels_present_evidence(base, pages, 2),
            Json::parse(R"([{"code":"x"},{"code":"labels_present","page":4},{"code":"labels_present"}])"));
  // With n at 0 the base comes back as it was, even though pages are present.
  EXPECT_EQ(labels_present_evidence(base, pages, 0), base);
}

// Reads |text| and answers the sentence it is refused with ("" when read).
std::string refusal(const std::string& text) {
  // Because an accepted report gives the empty string, comparing with "" is how the tests below
  // state that a text must be read.
  auto r = parse_audit_v2(text);
  return r.ok() ? std::string() : r.error();
}

// Where |needle| (the |nth| occurrence) ends in |text|, as the reader's
// " at line L column C" names its last byte.
std::string position_after(const std::string& text, const std::string& needle, int nth = 1) {
  size_t at = std::string::npos;
  for (int i = 0; i < nth; ++i) at = text.find(needle, at == std::string::npos ? 0 : at + 1);
  // Returns words that no refusal ends with, so a needle that has gone out of date makes the
  // comparison fail instead of passing unnoticed.
  if (at == std::string::npos) return "(not found)";
  const size_t last = at + needle.size() - 1;
  size_t line = 1, column = 0;
  for (size_t i = 0; i <= last; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// Changes the first occurrence only, so a pattern has to be long enough to pick out the place that
// is meant. When the pattern is gone, the result starts with a parenthesis and is not JSON, which
// makes the calling test fail.
std::string replace_once(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  if (at == std::string::npos) return "(pattern missing: " + from + ")";
  return text.replace(at, from.size(), to);
}

// The page member of the second entry, which the sentences below change.
const std::string kEntryPage = "\"page\": 2,\n      \"reason_code\"";

// Compares whole sentences, position included. The position depends on the kind of fault: a bad
// key is named at the key's closing quote, a bad value at its last byte, and a missing member at
// the brace that closes the record.
TEST(AuditV2Reader, ExactSentencesWithTheirPositions) {
  const std::string golden = read_data("release.json");
  {
    // The new text holds the page member twice, with equal values. It is refused at the closing
    // quote of the second key, before its value matters.
    const std::string t = replace_once(golden, kEntryPage, "\"page\": 2,\n      " + kEntryPage);
    EXPECT_EQ(refusal(t), "duplicate field `page`" + position_after(t, "\"page\": 2,\n      \"page\""));
  }
  {
    // Variant names are matched with their case, so a capital letter is enough for a refusal.
    const std::string t = replace_once(golden, "\"mode\": \"release\"", "\"mode\": \"Release\"");
    EXPECT_EQ(refusal(t),
              "unknown variant `Release`, expected `release` or `presented`" + position_after(t, "\"Release\""));
  }
  {
    // 4294967296 is 2 to the 32nd, one more than a u32 can hold. The largest value that fits,
    // 4294967295, must still be read, which pins the limit from both sides.
    const std::string t = replace_once(golden, "\"profile_version\": 1", "\"profile_version\": 4294967296");
    EXPECT_EQ(refusal(t), "invalid value: integer `4294967296`, expected u32" + position_after(t, "4294967296"));
    EXPECT_EQ(refusal(replace_once(golden, "\"profile_version\": 1", "\"profile_version\": 4294967295")), "");
  }
  {
    const std::string t = replace_once(golden, kEntryPage, "\"page\": -1,\n      \"reason_code\"");
    // The needle includes the key because a bare -1 could match earlier text, such as part of a
    // date.
    EXPECT_EQ(refusal(t), "invalid value: integer `-1`, expected u64" + position_after(t, "\"page\": -1"));
  }
  {
    const std::string t = replace_once(golden, kEntryPage, "\"page\": 1.5,\n      \"reason_code\"");
    EXPECT_EQ(refusal(t), "invalid type: floating point `1.5`, expected u64" + position_after(t, "\"page\": 1.5"));
    // 2e0 equals 2, but an exponent makes it a floating-point number, and a count takes integers
    // only. The sentence shows the parsed value, 2.0, and not the text as it was written.
    EXPECT_EQ(refusal(replace_once(golden, kEntryPage, "\"page\": 2e0,\n      \"reason_code\""))
                  .rfind("invalid type: floating point `2.0`, expected u64", 0),
              0u);
  }
  {
    // After the closing brace only whitespace may follow. The sentence points at the x itself,
    // past the line break and the space, while space, line break, tab and carriage return are
    // accepted just below.
    const std::string t = golden + "\n x";
    EXPECT_EQ(refusal(t), "trailing characters" + position_after(t, "}\n x"));
    EXPECT_EQ(refusal(golden + " \n\t\r"), "");
  }
  {
    // Missing members are named at the "}" that closes their record.
    const std::string t = replace_once(golden, "\"covers\": \"whole delivered file\",\n", "");
    // Sorted keys put public_key last in the signature, so its run of d's, the quote and the line
    // break lead up to the closing brace that the sentence must name.
    EXPECT_EQ(refusal(t), "missing field `covers`" + position_after(t, std::string(96, 'd') + "\"\n  }"));
  }
  {
    // The reader stops at the unknown key itself. The names it lists follow the declaration order,
    // which differs from the sorted order in the text, so reordering the declared members changes
    // this sentence.
    const std::string t = replace_once(golden, "\"fingerprint\"", "\"z\": 1,\n    \"fingerprint\"");
    EXPECT_EQ(refusal(t),
              "unknown field `z`, expected one of `algorithm`, `public_key`, `fingerprint`, `covers`, "
              "`key_scope`" +
                  position_after(t, "\"z\""));
  }
}

// Covers spellings the writer does not produce in the golden but the reader must still take, each
// next to a close neighbour that it must refuse. Accepted forms are compared with the whole
// expected record, so a form that disturbs another member fails too.
TEST(AuditV2Reader, FormsItAcceptsAndRefuses) {
  const std::string golden = read_data("release.json");
  const AuditV2 expected = audit_fixtures::release_report().record;
  const auto reads_as = [&](const std::string& text) {
    auto r = parse_audit_v2(text);
    EXPECT_TRUE(r.ok()) << r.error();
    // A refusal has already been recorded as a failure above; returning an empty record lets the
    // test go on without dereferencing a result that holds only a sentence.
    return r.ok() ? *r : AuditV2{};
  };

  // An enumeration as a one-member object.
  EXPECT_EQ(reads_as(replace_once(golden, "\"mode\": \"release\"", "\"mode\": {\"release\": null}")), expected);
  EXPECT_EQ(refusal(replace_once(golden, "\"mode\": \"release\"", "\"mode\": {\"release\": null, \"presented\": null}"))
                .rfind("invalid value: map, expected map with a single key", 0),
            0u);

  // A record as an array of its values in declaration order.
  const std::string document_object =
      golden.substr(golden.find("\"document\": {"),
                    golden.find("}", golden.find("\"document\": {")) - golden.find("\"document\": {") + 1);
  // The values follow the declaration order: source_filename, output_filename, input_sha256,
  // inspected_content_sha256. A null in the first place reads as no source filename, which is why
  // no_source has that member reset.
  const std::string four = std::string("\"document\": [null, \"contract-redacted.pdf\", \"") + std::string(64, 'a') +
                           "\", \"" + std::string(64, 'b') + "\"]";
  AuditV2 no_source = expected;
  no_source.document.source_filename.reset();
  EXPECT_EQ(reads_as(replace_once(golden, document_object, four)), no_source);
  // Drops the closing bracket and adds a fifth value. The reader takes its four values and then
  // meets more text, so the refusal speaks of trailing characters, not of a length, and points at
  // the opening quote of the extra value.
  const std::string five = four.substr(0, four.size() - 1) + ", \"x\"]";
  const std::string t5 = replace_once(golden, document_object, five);
  EXPECT_EQ(refusal(t5), "trailing characters" + position_after(t5, std::string(64, 'b') + "\", \""));
  // Too few values is a different case: the shortage is known only at the closing bracket, and the
  // sentence gives the number found, 2, and the number needed, 4.
  const std::string t2 = replace_once(golden, document_object, "\"document\": [null, \"out.pdf\"]");
  EXPECT_EQ(refusal(t2),
            "invalid length 2, expected struct DocumentV2 with 4 elements" + position_after(t2, "\"out.pdf\"]"));

  // The verification object: result anywhere, other members ignored.
  const std::string pass = "\"verification\": {\n        \"result\": \"pass\"\n      }";
  // The result comes last here, so the other members have to be held until it is known. With
  // "pass" the detail is not looked at, so even a number in its place does no harm.
  EXPECT_EQ(reads_as(replace_once(golden, pass, "\"verification\": {\"detail\": 5, \"z\": [1], \"result\": \"pass\"}")),
            expected);
  AuditV2 failed = expected;
  // With "fail" the detail becomes part of the record, although it stands before the result in the
  // text and an unknown member stands before both.
  failed.entries[0].verification = {StepResult::Fail, "late"};
  EXPECT_EQ(
      reads_as(replace_once(golden, pass, "\"verification\": {\"z\": {}, \"detail\": \"late\", \"result\": \"fail\"}")),
      failed);
  // A failed verification must say why: without a detail it is refused at its closing brace, while
  // a pass needs none.
  const std::string no_detail = replace_once(golden, pass, "\"verification\": {\"result\": \"fail\"}");
  EXPECT_EQ(refusal(no_detail), "missing field `detail`" + position_after(no_detail, "\"fail\"}"));
  EXPECT_EQ(refusal(replace_once(golden, pass, "\"verification\": {\"result\": \"maybe\"}"))
                .rfind("unknown variant `maybe`, expected `pass` or `fail`", 0),
            0u);
  EXPECT_EQ(refusal(replace_once(golden, pass, "\"verification\": {}")).rfind("missing field `result`", 0), 0u);

  // no_removed_text: absent or false both read as false.
  AuditV2 plain = expected;
  plain.release_check.no_removed_text = false;
  EXPECT_EQ(reads_as(replace_once(golden, "\"no_removed_text\": true", "\"no_removed_text\": false")), plain);

  // summary_by_reason keeps the later of two equal keys; elsewhere they refuse.
  AuditV2 later = expected;
  // Both entries name the same reason, first with 1 and then with 7, and the reader keeps 7
  // without adding the two.
  later.summary_by_reason["PII"] = 7;
  EXPECT_EQ(reads_as(replace_once(golden, "\"PII\": 1\n", "\"PII\": 1,\n    \"PII\": 7\n")), later);
}

// Ignored members count towards the depth as well, so an unknown key cannot be used to nest
// further than the reader allows.
TEST(AuditV2Reader, NestingLimitCountsEveryLevel) {
  // Entries sit four levels deep (report, entries, entry, verification); the
  // ignored member fills the levels up to the limit.
  const std::string golden = read_data("release.json");
  const std::string pass = "\"verification\": {\n        \"result\": \"pass\"\n      }";
  const auto nested = [&](size_t levels) {
    // A run of opening brackets and an equal run of closing ones make arrays nested exactly that
    // many levels deep.
    const std::string deep = std::string(levels, '[') + std::string(levels, ']');
    return replace_once(golden, pass, "\"verification\": {\"result\": \"pass\", \"z\": " + deep + "}");
  };
  // Four levels lead to the verification, so 123 more make 127, the deepest nesting that is read;
  // one more makes 128 and is refused. Moving the verification to another depth would shift both
  // numbers.
  EXPECT_EQ(refusal(nested(123)), "");
  EXPECT_EQ(refusal(nested(124)).rfind("recursion limit exceeded at line ", 0), 0u);
}

// The field tables: each record found at a path of the release golden (whose
// records carry every member), with its members in declaration order.
enum Presence { Required, NullAccepted, NullRefused };
// Required means that both leaving the member out and writing null are refused. NullAccepted means
// that both are read. NullRefused means that the member may be left out, but if it is there it
// must hold a value.
struct FieldRow {
  const char* key;
  Presence presence;
};
// The order of the fields is part of what is tested: it gives the list of names in the
// unknown-field sentence and decides which of two missing members is reported.
struct RecordRow {
  const char* path;  // JSON pointer into the golden tree
  std::vector<FieldRow> fields;
};

// An empty path is the JSON pointer for the whole report. A new member needs a row at its place in
// the declaration order, and a path must lead to an object in the release fixture. A verification
// has no row because it ignores unknown members, and session operations are tested on their own,
// since their members depend on "op".
const std::vector<RecordRow>& record_table() {
  static const std::vector<RecordRow> table = {
      {"",
       {{"schema", Required},
        {"all_passed", Required},
        {"metadata_scrubbed", Required},
        {"region_count", Required},
        {"page_count", Required},
        {"summary_by_reason", Required},
        {"warnings", Required},
        {"entries", Required},
        {"signature", Required},
        {"release_check", Required},
        {"created_at", Required},
        {"provenance", Required},
        {"document", Required},
        {"declared_labels", NullRefused},
        {"session", NullRefused},
        {"declared_ocr_layer", NullRefused}}},
      {"/provenance",
       {{"veskar_version", Required},
        {"engine_version", Required},
        {"qpdf_version", NullAccepted},
        {"platform", Required},
        {"decision_channel", NullRefused},
        {"build_sha", NullRefused}}},
      {"/document",
       {{"source_filename", NullAccepted},
        {"output_filename", Required},
        {"input_sha256", Required},
        {"inspected_content_sha256", Required}}},
      {"/entries/0",
       {{"page", Required},
        {"bbox", Required},
        {"timestamp", Required},
        {"reason_code", Required},
        {"verification", Required}}},
      {"/entries/0/bbox", {{"x", Required}, {"y", Required}, {"width", Required}, {"height", Required}}},
      {"/signature",
       {{"algorithm", Required},
        {"public_key", Required},
        {"fingerprint", Required},
        {"covers", Required},
        {"key_scope", NullAccepted}}},
      {"/release_check",
       {{"profile_id", Required},
        {"profile_version", Required},
        {"mode", Required},
        {"overall", Required},
        {"checks", Required},
        {"operator_decisions", Required},
        {"entity_profile_id", NullAccepted},
        {"entity_profile_revision", NullAccepted},
        {"entity_profile_sha256", NullRefused},
        {"no_removed_text", NullRefused}}},
      {"/release_check/checks/1",
       {{"id", Required},
        {"version", Required},
        {"class", Required},
        {"status", Required},
        {"applicability", Required},
        {"coverage", Required},
        {"evidence", Required},
        {"reason_code", NullAccepted},
        {"detail", NullAccepted}}},
      {"/release_check/checks/1/applicability",
       {{"state", Required}, {"evidence_code", Required}, {"detail", NullAccepted}}},
      {"/release_check/checks/2/evidence/0",
       {{"code", Required}, {"page", NullAccepted}, {"region_index", NullAccepted}}},
      {"/release_check/operator_decisions/0",
       {{"check_id", Required},
        {"check_version", Required},
        {"reason_code", Required},
        {"note", NullAccepted},
        {"actor", Required},
        {"decided_at", Required},
        {"overridden_status", Required},
        {"evidence_count", Required}}},
      {"/declared_labels/0", {{"entry", Required}, {"text", Required}, {"font_size", Required}}},
      {"/declared_ocr_layer", {{"asserted", Required}, {"pages", Required}}},
      {"/declared_ocr_layer/asserted",
       {{"engine", Required},
        {"version", Required},
        {"lang", Required},
        {"min_confidence", Required},
        {"render_scale", Required},
        {"candidate_sha256", Required}}},
      {"/declared_ocr_layer/pages/0",
       {{"page", Required},
        {"examined", Required},
        {"words", NullAccepted},
        {"text_sha256", NullAccepted},
        {"low_coverage", NullAccepted},
        {"reason", NullAccepted}}},
      {"/session", {{"operations", Required}, {"finalisation", Required}}},
      {"/session/finalisation",
       {{"region_emptiness", Required},
        {"removed_byte_survivor", Required},
        {"removed_content", Required},
        {"detection_profile_sha256", NullRefused}}},
  };
  return table;
}

// Rebuilds the reader's wording, which changes with the number of names: one stands alone, two are
// joined as `operations` or `finalisation`, and three or more become one of `entry`, `text`,
// `font_size`.
std::string expected_keys(const RecordRow& row) {
  std::string out = row.fields.size() > 2 ? "one of " : "";
  for (size_t i = 0; i < row.fields.size(); ++i) {
    if (i) out += row.fields.size() == 2 ? " or " : ", ";
    out += "`" + std::string(row.fields[i].key) + "`";
  }
  return out;
}

// For each record in the table, every member is removed and then set to null, two required members
// are removed together, and an unknown one is added. The fixture tree is changed, not the text, so
// the writer takes care of commas and layout.
TEST(AuditV2Reader, FieldTablesDriveMissingNullAndUnknownKeys) {
  const Json golden = audit_fixtures::release_report().tree;
  const auto read_with = [&](const std::function<void(Json&)>& change) {
    // Each change starts from a fresh copy, so one broken member cannot hide or cause the refusal
    // of the next.
    Json t = golden;
    change(t);
    return refusal(write_report_json(t));
  };
  for (const auto& row : record_table()) {
    const Json::json_pointer path(row.path);
    SCOPED_TRACE(std::string("record at '") + row.path + "'");
    // Stops the test if a path has gone out of date, as the lookups below would otherwise throw or
    // add members in the wrong place.
    ASSERT_TRUE(golden.contains(path) && golden.at(path).is_object());

    std::vector<const char*> required;
    for (const auto& f : row.fields) {
      SCOPED_TRACE(f.key);
      const std::string removed = read_with([&](Json& t) { t.at(path).erase(f.key); });
      const std::string nulled = read_with([&](Json& t) { t.at(path)[f.key] = nullptr; });
      if (f.presence == Required) {
        required.push_back(f.key);
        EXPECT_EQ(removed.rfind("missing field `" + std::string(f.key) + "` at line ", 0), 0u) << removed;
        EXPECT_EQ(nulled.rfind("invalid type: null, expected ", 0), 0u) << nulled;
      } else {
        EXPECT_EQ(removed, "");
        if (f.presence == NullAccepted) {
          EXPECT_EQ(nulled, "");
        } else {
          EXPECT_EQ(nulled.rfind("invalid type: null, expected ", 0), 0u) << nulled;
        }
      }
    }
    if (required.size() >= 2) {
      // Two missing: the first in declaration order is named.
      const std::string both = read_with([&](Json& t) {
        // The order in the text must not matter. In the provenance record, engine_version sorts
        // before veskar_version, yet with both gone the sentence names veskar_version, which is
        // declared first.
        t.at(path).erase(required[0]);
        t.at(path).erase(required[1]);
      });
      EXPECT_EQ(both.rfind("missing field `" + std::string(required[0]) + "` at line ", 0), 0u) << both;
    }
    const std::string extra = read_with([&](Json& t) { t.at(path)["z"] = 1; });
    EXPECT_EQ(extra.rfind("unknown field `z`, expected " + expected_keys(row) + " at line ", 0), 0u) << extra;
  }
  // An unknown member of a verification is ignored.
  EXPECT_EQ(read_with([](Json& t) { t["entries"][0]["verification"]["z"] = 1; }), "");
  // The value changes and the whole refusal, position included, must stay the same, as the reader
  // stops at the key. The next check pins what that refusal says.
  EXPECT_EQ(read_with([](Json& t) { t["entries"][0]["bbox"]["z"] = 1; }),
            read_with([](Json& t) { t["entries"][0]["bbox"]["z"] = 2; }));
  EXPECT_EQ(read_with([](Json& t) {
              t["entries"][0]["bbox"]["z"] = 1;
            }).rfind("unknown field `z`, expected one of `x`, `y`, `width`, `height` at line ", 0),
            0u);
}

// The "op" member decides which other members an operation may have. Operation 5 accepts only
// `algorithm` and refuses `at`, while operation 2 takes `at` and `content_sha256`. The lists of
// expected names leave out "op" itself.
TEST(AuditV2Reader, SessionOperations) {
  const Json golden = audit_fixtures::release_report().tree;
  const auto read_with = [&](const std::function<void(Json&)>& change) {
    Json t = golden;
    change(t);
    return refusal(write_report_json(t));
  };
  auto& ops = golden["session"]["operations"];
  struct Case {
    std::function<void(Json&)> change;
    const char* sentence;  // leading words; "" when the report reads
  } cases[] = {
      {[](Json& t) { t["session"]["operations"][5]["at"] = "2026-12-14T10:00:03.000Z"; },
       "unknown field `at`, expected `algorithm`"},
      {[](Json& t) { t["session"]["operations"][0].erase("label_count"); }, "missing field `label_count`"},
      {[](Json& t) { t["session"]["operations"][2]["z"] = 1; }, "unknown field `z`, expected `at` or `content_sha256`"},
      {[](Json& t) { t["session"]["operations"][1].erase("op"); }, "missing field `op`"},
      {[](Json& t) { t["session"]["operations"][1]["op"] = "rescan"; },
       "unknown variant `rescan`, expected one of `redact`, `verify_regions`, `inspect`, `detector_rescan`, "
       "`build_report`, `seal`"},
      {[](Json& t) { t["session"]["operations"][1]["result"] = "ok"; },
       "unknown variant `ok`, expected `pass` or `fail`"},
      {[](Json& t) { t["session"]["operations"][0]["region_count"] = -2; },
       "invalid value: integer `-2`, expected u64"},
      {[](Json& t) { t["session"]["operations"][4]["at"] = 5; }, "invalid type: integer `5`, expected a string"},
      {[](Json& t) {
         // Unlike the document record above, an operation cannot be written as an array of its
         // values: the reader needs an object in which it can find "op".
         t["session"]["operations"][3] = Json::array({"detector_rescan", "x"});
       },
       "invalid type: sequence, expected internally tagged enum Operation"},
      {[](Json& t) { t["session"]["finalisation"]["removed_content"] = "maybe"; },
       "unknown variant `maybe`, expected one of `not_found`, `found`, `not_established`"},
      {[](Json& t) { t["session"]["operations"] = Json::array(); }, ""},
  };
  (void)ops;
  for (const auto& c : cases) {
    const std::string got = read_with(c.change);
    // A report whose list of operations is empty is still read; the reader asks for the member,
    // not for any content.
    if (std::string(c.sentence).empty()) {
      EXPECT_EQ(got, "");
    } else {
      EXPECT_EQ(got.rfind(std::string(c.sentence) + " at line ", 0), 0u) << got;
    }
  }
  // "op" may come last, as every member is held until the object closes.
  const std::string golden_text = read_data("release.json");
  // Repeating "op" is refused even when both say the same, so the reader never has to choose which
  // one decides the members.
  EXPECT_EQ(refusal(replace_once(golden_text, "\"op\": \"seal\"\n", "\"op\": \"seal\",\n\"op\": \"seal\"\n"))
                .rfind("duplicate field `op` at line ", 0),
            0u);
}

}  // namespace
}  // namespace veskar
