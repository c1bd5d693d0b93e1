// The manifest's one written form and its strict reader: exact bytes, what
// Python reads from them, and every shape the reader refuses.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "batch_manifest/manifest_internal.hpp"
#include "manifest_fixture.hpp"
#include "veskar/batch_manifest/manifest.hpp"

namespace veskar::batch {
namespace {

using testing::consistent_manifest;
using testing::kConsistentManifestText;
using testing::replaced;

// Python reads the text and writes it again the way our writer does (two
// spaces, ", " never at a line end, non-ASCII unescaped, control characters as
// lowercase \u00xx); equal bytes mean it read the same values.
const char* const kPythonRewrite = R"PY(
import json, sys
with open(sys.argv[1], encoding='utf-8') as f:
    value = json.load(f)
sys.stdout.write(json.dumps(value, indent=2, ensure_ascii=False) + '\n')
)PY";

// Compares the writer with the literal first, then closes the loop for a filled and an empty
// manifest: reading and rendering again must give the same bytes, and so must Python's rewrite.
TEST(ManifestFormat, GoldenBytesRoundTripAndPythonAgrees) {
  const BatchManifest manifest = consistent_manifest();
  const std::string text = render_manifest_json(manifest);
  EXPECT_EQ(text, kConsistentManifestText);

  // The totals are counted again after the rows are cleared, so they are those of zero files.
  // files_planned stays 2, which rendering and reading accept.
  BatchManifest empty = manifest;
  empty.files.clear();
  empty.totals = tally_file_rows(empty.files);
  const std::string empty_text = render_manifest_json(empty);
  // An empty list is written as [] on one line, the way Python's indented output writes it, with
  // totals following on the next line.
  EXPECT_NE(empty_text.find("\n  \"files\": [],\n  \"totals\": {\n    \"files\": 0,"), std::string::npos) << empty_text;

  for (const std::string& written : {text, empty_text}) {
    auto read = read_batch_manifest_json(written);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(render_manifest_json(*read), written);
    EXPECT_EQ(testing::python_output(kPythonRewrite, written), written);
  }
  ASSERT_TRUE(read_batch_manifest_json(text).ok());
  // Comparing structs shows that reading restores the values themselves, and not merely something
  // that renders alike.
  EXPECT_EQ(*read_batch_manifest_json(text), manifest);
}

// Every nullable member read back both ways: the golden manifest's set
// members unset and its unset ones set, each to a value no neighbour has.
TEST(ManifestFormat, NullableMembersRoundTripSetAndUnset) {
  BatchManifest manifest = consistent_manifest();
  // Inverts an optional: a set member is cleared and the value ignored, an unset one receives the
  // value. With this fixture finished_at and mac are cleared, while resumes becomes "run-before".
  const auto flip = [](auto& member, auto value) {
    if (member) {
      member.reset();
    } else {
      member = value;
    }
  };
  flip(manifest.run.finished_at, std::string("2026-12-14T18:06:00Z"));
  flip(manifest.run.resumes, std::string("run-before"));
  flip(manifest.terms.mac, std::string(64, 'e'));
  for (FileRow& row : manifest.files) {
    // The produced row has these three source members and loses them; the failed row lacks them
    // and gains them. One manifest thus covers both states of each.
    flip(row.source.sha256, std::string(64, 'f'));
    flip(row.source.bytes, uint64_t{7001});
    flip(row.source.pages, uint64_t{3});
    // reason and output are optional themselves, so they are tested before a member inside them is
    // touched. The produced row has no reason and the failed row no output, so here the failed
    // row's count becomes 2 and the produced row's key and verdict are cleared.
    if (row.reason) flip(row.reason->count, uint64_t{2});
    if (row.output) flip(row.output->seal_public_key, std::string(96, 'a'));
    if (row.output) flip(row.output->verdict, OutputVerdict::unsafe);
  }
  // The manifest now has one_time_key false and no MAC, a pair the sealing writer refuses. The
  // plain renderer and reader still take it, because they judge the form and leave contradictions
  // to the consistency checks.
  const std::string text = render_manifest_json(manifest);
  auto read = read_batch_manifest_json(text);
  ASSERT_TRUE(read.ok()) << text;
  EXPECT_EQ(*read, manifest);
  EXPECT_EQ(render_manifest_json(*read), text);
}

TEST(ManifestFormat, StringsAreEscapedOnlyWhereJsonMust) {
  BatchManifest manifest = consistent_manifest();
  // The literal is split after \x01 because a hex escape takes in each hex digit that follows, and
  // the d would become part of it. The length of 14 counts bytes, six in the first piece and eight
  // in the second, with the two-byte \xc3\xa9 counted as two.
  manifest.naming.template_ = std::string(
      "q\"b\\c\x01"
      "d\x7f/\xc3\xa9\t\n\x1f",
      14);
  const std::string text = render_manifest_json(manifest);
  EXPECT_NE(text.find("\"template\": \"q\\\"b\\\\c\\u0001d\x7f/\xc3\xa9\\t\\n\\u001f\",\n"), std::string::npos) << text;
  auto read = read_batch_manifest_json(text);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read->naming.template_, manifest.naming.template_);
  EXPECT_EQ(testing::python_output(kPythonRewrite, text), text);
}

