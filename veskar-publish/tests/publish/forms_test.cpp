/*
 * Runs the publish forms on real files in temporary folders and checks what each leaves on disk.
 * Most tests follow one pattern: put an earlier file at the destination, provoke a refusal, then
 * compare the whole sentence, the earlier content and the absence of staging names. Faulty reads
 * come from a replaced read call, and the seal library is replaced by small test classes where a
 * test needs to steer or count its answers. The last test calls the finished-output rule directly,
 * without files.
 */
#include "veskar/publish/forms.hpp"

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "fixture_pdf.hpp"
#include "publish_fixture.hpp"
#include "run_tool.hpp"
#include "veskar/base/digest.hpp"
#include "veskar/batch_manifest/sealed_manifest.hpp"
#include "veskar/inspect/check_any.hpp"
#include "veskar/seal/json_seal.hpp"
#include "veskar/seal/keys.hpp"

namespace veskar::publish {
namespace {

using testing::bytes_of;
using testing::exists;
using testing::Folder;
using testing::read_file;
using testing::Stepped;
using testing::write_file;
using veskar::testing::one_page_document;

// Carries no seal and none of the markers CheckedCopy looks for, so it serves both as a plain file
// that passes and as a report that must be refused.
const std::string kBytes = "%PDF-1.7\nthe bytes to publish\n%%EOF\n";

// flip_read_back changes the first byte of what step 8 reads from the staged
// file, as a disk that returned other bytes than it was given would.
void flip_read_back(Stepped& s) {
  // The original call is copied out first, because the replacement calls it; going through
  // s.ops.read there would recurse. The replacement also holds a reference to s, so s must outlive
  // the use of its ops.
  const auto read = s.ops.read;
  s.ops.read = [&s, read](int fd, void* data, size_t size) {
    const ssize_t n = read(fd, data, size);
    // Limiting the change to step 8 leaves the later reread of the destination true. The length
    // stays the same, so the byte comparison has to notice it: for kBytes the leading '%' (0x25)
    // becomes '$' (0x24). At end of file n is 0 and there is no byte to change.
    if (s.step == 8 && n > 0) static_cast<uint8_t*>(data)[0] ^= 1;
    return n;
  };
}

std::string refused(const std::string& sentence) { return kRefusingPrefix + sentence; }

// CheckedFile: a document and the sealed report of its Check, made once per
// test program (deriving the seal keys is the slow part).
struct CheckedFile {
  std::string pdf;
  std::string report;
};

// A function-local static delays the work until a test first asks for it, and later calls get the
// same object.
const CheckedFile& checked_file() {
  static const CheckedFile made = [] {
    CheckedFile out;
    out.pdf = one_page_document("Quarterly statement of account");
    std::array<uint8_t, 32> seed{};
    // A fixed seed gives the same keys on every run.
    seed.fill(0x21);
    auto keys = derive_seal_keys(seed);
    EXPECT_TRUE(keys.ok());
    // ASSERT macros return void and cannot be used in a lambda that returns a value, so a failure
    // is recorded with EXPECT and the report stays empty.
    if (!keys.ok()) return out;
    const JsonSealer sealer(*keys, false);
    // The context points at the local sealer, so it must not be used after this lambda ends. The
    // time is fixed too, which keeps the report independent of the clock.
    const CheckContext context{.veskar_version = "5.0.1",
                               .checked_at = "2026-12-15T06:00:00Z",
                               .file_name = "statement.pdf",
                               .check_key = Ed25519SigningKey::from_seed(seed),
                               .build_sha = "0123456789abcdef0123456789abcdef01234567",
                               .signer = &sealer};
    auto outcome = recheck_pdf(bytes_of(out.pdf), context);
    EXPECT_TRUE(outcome.ok() && outcome->sealed_report_bytes.has_value());
    if (outcome.ok() && outcome->sealed_report_bytes)
      out.report.assign(outcome->sealed_report_bytes->begin(), outcome->sealed_report_bytes->end());
    return out;
  }();
  return made;
}

TEST(PublishForms, ByteEqualityFormsRefuseOtherBytesWithTheirOwnSentence) {
  using Form = std::function<Status(const std::string&, std::span<const uint8_t>, const FileOps&)>;
  // One form with the sentence it uses for differing bytes. The flag never_replace decides whether
  // an earlier file may stand at the destination and how a second publish must end.
  struct Row {
    const char* name;
    Form form;
    bool never_replace;
    const char* differs;
    const std::string* bytes;
  };
  const Row rows[] = {
      {"publish_bytes", publish_bytes, false, kReadBackDiffers, &kBytes},
      {"publish_never_replace", publish_never_replace, true, kReadBackDiffers, &kBytes},
      {"publish_check_certificate", publish_check_certificate, false, kCertificateReadBackDiffers, &kBytes},
      {"publish_sealed_check_report",
       [](const std::string& dest, std::span<const uint8_t> bytes, const FileOps& ops) {
         // This form needs the checked document as well, so the lambda supplies it and gives the
         // form the same three parameters as the others.
         return publish_sealed_check_report(dest, bytes, bytes_of(checked_file().pdf), ops);
       },
       false, kReportReadBackDiffers, &checked_file().report},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string& bytes = *row.bytes;
    Folder folder;
    const std::string dest = folder.path("out");
    // A never-replace form would refuse an existing file in step 1 and never reach the read-back
    // this row is about, so it starts without one.
    if (!row.never_replace) write_file(dest, "old");

    Stepped differing;
    flip_read_back(differing);
    // The bytes handed in are good in every row; the refusal can come only from the altered read.
    const Status refusal = row.form(dest, bytes_of(bytes), differing.ops);
    ASSERT_FALSE(refusal.ok());
    EXPECT_EQ(refusal.error(), refused(row.differs));
    // Nothing stood there before, so the proof that nothing was placed is that the name is still
    // free.
    if (row.never_replace) {
      EXPECT_FALSE(exists(dest));
    } else {
      EXPECT_EQ(read_file(dest), "old");
    }
    EXPECT_TRUE(folder.staging_names().empty());

    // Publishing to the same destination with the real calls shows that the refused attempt left
    // nothing that blocks a later one.
    const Status published = row.form(dest, bytes_of(bytes), system_file_ops());
    ASSERT_TRUE(published.ok()) << published.error();
    EXPECT_EQ(read_file(dest), bytes);

    // The destination now holds a file from this very form. Even identical bytes do not count as
    // permission for the never-replace form, while the others replace it again.
    const Status again = row.form(dest, bytes_of(bytes), system_file_ops());
    if (row.never_replace) {
      ASSERT_FALSE(again.ok());
      EXPECT_EQ(again.error(), kAlreadyExists);
    } else {
      EXPECT_TRUE(again.ok()) << again.error();
    }
  }
}

// A check report lands only where it still verifies against the file it
// describes: one about other bytes, or one whose seal no longer holds, is
// refused with the report reader's sentence and the earlier file stays.
TEST(PublishForms, ACheckReportStandsOnlyWhenItVerifiesAgainstTheCheckedFile) {
  const CheckedFile& checked = checked_file();
  std::string edited = checked.report;
  // The text searched for is 14 characters long, so the index lands on the first character of the
  // timestamp. Flipping the lowest bit of a digit gives another digit ('2' becomes '3'), so the
  // JSON stays well formed and it is the seal that must catch the change.
  edited[edited.find("\"created_at\":\"") + 14] ^= 1;
  const std::string other_pdf = one_page_document("Quarterly statement of account, amended");
  // An empty sentence marks the row whose refusal ends in a detail of its own, so that row is
  // compared by its beginning.
  struct Row {
    const char* name;
    const std::string* report;
    const std::string* file;
    std::string sentence;
  };
  const Row rows[] = {
      {"a report of another file", &checked.report, &other_pdf, refused("the check report describes a different file")},
      {"a report changed after sealing", &edited, &checked.pdf, ""},
      {"bytes that carry no seal", &kBytes, &checked.pdf, refused("the check report carries no seal")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Folder folder;
    const std::string dest = folder.path("statement.pdf.veskar-check.json");
    write_file(dest, "the earlier report");
    // The disk returns exactly what was written here, so the byte comparison passes and each
    // refusal comes from verifying the report against the given file.
    const Status published = publish_sealed_check_report(dest, bytes_of(*row.report), bytes_of(*row.file));
    ASSERT_FALSE(published.ok());
    if (!row.sentence.empty()) {
      EXPECT_EQ(published.error(), row.sentence);
    } else {
      // With start position 0, rfind can match only at the beginning, which makes this a test for
      // the prefix.
      EXPECT_EQ(published.error().rfind(refused("the check report's seal does not verify: "), 0), 0u)
          << published.error();
    }
    EXPECT_EQ(read_file(dest), "the earlier report");
    EXPECT_TRUE(folder.staging_names().empty());
  }
}

// A folder run's record in progress, as the manifest writer seals it.
const std::string kManifestText =
    R"({"schema":"veskar.batch/v2","run":{"id":"0f8fad5b-d9cb-469f-a165-70867728950e",)"
    R"("started_at":"2026-12-14T18:00:00Z","finished_at":null,"status":"in_progress",)"
    R"("app_version":"5.0.1","engine_commit":"3e99018","decision_channel":"human-desktop",)"
    R"("one_time_key":false,"files_planned":1,"resumes":null},"source_dir":"in",)"
    R"("output_dir":"out","terms":{"count":1,"case_sensitive":false,"whole_word":true,)"
    R"("substitutions":0,"mac":"cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc"},)"
    R"("naming":{"template":"{name}-redacted","pinned_date":"2026-12-14"},"files":[],)"
    R"("totals":{"files":0,"produced":0,"already_produced":0,"no_occurrences":0,)"
    R"("not_searchable":0,"unresolved":0,"skipped_encrypted":0,"failed":0,"cancelled":0,)"
    R"("needs_you":0}})";

// Covers the two stages of the manifest check in turn, the byte comparison and the seal, before a
// good record is allowed to replace the earlier one.
TEST(PublishForms, AProductionManifestStandsOnlyWhenItsCopyOnDiskVerifies) {
  const std::array<uint8_t, 32> seed{};
  auto keys = derive_seal_keys(seed);
  ASSERT_TRUE(keys.ok());
  auto sealed = batch::write_manifest_json(bytes_of(kManifestText), *keys, false);
  ASSERT_TRUE(sealed.ok()) << sealed.error();
  Folder folder;
  const std::string dest = folder.path("production-manifest.json");
  write_file(dest, "the earlier record");

  // Other bytes on disk, and bytes that carry no seal: refused, the earlier
  // record stays and no staging file is left.
  Stepped differing;
  // The sealed record itself is valid, so this refusal belongs to the byte comparison, which runs
  // before the seal is read.
  flip_read_back(differing);
  const Status flipped = publish_production_manifest(dest, *sealed, differing.ops);
  ASSERT_FALSE(flipped.ok());
  EXPECT_EQ(flipped.error(), refused(kManifestReadBackDiffers));
  // The same content without its seal comes back from disk unchanged, passes the comparison and is
  // then refused by the manifest reader.
  const Status unsealed = publish_production_manifest(dest, bytes_of(kManifestText));
  ASSERT_FALSE(unsealed.ok());
  EXPECT_EQ(unsealed.error(), refused("the manifest carries no seal"));
  EXPECT_EQ(read_file(dest), "the earlier record");
  EXPECT_TRUE(folder.staging_names().empty());

  // A verifying record replaces the earlier one.
  const Status published = publish_production_manifest(dest, *sealed);
  ASSERT_TRUE(published.ok()) << published.error();
  EXPECT_EQ(read_file(dest), std::string(sealed->begin(), sealed->end()));

  // Something other than a regular file at the destination is never replaced.
  const std::string folder_dest = folder.path("taken");
  // A directory is the simplest thing that is not a regular file. Step 1 refuses it before a
  // staging name is drawn, even though the record is valid.
  ASSERT_EQ(mkdir(folder_dest.c_str(), 0700), 0);
  const Status not_regular = publish_production_manifest(folder_dest, *sealed);
  ASSERT_FALSE(not_regular.ok());
  EXPECT_EQ(not_regular.error(), kNotRegularFile);
}

// CheckedCopy stands in for the seal library's own-evidence routines where
// they can only refuse: it takes any of the program's markers for evidence
// and any evidence for broken, so it never vouches for a sealed file.
class CheckedCopy : public OwnEvidenceChecks {
 public:
  bool carries_own_evidence(std::span<const uint8_t> pdf) const override {
    // Copying into a string by length keeps zero bytes, so a marker behind one is still found.
    const std::string text(pdf.begin(), pdf.end());
    // The last marker begins with a line break, so it counts only at the start of a line that
    // follows another.
    for (const char* marker : {"veskar-audit.json", "veskar-seal.env", "\n%%VESKAR-SEAL "})
      if (text.find(marker) != std::string::npos) return true;
    return false;
  }
  Status check_written_copy(std::span<const uint8_t> read_back, std::span<const uint8_t> written) const override {
    // Counted before anything is compared, so a call that ends in a refusal counts as well.
    ++calls;
    if (Status same = same_bytes(read_back, written, "the file read back is not the file that was written"); !same.ok())
      return same;
    // Reached only with equal bytes, so this sentence means the content was refused and not the
    // copy.
    if (carries_own_evidence(read_back)) return fail(std::string(kBrokenEvidence));
    return {};
  }
  static constexpr char kBrokenEvidence[] =
      "This file carries Veskar's redaction report or seal, but it has changed since it was sealed and the report "
      "could not be removed, so it was not saved. Nothing was written.";
  // Mutable because the interface's methods are const and the count must still change.
  mutable int calls = 0;
};

TEST(PublishForms, OwnEvidenceFormsRefuseThroughTheSealLibrarysChecks) {
  // One marker is enough for CheckedCopy; the rest only gives the text the outline of a PDF.
  const std::string with_seal = "%PDF-1.7\n(veskar-seal.env) 1 0 R\n%%EOF\n";
  struct Row {
    const char* name;
    bool certificate;
    const std::string* bytes;
    bool flip;
    std::string sentence;  // empty: published
    int copy_checks;       // how often check_written_copy ran
  };
  // The first and fourth rows use the same bytes and show how the forms differ. A certificate is
  // refused for carrying evidence before the copy check runs, hence 0 calls; a plain file goes to
  // the copy check, which refuses it itself, hence 1. A flipped certificate has no marker, so it
  // gets past the evidence test and fails on the copy.
  const Row rows[] = {
      {"certificate carrying a seal", true, &with_seal, false, refused(kCertificateCarriesEvidence), 0},
      {"certificate", true, &kBytes, false, "", 1},
      {"certificate read back differently", true, &kBytes, true,
       refused("the file read back is not the file that was written"), 1},
      {"plain file with broken evidence", false, &with_seal, false, refused(CheckedCopy::kBrokenEvidence), 1},
      {"plain file", false, &kBytes, false, "", 1},
      {"plain file read back differently", false, &kBytes, true,
       refused("the file read back is not the file that was written"), 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Folder folder;
    const std::string dest = folder.path("out.pdf");
    write_file(dest, "old");
    Stepped stepped;
    if (row.flip) flip_read_back(stepped);
    CheckedCopy checks;
    const Status published = row.certificate ? publish_certificate(dest, bytes_of(*row.bytes), checks, stepped.ops)
                                             : publish_plain_file(dest, bytes_of(*row.bytes), checks, stepped.ops);
    if (row.sentence.empty()) {
      ASSERT_TRUE(published.ok()) << published.error();
      EXPECT_EQ(read_file(dest), *row.bytes);
    } else {
      ASSERT_FALSE(published.ok());
      EXPECT_EQ(published.error(), row.sentence);
      EXPECT_EQ(read_file(dest), "old");
    }
    // The count separates a refusal by the form from one by the copy check, which the sentence
    // alone would not prove.
    EXPECT_EQ(checks.calls, row.copy_checks);
    EXPECT_TRUE(folder.staging_names().empty());
  }
}

// The least a verification can answer, enough to show that its value reaches the caller through
// the templates.
struct Digest {
  std::string output_sha256;
};

// Unexpecting: the written-output verification of an expectation that names
// neither key nor report, which proves only that the bytes read back are the
// bytes written and answers their digest.
class Unexpecting : public WrittenOutputVerifier<Digest> {
 public:
  // With neither a key nor a report expected, the delivery form refuses before it calls verify,
  // while the sealed-output forms still publish.
  bool expects_key() const override { return false; }
  bool expects_report() const override { return false; }
  Result<Digest> verify(std::span<const uint8_t> read_back, std::span<const uint8_t> written) const override {
    ++calls;
    if (Status same = same_bytes(read_back, written, kReadBackDiffers); !same.ok()) return fail(same.take_error());
    return Digest{sha256_hex(read_back)};
  }
  FinishedOutputFacts facts(const Digest&) const override { return {}; }
  mutable int calls = 0;
};

// KeyMismatch: a verification that finds the file sealed under another key.
class KeyMismatch : public WrittenOutputVerifier<Digest> {
 public:
  // Both answers are true so that the delivery form goes on to verify, whose refusal is what the
  // test looks for.
  bool expects_key() const override { return true; }
  bool expects_report() const override { return true; }
  Result<Digest> verify(std::span<const uint8_t>, std::span<const uint8_t>) const override {
    return fail("the written file is sealed under a different key than the one used to seal it");
  }
  FinishedOutputFacts facts(const Digest&) const override { return {}; }
};

// Runs each form three times on one destination: refused by the hook, then published, then refused
// because a file exists. The order matters, since the first attempt needs a free name and the last
// one needs the file from the second.
TEST(PublishForms, SealedFormsPublishWhatTheirVerificationProved) {
  using Form = Result<Digest> (*)(const std::string&, std::span<const uint8_t>, const WrittenOutputVerifier<Digest>&,
                                  bool, const FileOps&, const BeforePlacing<Digest>&);
  const std::pair<const char*, Form> forms[] = {
      {"publish_sealed_output", &publish_sealed_output<Digest>},
      {"publish_with_sealed_output_check", &publish_with_sealed_output_check<Digest>},
  };
  for (const auto& [name, form] : forms) {
    SCOPED_TRACE(name);
    Folder folder;
    const std::string dest = folder.path("signed.pdf");
    Unexpecting verifier;
    // What must be on disk before the output runs once it verified, before anything is at the destination;
    // its refusal leaves nothing there.
    const BeforePlacing<Digest> refusing = [&](const Digest&) -> Status {
      // Checked inside the hook because only at that moment can the test see that verification is
      // done and nothing has been placed.
      EXPECT_FALSE(std::filesystem::exists(dest));
      return fail(std::string("the report could not be written"));
    };
    // This local hides the helper function of the same name, so the expected sentence below is put
    // together from the prefix by hand.
    const Result<Digest> refused = form(dest, bytes_of(kBytes), verifier, false, system_file_ops(), refusing);
    EXPECT_EQ(refused.error(), std::string(kRefusingPrefix) + "the report could not be written");
    EXPECT_FALSE(std::filesystem::exists(dest));
    EXPECT_TRUE(folder.staging_names().empty());
    // The refused attempt may have called verify too; starting from zero makes the count below
    // belong to the successful publish alone.
    verifier.calls = 0;
    // An empty hook means there is nothing to do between verification and placing.
    const Result<Digest> published = form(dest, bytes_of(kBytes), verifier, false, system_file_ops(), {});
    ASSERT_TRUE(published.ok()) << published.error();
    EXPECT_EQ(verifier.calls, 1);
    // A separate program computes the digest from the file on disk, so the comparison does not
    // rest on the hashing code under test.
    auto sum = veskar::testing::run_tool({"sha256sum", dest});
    ASSERT_TRUE(sum.ok()) << sum.error();
    // A SHA-256 digest is 256 bits, or 64 hex digits; the tool prints the file name after them.
    EXPECT_EQ(sum->out.substr(0, 64), published->output_sha256);

    // The caller's never_replace holds for these forms too.
    const Result<Digest> again = form(dest, bytes_of(kBytes), verifier, true, system_file_ops(), {});
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error(), kAlreadyExists);
  }
}

TEST(PublishForms, SealedFormsRefuseWithTheVerificationsSentence) {
  // Both forms must pass the verifier's sentence on unchanged inside the common prefix, so one
  // body serves for the two.
  for (const bool delivery : {false, true}) {
    SCOPED_TRACE(delivery ? "publish_delivery_output" : "publish_sealed_output");
    Folder folder;
    const std::string dest = folder.path("out.pdf");
    write_file(dest, "old");
    KeyMismatch verifier;
    const Result<Digest> published = delivery ? publish_delivery_output(dest, bytes_of(kBytes), verifier, false)
                                              : publish_sealed_output(dest, bytes_of(kBytes), verifier, false);
    ASSERT_FALSE(published.ok());
    EXPECT_EQ(published.error(),
              refused("the written file is sealed under a different key than the one used to seal it"));
    EXPECT_EQ(read_file(dest), "old");
    EXPECT_TRUE(folder.staging_names().empty());
  }
}

TEST(PublishForms, ADeliveryWithoutKeyAndReportIsNotFinishedBeforeItsSealIsRead) {
  Folder folder;
  const std::string dest = folder.path("out.pdf");
  write_file(dest, "old");
  Unexpecting verifier;
  // The bytes would pass this verifier, so the refusal rests on what the verifier says it expects
  // and not on the content.
  const Result<Digest> published = publish_delivery_output(dest, bytes_of(kBytes), verifier, false);
  ASSERT_FALSE(published.ok());
  EXPECT_EQ(published.error(), refused(kNotFinishedOutput));
  // Zero calls show that the refusal comes before verification and not from the facts read
  // afterwards.
  EXPECT_EQ(verifier.calls, 0);
  EXPECT_EQ(read_file(dest), "old");
  EXPECT_TRUE(folder.staging_names().empty());
}

TEST(PublishForms, FinishedOutputNeedsAVerifiedReportViewVerdictAndSession) {
  // The single false is result_view_cannot_verify, the one fact that must not hold; the other four
  // must.
  const FinishedOutputFacts complete{true, true, true, false, true};
  struct Row {
    const char* name;
    // Lambdas without captures convert to a plain function pointer, which keeps the table simple.
    void (*change)(FinishedOutputFacts&);
    bool finished;
  };
  const Row rows[] = {
      {"complete", [](FinishedOutputFacts&) {}, true},
      {"report not verified", [](FinishedOutputFacts& f) { f.report_verified = false; }, false},
      {"no verdict (a version-1 report)", [](FinishedOutputFacts& f) { f.has_verdict = false; }, false},
      {"no result view", [](FinishedOutputFacts& f) { f.has_result_view = false; }, false},
      {"view says Cannot Verify", [](FinishedOutputFacts& f) { f.result_view_cannot_verify = true; }, false},
      {"no session record", [](FinishedOutputFacts& f) { f.has_session_record = false; }, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row changes a fresh copy, so exactly one fact is wrong at a time and a refusal can be
    // traced to it.
    FinishedOutputFacts facts = complete;
    row.change(facts);
    const Status finished = finished_output(facts);
    EXPECT_EQ(finished.ok(), row.finished);
    if (!finished.ok()) {
      EXPECT_EQ(finished.error(), kNotFinishedOutput);
    }
  }
}

}  // namespace
}  // namespace veskar::publish
