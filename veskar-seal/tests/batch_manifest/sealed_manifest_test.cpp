// Sealing a manifest and reading it back: the file only the writer makes, and
// each way a file offered as a manifest is turned away, in the words the user
// reads.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "manifest_fixture.hpp"
#include "veskar/base/json.hpp"
#include "veskar/batch_manifest/sealed_manifest.hpp"
#include "veskar/seal/constants.hpp"
#include "veskar/seal/json_seal.hpp"
#include "veskar/seal/keys.hpp"

namespace veskar::batch {
namespace {

using testing::consistent_manifest;
using testing::kConsistentManifestText;
using testing::replaced;

// Copies the characters as they are, without a terminating NUL, so sizes and offsets in the text
// hold for the bytes too.
std::vector<uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// Derived once from a fixed seed and then shared, so separate tests seal and compare with the same
// key identity. If derivation fails, the failure is recorded and empty keys are returned, since a
// reference has to be returned either way.
const SealKeys& install_keys() {
  static const SealKeys keys = [] {
    std::array<uint8_t, 32> seed{};
    seed.fill(0x5a);
    auto derived = derive_seal_keys(seed);
    if (!derived) ADD_FAILURE() << seal_key_derivation_error_name(derived.error());
    return derived ? std::move(derived).value() : SealKeys{};
  }();
  return keys;
}

// Sealed once, with one_time false, and shared by reference; a test that wants to damage the file
// copies it first. A failed write leaves an empty vector, which is why the tests check for
// emptiness before using it.
const std::vector<uint8_t>& sealed_consistent() {
  static const std::vector<uint8_t> sealed = [] {
    auto written = write_manifest_json(bytes_of(kConsistentManifestText), install_keys(), false);
    if (!written) ADD_FAILURE() << written.error();
    return written ? std::move(written).value() : std::vector<uint8_t>{};
  }();
  return sealed;
}

// sealed_directly seals |json| as a manifest the way other software could,
// without the writer's checks.
std::vector<uint8_t> sealed_directly(std::string_view json, uint64_t subject = seal_v2::kSubjectBatchManifest) {
  // The text goes to the seal exactly as given, so a repeated key or a wrong total reaches the
  // reader under a valid seal. Passing another subject yields a seal that belongs to a different
  // kind of document.
  auto sealed = seal_json_sidecar(install_keys(), bytes_of(json), subject);
  if (!sealed) ADD_FAILURE() << sealed.error();
  return sealed ? std::move(sealed).value() : std::vector<uint8_t>{};
}

TEST(SealedManifest, RoundTripAnswersTheKeysAndTheOneForm) {
  const std::vector<uint8_t>& sealed = sealed_consistent();
  ASSERT_FALSE(sealed.empty());
  // The written form, then the region, then the tail that ends the file.
  const std::string tail = "\n%%VESKAR-SEAL v2 " + std::to_string(kConsistentManifestText.size()) + " 16384\n";
  // The tail states the length of the text and of the region, both in decimal. This check is fatal
  // because the iterator arithmetic below needs a file of at least that size.
  ASSERT_EQ(sealed.size(), kConsistentManifestText.size() + 16384 + tail.size());
  EXPECT_EQ(std::string(sealed.begin(), sealed.begin() + kConsistentManifestText.size()), kConsistentManifestText);
  EXPECT_EQ(std::string(sealed.end() - tail.size(), sealed.end()), tail);

  auto read = read_sealed_manifest(sealed);
  ASSERT_TRUE(read.ok()) << manifest_seal_error_text(read.error());
  EXPECT_EQ(read->manifest, consistent_manifest());
  // The reader reports which keys sealed the file, and both forms of that identity must equal the
  // ones computed directly from the keys used.
  EXPECT_EQ(read->fingerprint, seal_key_fingerprint(install_keys()));
  EXPECT_EQ(read->key_id, seal_key_id_hex(install_keys()));

  // Text the interface composed in another layout is written in the one form.
  auto parsed = parse_json(kConsistentManifestText);
  ASSERT_TRUE(parsed.ok());
  const std::string compact = write_json_compact(*parsed);
  // Confirms that the input really has another layout: the golden text breaks the line after its
  // first brace and the compact one does not. Without that difference the comparison below would
  // prove nothing about rewriting.
  ASSERT_NE(compact.substr(0, 10), kConsistentManifestText.substr(0, 10));
  auto rewritten = write_manifest_json(bytes_of(compact), install_keys(), false);
  ASSERT_TRUE(rewritten.ok()) << rewritten.error();
  EXPECT_EQ(std::string(rewritten->begin(), rewritten->begin() + kConsistentManifestText.size()),
            kConsistentManifestText);
}

// The text passed in says false for one_time_key and carries a MAC. With the third argument true
// the writer must change both, so the sealed document follows the caller's keys and not the text.
TEST(SealedManifest, OneTimeKeysDropTheMacAndSetTheFlag) {
  auto one_time = new_seal_keys();
  ASSERT_TRUE(one_time.ok()) << one_time.error();
  auto written = write_manifest_json(bytes_of(kConsistentManifestText), *one_time, true);
  ASSERT_TRUE(written.ok()) << written.error();
  auto read = read_sealed_manifest(*written);
  ASSERT_TRUE(read.ok()) << manifest_seal_error_text(read.error());
  EXPECT_TRUE(read->manifest.run.one_time_key);
  EXPECT_FALSE(read->manifest.terms.mac.has_value());
  EXPECT_EQ(read->key_id, seal_key_id_hex(*one_time));
  EXPECT_NE(read->key_id, seal_key_id_hex(install_keys()));

  // The text's flag is overwritten, not trusted: marked one-time but sealed
  // with the install's keys, it is written as an install-key manifest.
  const std::string claims_one_time =
      replaced(kConsistentManifestText, "\"one_time_key\": false", "\"one_time_key\": true");
  // The text still contains its MAC, which install keys require, so the flag is the only thing the
  // writer has to correct.
  auto install = write_manifest_json(bytes_of(claims_one_time), install_keys(), false);
  ASSERT_TRUE(install.ok()) << install.error();
  EXPECT_FALSE(read_sealed_manifest(*install)->manifest.run.one_time_key);
}

TEST(SealedManifest, RefusalsInTheUsersWords) {
  const std::vector<uint8_t>& sealed = sealed_consistent();
  ASSERT_FALSE(sealed.empty());
  std::vector<uint8_t> changed = sealed;
  // The sealed file begins with the text, so an offset in the text is the same offset in the file.
  // The first match is source_dir, and turning its C into c keeps the JSON valid, leaving the
  // digest as the reason for refusal.
  changed[kConsistentManifestText.find("Case files")] = 'c';
  std::vector<uint8_t> appended = sealed;
  appended.push_back(' ');
  // The rows still count 1 in needs_you, so only the totals disagree. The document keeps its shape
  // and schema, which lets it get as far as the consistency check.
  const std::string contradicting = replaced(kConsistentManifestText, "\"needs_you\": 1", "\"needs_you\": 0");
  const std::string repeated_key =
      replaced(kConsistentManifestText, "{\n  \"schema\"", "{\n  \"schema\": \"veskar.batch/v2\",\n  \"schema\"");

  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string text;
    ManifestSealError::Kind kind;
  };
  // The kinds show how far each file gets: no tail gives NoSeal, a bad or foreign seal
  // SealInvalid, a wrong shape or schema under a valid seal NotSchema, and wrong totals
  // Contradiction. A tail whose second number is x counts as a broken seal and not as a missing
  // one.
  const std::vector<Case> cases = {
      {"a perfect manifest without a seal", bytes_of(kConsistentManifestText), "the manifest carries no seal",
       ManifestSealError::Kind::NoSeal},
      {"one changed byte", changed,
       "the manifest's seal is not valid: the document bytes do not match the sealed digest",
       ManifestSealError::Kind::SealInvalid},
      {"a byte appended after the tail", appended,
       "the manifest's seal is not valid: content follows the seal tail — the seal does not end the file",
       ManifestSealError::Kind::SealInvalid},
      {"a sealed Check report", sealed_directly(kConsistentManifestText, seal_v2::kSubjectCheckReport),
       "the manifest's seal is not valid: this seal is on a Check report, not a batch production manifest",
       ManifestSealError::Kind::SealInvalid},
      {"a malformed tail", bytes_of(kConsistentManifestText + "\n%%VESKAR-SEAL v2 12 x\n"),
       "the manifest's seal is not valid: malformed v2 seal tail", ManifestSealError::Kind::SealInvalid},
      {"sealed but contradicting itself", sealed_directly(contradicting),
       "the manifest contradicts itself: the totals do not match the file rows",
       ManifestSealError::Kind::Contradiction},
      {"sealed with a repeated key", sealed_directly(repeated_key), "the manifest is not an veskar.batch/v2 document",
       ManifestSealError::Kind::NotSchema},
      {"sealed with another schema", sealed_directly(replaced(kConsistentManifestText, "batch/v2", "batch/v3")),
       "the manifest is not an veskar.batch/v2 document", ManifestSealError::Kind::NotSchema},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_sealed_manifest(c.bytes);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().kind, c.kind);
    EXPECT_EQ(manifest_seal_error_text(read.error()), c.text);
  }
  // Both files have the kind SealInvalid and differ only in the verdict: a changed document is
  // invalid, a seal on another subject unsupported. The index 3 picks the Check report by
  // position, so a row inserted above it must move the index.
  EXPECT_EQ(read_sealed_manifest(changed).error().verdict, SealVerdict::invalid);
  EXPECT_EQ(read_sealed_manifest(cases[3].bytes).error().verdict, SealVerdict::unsupported);
}