// Runs variants of the golden text through the reader. Rows expected to read sit next to refused
// ones to mark where the limit lies, so a reader that refused too much would fail here as well.
TEST(ManifestFormat, ReaderRefusals) {
  const std::string& t = kConsistentManifestText;
  const std::string produced_source = R"("name": "contract.pdf",)";
  // The output line is included to select the failed row: "bates": null alone occurs in both rows,
  // and replaced demands one occurrence.
  const std::string failed_bates = "\"output\": null,\n      \"bates\": null";
  // Spans several lines, so its indentation has to match the golden text exactly; a change of
  // layout there makes replaced report a failure.
  const std::string failed_reason =
      "\"reason\": {\n        \"code\": \"read_failed\",\n        \"count\": null\n      }";
  const std::string planned = "\"files_planned\": 2,";
  const std::string verdict = "\"verdict\": \"safe_to_send\"";
  struct Case {
    const char* name;
    std::string text;
    bool reads;
  };
  const std::vector<Case> cases = {
      {"whitespace around the value", " \t\r\n" + t + "  \n\n", true},
      {"a second object after it", t + "{}", false},
      {"a comma after it", t + ",", false},
      {"a letter after it", t + "x", false},
      {"a byte-order mark before it", "\xef\xbb\xbf" + t, false},
      {"schema repeated with the same value",
       replaced(t, "{\n  \"schema\"", "{\n  \"schema\": \"veskar.batch/v2\",\n  \"schema\""), false},
      {"a key repeated inside a source deep in files",
       replaced(t, produced_source, produced_source + R"( "name": "contract.pdf",)"), false},
      {"a key repeated once plainly and once escaped",
       replaced(t, produced_source, produced_source + R"( "n\u0061me": "contract.pdf",)"), false},
      {"an escaped key alone reads", replaced(t, produced_source, R"("n\u0061me": "contract.pdf",)"), true},
      {"a row without bates", replaced(t, failed_bates, "\"output\": null"), false},
      {"bates 0", replaced(t, failed_bates, "\"output\": null, \"bates\": 0"), false},
      {"bates an empty string", replaced(t, failed_bates, "\"output\": null, \"bates\": \"\""), false},
      {"bates an empty array", replaced(t, failed_bates, "\"output\": null, \"bates\": []"), false},
      {"a reason that is an empty object", replaced(t, failed_reason, "\"reason\": {}"), false},
      {"a reason with an extra key",
       replaced(t, failed_reason, "\"reason\": {\"code\": \"read_failed\", \"count\": null, \"x\": 1}"), false},
      {"a null reason on a failed row reads", replaced(t, failed_reason, "\"reason\": null"), true},
      {"files_planned 3.0", replaced(t, planned, "\"files_planned\": 3.0,"), false},
      {"files_planned -1", replaced(t, planned, "\"files_planned\": -1,"), false},
      {"files_planned in exponent form", replaced(t, planned, "\"files_planned\": 2e0,"), false},
      {"files_planned 2^64 - 1", replaced(t, planned, "\"files_planned\": 18446744073709551615,"), true},
      {"files_planned 2^64", replaced(t, planned, "\"files_planned\": 18446744073709551616,"), false},
      {"files_planned as text", replaced(t, planned, "\"files_planned\": \"2\","), false},
      // An output's own verdict: one of three names or null, never left out.
      {"an output with another verdict", replaced(t, verdict, "\"verdict\": \"needs_review\""), true},
      {"an output with a null verdict", replaced(t, verdict, "\"verdict\": null"), true},
      {"an output with an unknown verdict", replaced(t, verdict, "\"verdict\": \"fine\""), false},
      {"an output without its verdict", replaced(t, ",\n        " + verdict, ""), false},
      {"a status with a capital letter", replaced(t, "\"incomplete\"", "\"Incomplete\""), false},
      {"an unknown reason code", replaced(t, "\"read_failed\"", "\"read_failure\""), false},
      {"a flag as a number", replaced(t, "\"one_time_key\": false", "\"one_time_key\": 0"), false},
      {"a null where none is allowed", replaced(t, "\"app_version\": \"0.4.0\"", "\"app_version\": null"), false},
      {"a missing key", replaced(t, "\"resumes\": null\n", "\"resumes_\": null\n"), false},
      {"an extra key", replaced(t, "\"resumes\": null\n", "\"resumes\": null, \"note\": \"\"\n"), false},
      {"files not an array", replaced(t, "\"files\": [", "\"files\": {\"rows\": ["), false},
      {"the top level an array of the eight values", "[\"veskar.batch/v2\", {}, \"a\", \"b\", {}, {}, [], {}]", false},
      {"malformed JSON", t.substr(0, t.size() - 3), false},
      {"a lone surrogate escape", replaced(t, "\"Case files\"", "\"Case \\ud800files\""), false},
      {"invalid UTF-8", replaced(t, "\"Case files\"", "\"Case \xff files\""), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_batch_manifest_json(c.text);
    EXPECT_EQ(read.ok(), c.reads);
    // The expectation above does not stop the test, so this guard keeps error() from being called
    // on a text that read unexpectedly.
    if (!read.ok()) {
      // A syntax error, a wrong type and a wrong key set give the same error, so a caller cannot
      // tell from it which rule was broken.
      EXPECT_EQ(read.error(), ManifestSealError::not_schema());
      EXPECT_EQ(manifest_seal_error_text(read.error()), "the manifest is not an veskar.batch/v2 document");
    }
  }

  // The depth bound is the shared reader's: 127 levels read, 128 do not.
  EXPECT_TRUE(parse_manifest_text(std::string(127, '[') + std::string(127, ']')).ok());
  // Both texts are balanced arrays, so depth alone separates them. The parser is called directly
  // because read_batch_manifest_json answers not_schema, which would hide the kind of JSON error.
  auto deep = parse_manifest_text(std::string(128, '[') + std::string(128, ']'));
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error().kind, JsonErrorKind::RecursionLimitExceeded);
}