TEST(SealedManifest, ACompleteRunWithAnOutputNotSafeToSendIsNeverSealedButStillReads) {
  // One produced output that needs review, every row settled.
  BatchManifest m = consistent_manifest();
  // Dropping the failed row leaves the produced one. Planned count and totals are then brought
  // into line with it, so the clash between status and verdict is the only contradiction left.
  m.files.resize(1);
  m.files[0].output->verdict = OutputVerdict::needs_review;
  m.run.files_planned = 1;
  m.totals = tally_file_rows(m.files);
  m.run.status = RunStatus::complete;
  const std::string complete = render_manifest_json(m);
  auto refused = write_manifest_json(bytes_of(complete), install_keys(), false);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), std::string("the manifest contradicts itself: ") + kCompleteWithUnsafeOutput);

  // The same record passes once the status alone is changed, which ties the refusal above to
  // calling the run complete.
  m.run.status = RunStatus::incomplete;
  auto written = write_manifest_json(bytes_of(render_manifest_json(m)), install_keys(), false);
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(read_sealed_manifest(*written)->manifest.run.status, RunStatus::incomplete);

  // A record sealed before the rule, calling such a run complete, still reads.
  auto older = read_sealed_manifest(sealed_directly(complete));
  // The rule binds the writer only. Applying it while reading would turn away records that were
  // sealed earlier and whose seals still hold.
  ASSERT_TRUE(older.ok()) << manifest_seal_error_text(older.error());
  EXPECT_EQ(older->manifest.run.status, RunStatus::complete);
}

// Keys and flag stay the same throughout, so the text alone decides the outcome. A text of the
// wrong shape gets the writer's own sentence, while a wrong schema or a contradiction gets the
// sentence the reader uses.
TEST(SealedManifest, WriterRefusals) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;
  };
  // A repeated schema key is reported as malformed even though its first value is no known schema,
  // so shape is judged before the identifier. The MAC case takes its hex text from kMac and
  // follows the fixture if that changes.
  const std::vector<Case> cases = {
      {"a repeated key", replaced(kConsistentManifestText, "{\n  \"schema\"", "{\n  \"schema\": \"x\",\n  \"schema\""),
       "the batch manifest is malformed"},
      {"trailing characters", kConsistentManifestText + "}", "the batch manifest is malformed"},
      {"an unknown key", replaced(kConsistentManifestText, "\"resumes\": null", "\"resumes\": null, \"x\": 1"),
       "the batch manifest is malformed"},
      {"install keys with a null MAC",
       replaced(kConsistentManifestText, "\"mac\": \"" + testing::kMac + "\"", "\"mac\": null"),
       "the manifest contradicts itself: a manifest sealed with install keys has no term-list MAC"},
      {"another schema", replaced(kConsistentManifestText, "batch/v2", "batch/v9"),
       "the manifest is not an veskar.batch/v2 document"},
      // A version-1 record has no place for the verdicts a run keeps now.
      {"a version-1 record", replaced(kConsistentManifestText, "batch/v2", "batch/v1"),
       "the manifest is not an veskar.batch/v2 document"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto written = write_manifest_json(bytes_of(c.text), install_keys(), false);
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error(), c.error);
  }
  // Malformed text that arrives sealed is a schema failure, not the writer's sentence.
  EXPECT_EQ(read_sealed_manifest(sealed_directly(cases[1].text)).error(), ManifestSealError::not_schema());
}

}  // namespace
}  // namespace veskar::batch