// A reader built only from each schema's published record shape: every
// object exactly its key set, `verdict` in an output only from version 2 on.
// It prints "reads" or what it refuses.
const char* const kPythonPublishedShape = R"PY(
import json, sys
def pairs(items):
    keys = [k for k, _ in items]
    if len(set(keys)) != len(keys): raise ValueError('a repeated key')
    return dict(items)
with open(sys.argv[1], encoding='utf-8') as f:
    doc = json.load(f, object_pairs_hook=pairs)
OUTPUT = ['name', 'sha256', 'sealed', 'all_passed', 'audit_schema', 'audit_log', 'seal_public_key',
          'warnings_count', 'occurrences_removed', 'labels_applied', 'sidecars_missing']
OUTPUTS = {'veskar.batch/v1': OUTPUT, 'veskar.batch/v2': OUTPUT + ['verdict']}
def exact(value, keys, what):
    if not isinstance(value, dict) or set(value) != set(keys):
        raise LookupError('refused: ' + what)
try:
    schema = doc['schema']
    exact(doc, ['schema', 'run', 'source_dir', 'output_dir', 'terms', 'naming', 'files', 'totals'], 'the document')
    exact(doc['run'], ['id', 'started_at', 'finished_at', 'status', 'app_version', 'engine_commit',
                       'decision_channel', 'one_time_key', 'files_planned', 'resumes'], 'run')
    exact(doc['terms'], ['count', 'case_sensitive', 'whole_word', 'substitutions', 'mac'], 'terms')
    exact(doc['naming'], ['template', 'pinned_date'], 'naming')
    exact(doc['totals'], ['files', 'produced', 'already_produced', 'no_occurrences', 'not_searchable',
                          'unresolved', 'skipped_encrypted', 'failed', 'cancelled', 'needs_you'], 'totals')
    for row in doc['files']:
        exact(row, ['index', 'source', 'disposition', 'reason', 'output', 'bates'], 'a row')
        exact(row['source'], ['name', 'sha256', 'bytes', 'pages'], 'a source')
        if row['reason'] is not None: exact(row['reason'], ['code', 'count'], 'a reason')
        if row['output'] is not None: exact(row['output'], OUTPUTS[schema], 'an output')
    print('reads', end='')
except KeyError as e:
    print('refused: no ' + str(e), end='')
except LookupError as e:
    print(str(e), end='')
)PY";

// Each record as it may be stored: version 1 as published, version 1 as the
// builds that kept an output's verdict under that identifier wrote it, and
// the version-2 record written now. Each reads, keeps its verdict (or none),
// passes the rules and writes back the same bytes; only the current one may
// be sealed anew, and only the stray key fails the published reader.
TEST(ManifestFormat, EveryStoredShapeReadsAsWritten) {
  // The stored forms are all made from the golden text. Changing only the identifier gives a
  // version-1 record that still holds a verdict, and the table then removes or replaces that
  // verdict.
  const std::string& now = kConsistentManifestText;
  const std::string v1 = replaced(now, "\"veskar.batch/v2\"", "\"veskar.batch/v1\"");
  // Starts with the comma that ends the previous member, because verdict comes last in its object.
  // Removing the whole string therefore leaves valid JSON without a trailing comma.
  const std::string verdict = ",\n        \"verdict\": \"safe_to_send\"";
  // The verdict is what the first row's output must hold after reading, sealed_anew whether
  // check_new_manifest accepts the record, and published_reader the exact words the Python script
  // prints.
  struct Case {
    const char* name;
    std::string text;
    std::optional<OutputVerdict> verdict;
    bool sealed_anew;
    const char* published_reader;
  };
  const std::vector<Case> cases = {
      {"version 1 as published", replaced(v1, verdict, ""), std::nullopt, false, "reads"},
      {"version 1 with the stray verdict", replaced(v1, verdict, ",\n        \"verdict\": \"unsafe\""),
       OutputVerdict::unsafe, false, "refused: an output"},
      {"version 2 as written now", now, OutputVerdict::safe_to_send, true, "reads"},
      {"version 2 with a null verdict", replaced(now, "\"safe_to_send\"", "null"), std::nullopt, true, "reads"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_batch_manifest_json(c.text);
    // Fatal, because the lines below dereference the result. The first row is the produced one in
    // each case, so its output is present.
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read->files[0].output->verdict, c.verdict);
    EXPECT_TRUE(check_manifest_consistency(*read).ok());
    // check_new_manifest is the stricter of the two checks: both version-1 records pass the
    // consistency check above and fail this one.
    EXPECT_EQ(check_new_manifest(*read).ok(), c.sealed_anew);
    // An unset verdict has two written forms: the version-1 record leaves the key out, and the
    // version-2 record writes null. The struct holds nullopt for both, so the writer has to go by
    // the schema to give back the same bytes. A verdict that is set in a version-1 record must be
    // written too.
    EXPECT_EQ(render_manifest_json(*read), c.text);
    EXPECT_EQ(testing::python_output(kPythonPublishedShape, c.text), c.published_reader);
  }

  // Another schema identifier reads but is no record the program stands behind.
  auto other = read_batch_manifest_json(replaced(now, "batch/v2", "batch/v3"));
  // The reader accepts an unknown identifier as long as the shape fits; turning it away is left to
  // the consistency check. Code that calls only the reader must not take success as proof of a
  // known schema.
  ASSERT_TRUE(other.ok());
  EXPECT_EQ(check_manifest_consistency(*other).error(), ManifestSealError::not_schema());
}

}  // namespace
}  // namespace veskar::batch
