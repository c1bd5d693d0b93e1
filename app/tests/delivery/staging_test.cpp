// Sealed delivery staging on documents Ghostscript and the fixture writer
// make, redacted by the real engine: the staged bytes judged by pdfdetach,
// qpdf --check, pdftotext and python3; the refusals, each leaving no
// inspection folder and no removed text behind; one-time keys on two
// threads at once.
#include "veskar/delivery/staging.hpp"

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <thread>

#include "delivery/staging_seam.hpp"
#include "delivery_fixture.hpp"
#include "e2e_fixtures.hpp"
#include "veskar/base/digest.hpp"
#include "veskar/base/private_fs.hpp"
#include "veskar/config/app_context.hpp"
#include "veskar/config/build_facts.hpp"
#include "veskar/engine/candidate.hpp"
#include "veskar/evidence/attach.hpp"

namespace veskar {
namespace {

using delivery_testing::form_once_document;
using delivery_testing::install_keys;
using testing::box;
using testing::word_region;

// The tests read output_path, required_gates and notices from this context and expect the staged
// delivery and its summary to carry the same values.
DeliveryContext context_for(const std::string& input) { return delivery_testing::delivery_context(input); }

// inspect_dirs: the inspection folders that exist now.
std::vector<std::string> inspect_dirs() {
  std::vector<std::string> names;
  auto base = per_user_temp_dir();
  // With no per-user temp folder the list is empty, the same answer as when no inspection folder
  // exists.
  if (!base.ok()) return names;
  if (DIR* d = opendir(base->c_str())) {
    while (const dirent* e = readdir(d)) {
      // d_name belongs to the directory stream and may be overwritten by the next readdir, so each
      // matching name is copied into a string of its own.
      if (std::string_view(e->d_name).starts_with(kInspectDirPrefix)) names.emplace_back(e->d_name);
    }
    closedir(d);
  }
  return names;
}

// A failed redaction is recorded with the engine's sentence and an empty outcome is returned.
// EXPECT is used because gtest's ASSERT macros return without a value and cannot stand in a
// function that returns one, so the calling test goes on.
RedactionOutcome redacted(const std::string& input, const std::vector<RegionSpec>& regions) {
  auto outcome = testing::redact(input, regions);
  EXPECT_TRUE(outcome.ok()) << (outcome.ok() ? "" : engine_error_text(outcome.error()));
  return outcome.ok() ? std::move(outcome).value() : RedactionOutcome{};
}

std::string text_of(const std::vector<uint8_t>& b) { return {b.begin(), b.end()}; }

// The result refers into |report|, which must outlive it. An unknown id fails the test and answers
// a null value.
const Json& check_of(const Json& report, std::string_view id) {
  for (const Json& c : report["release_check"]["checks"]) {
    if (c["id"] == id) return c;
  }
  // Static, so that the returned reference is still valid after the function ends.
  static const Json none;
  ADD_FAILURE() << "no check " << id;
  return none;
}

// Each document is staged with the install keys and then judged from two sides: outside tools read
// the sealed bytes, and the report, the Sealed record and the summary are compared with each other
// and with the engine's output.
TEST(DeliveryStaging, GhostscriptDocumentsBecomeSealedDeliveries) {
  struct Case {
    const char* name;
    std::string ps;
    // Page index, counted from 0, and the word to remove there. Each pair becomes one region, so
    // the first case has two regions and the second has one.
    std::vector<std::pair<size_t, const char*>> words;
  };
  for (const Case& c : std::vector<Case>{
           {"two pages of text", testing::ps_text_document(), {{0, "Walrus"}, {1, "Quokka"}}},
           {"form, image and Type 1 line", testing::ps_form_image_document(), {{0, "Foxtrot"}}},
       }) {
    SCOPED_TRACE(c.name);
    const std::string input = testing::make_pdf(c.ps);
    ASSERT_FALSE(input.empty());
    std::vector<RegionSpec> regions;
    for (const auto& [page, word] : c.words) {
      // The region is looked up in the input, before redaction, because the word is no longer
      // there to be found afterwards.
      auto r = word_region(input, page, word);
      ASSERT_TRUE(r) << word;
      regions.push_back(*r);
    }
    RedactionOutcome outcome = redacted(input, regions);
    // Copied before staging, which changes the outcome it is given. The hashes checked below are
    // of these bytes, taken before the report and the seal are attached.
    const std::vector<uint8_t> engine_output = outcome.output;
    const DeliveryContext context = context_for(input);
    // The last argument is false for the lasting install keys. OneTimeKeysOnTwoThreadsAtOnce
    // passes true and gets a key_scope in the signature, which must be absent here.
    auto staged = stage_and_seal_v2(context, outcome, testing::engine_qpdf(), install_keys(), false);
    ASSERT_TRUE(staged.ok()) << staged.error();
    // Success also empties the removed texts in the caller's own outcome, so they do not live on
    // beside the delivery.
    EXPECT_TRUE(outcome.removed_texts.empty());
    EXPECT_TRUE(inspect_dirs().empty());
    const PendingDelivery& d = *staged;
    const std::string pdf = text_of(d.bytes);

    // Any reader: the two attachments, a clean structure, the words gone.
    auto names = testing::pdfdetach_list(testing::pdf_bytes(pdf));
    ASSERT_TRUE(names.ok()) << names.error();
    EXPECT_NE(std::find(names->begin(), names->end(), "veskar-audit.json"), names->end());
    EXPECT_NE(std::find(names->begin(), names->end(), "veskar-seal.env"), names->end());
    auto dir = make_work_dir("delivery-detach-");
    ASSERT_TRUE(dir.ok());
    const std::string saved = dir->file("report.json");
    auto detach = delivery_testing::run_on_file(pdf, {"pdfdetach", "-savefile", "veskar-audit.json", "-o", saved});
    ASSERT_TRUE(detach.ok() && detach->exit_code == 0) << (detach.ok() ? detach->err : detach.error());
    auto report_bytes = read_whole_file(saved, 16 << 20);
    ASSERT_TRUE(report_bytes.ok());
    // The attached report equals audit_json byte for byte, so what is checked on audit_json below
    // holds for the copy a recipient detaches.
    EXPECT_EQ(text_of(*report_bytes), d.audit_json);
    auto check = testing::qpdf_check(testing::pdf_bytes(pdf));
    ASSERT_TRUE(check.ok()) << check.error();
    EXPECT_TRUE(check->clean()) << check->output;
    auto text = testing::pdftotext_text(testing::pdf_bytes(pdf));
    ASSERT_TRUE(text.ok()) << text.error();
    for (const auto& [page, word] : c.words) EXPECT_EQ(text->find(word), std::string::npos) << word;

    // The report: sealed under the key the delivery expects, with its
    // session record, naming the output and the build whole.
    auto report = parse_json(d.audit_json);
    ASSERT_TRUE(report.ok());
    // This line and the next tie three values together: the key named in the report, the key the
    // delivery expects and the id computed from the install keys. A report sealed under another
    // key would break the chain.
    EXPECT_EQ((*report)["signature"]["public_key"], *d.expected_seal_key);
    EXPECT_EQ(*d.expected_seal_key, seal_key_id_hex(install_keys()));
    EXPECT_FALSE((*report)["signature"].contains("key_scope"));
    EXPECT_TRUE(report->contains("session"));
    EXPECT_EQ((*report)["release_check"]["mode"], "release");
    EXPECT_EQ((*report)["document"]["output_filename"], "redacted.pdf");
    // The report is attached inside the PDF, so it cannot contain the hash of the finished file.
    // It names the engine's output instead, while d.sha256 below is the hash of the sealed bytes.
    EXPECT_EQ((*report)["document"]["inspected_content_sha256"], sha256_hex(engine_output));
    EXPECT_EQ((*report)["provenance"]["platform"], "linux");
    EXPECT_EQ((*report)["provenance"]["build_sha"], std::string(engine_commit()));
    // Parsing the report and writing it again must give the same bytes, so key order and number
    // format have to survive the round trip as well as the indentation.
    EXPECT_EQ(d.audit_json, write_report_json(*report)) << "pretty, two-space indentation";

    // The delivery and its summary.
    EXPECT_EQ(d.sha256, sha256_hex(d.bytes));
    EXPECT_EQ(d.output_path, context.output_path);
    EXPECT_TRUE(d.expects_report);
    EXPECT_FALSE(d.unverifiable);
    EXPECT_EQ(d.required_gates, context.required_gates);
    EXPECT_EQ(d.sequence, 0u);
    // std::get throws if the report holds another alternative, so a delivery that was not sealed
    // fails the test here.
    const Sealed& record = std::get<Sealed>(d.report);
    EXPECT_EQ(record.output_file, "redacted.pdf");
    EXPECT_EQ(record.inspected_content_sha256, sha256_hex(engine_output));
    EXPECT_EQ(record.signing_key, *d.expected_seal_key);
    EXPECT_EQ(record.key_fingerprint, (*report)["signature"]["fingerprint"]);
    // The record shortens the commit to its first eight characters, while build_sha in the report
    // carries all of it.
    EXPECT_EQ(record.build, std::string(engine_commit()).substr(0, 8));
    EXPECT_EQ(record.region_count, regions.size());
    EXPECT_EQ(record.view.sha256, d.sha256) << "the view is of the sealed file";
    // The state kept at verification and the one in the view must agree, since both describe the
    // same sealed file.
    EXPECT_EQ(record.verified_state, record.view.state);
    const RedactionSummary& s = d.summary;
    EXPECT_EQ(s.audit_log_path, context.output_path + ".audit.json");
    EXPECT_EQ(s.audit_html_path, context.output_path + ".audit.html");
    // Two hashes travel with one delivery: output_sha256 in the summary is the engine's output,
    // and d.sha256 is the sealed file with its attachments. They must not be swapped.
    EXPECT_EQ(s.output_sha256, sha256_hex(engine_output));
    EXPECT_EQ(s.signature_public_key, d.expected_seal_key);
    EXPECT_TRUE(s.sealed);
    // all_passed is derived from the verdict: true for an overall of pass and false for every
    // other value.
    EXPECT_EQ(s.all_passed, (*report)["release_check"]["overall"] == "pass");
    EXPECT_EQ(s.warnings, context.notices);
    EXPECT_EQ(s.audit_schema, "veskar.audit/v2");
    EXPECT_EQ(s.audit_v2_view, record.view);
    EXPECT_EQ(s.audit.size(), regions.size());
    EXPECT_FALSE(s.ocr_layer_tally);
  }
}

TEST(DeliveryStaging, ANameStillReadInReadingOrderIsNotReportedAsNotFound) {
  // The line above draws the same name last word first; pdftotext reads it
  // whole, so the removal of the marked line is not verified.
  const std::string input = testing::make_pdf(testing::reordered_name_document());
  ASSERT_FALSE(input.empty());
  // Page 0, then x, y, width and height: the box covers x from 73 to 160 and y from 648 to 662,
  // which leaves the line above it untouched.
  RedactionOutcome outcome = redacted(input, {box(0, 73, 648, 87, 14)});
  auto staged = stage_and_seal_v2(context_for(input), outcome, testing::engine_qpdf(), install_keys(), false);
  ASSERT_TRUE(staged.ok()) << staged.error();
  auto report = parse_json(staged->audit_json);
  ASSERT_TRUE(report.ok());
  // Staging succeeds although this check is unsafe. A bad verdict travels in the report, and is
  // not by itself a reason to refuse.
  EXPECT_EQ(check_of(*report, "veskar.check.removed-byte-survivor")["status"], "unsafe");
  EXPECT_NE((*report)["release_check"]["overall"], "pass");
  auto text = testing::pdftotext_text(testing::pdf_bytes(text_of(staged->bytes)));
  ASSERT_TRUE(text.ok());
  // Confirms that the verdict is right about this file: a reader still gets the whole name from
  // the line that was not marked.
  EXPECT_NE(text->find("Alice Smith"), std::string::npos) << *text;
}

// The passing counterpart of the test above: the word is drawn only inside a form, and after its
// removal the byte search finds no other copy.
TEST(DeliveryStaging, WordOnlyInsideAFormIsSearchedAndPasses) {
  const std::string input = testing::make_pdf(form_once_document());
  ASSERT_FALSE(input.empty());
  auto echo = word_region(input, 0, "Echo");
  ASSERT_TRUE(echo);
  RedactionOutcome outcome = redacted(input, {*echo});
  auto staged = stage_and_seal_v2(context_for(input), outcome, testing::engine_qpdf(), install_keys(), false);
  ASSERT_TRUE(staged.ok()) << staged.error();
  auto report = parse_json(staged->audit_json);
  ASSERT_TRUE(report.ok());
  EXPECT_EQ(check_of(*report, "veskar.check.removed-byte-survivor")["status"], "pass");
  auto text = testing::pdftotext_text(testing::pdf_bytes(text_of(staged->bytes)));
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text->find("Echo"), std::string::npos);
  // The neighbouring word must still be extracted. Without this, a file from which no text can be
  // read would satisfy the check for Echo too.
  EXPECT_NE(text->find("Foxtrot"), std::string::npos);
}

TEST(DeliveryStaging, UnsafeOutputIsStagedWithItsVerdict) {
  // The word stays drawn once more outside the region: the byte search
  // finds it, the report is built unsafe, and the delivery is staged for the
  // interface's gates and the summary to say so.
  const std::string input = testing::make_pdf(testing::ps_prelude() +
                                              "14 TT 72 700 moveto (Walrus) show\n"
                                              "14 TT 72 600 moveto (Walrus) show\nshowpage\n");
  // Only one of the two drawings gets a region, so the other survives redaction and gives the byte
  // search something to find.
  auto first = word_region(input, 0, "Walrus");
  ASSERT_TRUE(first);
  RedactionOutcome outcome = redacted(input, {*first});
  auto staged = stage_and_seal_v2(context_for(input), outcome, testing::engine_qpdf(), install_keys(), false);
  ASSERT_TRUE(staged.ok()) << staged.error();
  auto report = parse_json(staged->audit_json);
  ASSERT_TRUE(report.ok());
  EXPECT_EQ((*report)["release_check"]["overall"], "unsafe");
  const Sealed& record = std::get<Sealed>(staged->report);
  // An unsafe overall is held as NeedsReview together with a blocking flag. The state alone does
  // not tell it apart from a milder review, so the flag is checked on both the record and the
  // view.
  EXPECT_EQ(record.verified_state, CheckState::NeedsReview);
  EXPECT_TRUE(record.verified_blocking);
  EXPECT_TRUE(record.view.blocking);
  EXPECT_FALSE(staged->summary.all_passed);
}

// ScopedQpdfBin points QPDF_BIN at |bin| for its lifetime.
struct ScopedQpdfBin {
  // Empty when the variable was not set at all, which the destructor must restore differently from
  // a variable set to some value.
  std::optional<std::string> old;
  explicit ScopedQpdfBin(const std::string& bin) {
    // The value is copied before setenv runs, because the pointer from getenv may not survive a
    // change to the same variable.
    if (const char* v = std::getenv("QPDF_BIN")) old = v;
    setenv("QPDF_BIN", bin.c_str(), 1);
  }
  // Puts the earlier value back, or removes the variable if there was none. The environment is
  // shared by the whole process, so no other thread may be reading it while this object is made or
  // destroyed.
  ~ScopedQpdfBin() {
    if (old)
      setenv("QPDF_BIN", old->c_str(), 1);
    else
      unsetenv("QPDF_BIN");
  }
};

// Each case stops staging at a different point and names the exact sentence expected. The checks
// after the call are the same for all of them, so cleaning up cannot depend on how far staging
// got.
TEST(DeliveryStaging, RefusalsLeaveNothingBehind) {
  const std::string text_input = testing::make_pdf(testing::ps_text_document());
  ASSERT_FALSE(text_input.empty());
  auto walrus = word_region(text_input, 0, "Walrus");
  ASSERT_TRUE(walrus);
  // An image its page's resources do not have, under the region.
  const std::string missing_xobject =
      delivery_testing::one_page_pdf("BT /F1 12 Tf 72 650 Td (Kept line) Tj ET q 50 0 0 50 72 690 cm /Missing Do Q");
  // The same layout as in UnsafeOutputIsStagedWithItsVerdict, so the real verdict is Unsafe. The
  // last case needs that, to set it against a built verdict of Pass.
  const std::string twice_input = testing::make_pdf(testing::ps_prelude() +
                                                    "14 TT 72 700 moveto (Walrus) show\n"
                                                    "14 TT 72 600 moveto (Walrus) show\nshowpage\n");
  auto first_walrus = word_region(twice_input, 0, "Walrus");
  ASSERT_TRUE(first_walrus);

  auto stub_dir = make_work_dir("delivery-qpdf-stub-");
  ASSERT_TRUE(stub_dir.ok());
  const std::string stub = stub_dir->file("qpdf");
  // The exit status 2 comes back in the expected sentence as "(exit 2)", which shows that the stub
  // was the program that ran.
  const std::string script = "#!/bin/sh\necho 'stub qpdf: refusing' >&2\nexit 2\n";
  ASSERT_TRUE(write_new_private_file(stub, delivery_testing::as_bytes(script)).ok());
  // The stub is started as a program, so its owner needs the execute permission.
  ASSERT_EQ(chmod(stub.c_str(), 0700), 0);

  // The table below fills this by position: the two booleans in each row are taken_before and then
  // stub_qpdf.
  struct Case {
    const char* name;
    std::string input;
    std::vector<RegionSpec> regions;
    bool taken_before = false;
    bool stub_qpdf = false;
    // Replaces the overall verdict of the built report before it is compared with the verified
    // one. Left empty, the real verdict stands.
    staging_seam::BuiltOverall built;
    std::string sentence;
  };
  // In the third row the region spans x 70 to 130 and y 680 to 750. The missing image would be
  // drawn at 72, 690 with sides of 50, reaching 122 and 740, so it lies wholly inside.
  const std::vector<Case> cases = {
      {"removed texts already taken",
       text_input,
       {*walrus},
       true,
       false,
       {},
       "refusing to publish: the audit report could not be built (the engine's removed text was already taken; the "
       "byte search would have nothing to search for) — nothing was written"},
      {"verify_candidate fails",
       text_input,
       {*walrus},
       false,
       true,
       {},
       "refusing to publish: the output could not be inspected (qpdf sidecar failed: qpdf could not process the "
       "document (exit 2)) — nothing was written"},
      {"report built technical_fail",
       missing_xobject,
       {box(0, 70, 680, 60, 70)},
       false,
       false,
       {},
       "refusing to publish: Veskar could not complete every check, so it cannot say whether this file is safe to "
       "send. Nothing was written."},
      {"verified verdict differs from the built one",
       twice_input,
       {*first_walrus},
       false,
       false,
       [](Overall) { return Overall::Pass; },
       "refusing to publish: Veskar could not verify its own result for this output (the verified overall (Unsafe) "
       "differs from the built one (Pass)) — nothing was written"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The redaction runs before the stub is installed below, so the stub can only affect staging.
    RedactionOutcome outcome = redacted(c.input, c.regions);
    // Brings the outcome into the state an earlier staging leaves behind: texts wiped and the flag
    // set.
    if (c.taken_before) {
      wipe_removed_texts(outcome.removed_texts);
      outcome.removed_texts_taken = true;
    }
    // Declared inside the loop, so QPDF_BIN is restored at the end of this case and the next one
    // finds the real qpdf again.
    std::optional<ScopedQpdfBin> bin;
    if (c.stub_qpdf) {
      bin.emplace(stub);
      // Without the engine's record of its search the inspection has qpdf
      // normalise the candidate, which the stub refuses.
      outcome.clean_search.reset();
    }
    // locate_qpdf is called here, after the stub is in place, rather than once before the loop. A
    // configuration found earlier would not lead to the stub.
    auto staged = staging_seam::stage_and_seal_v2_with(context_for(c.input), outcome, locate_qpdf(), install_keys(),
                                                       false, nullptr, c.built);
    ASSERT_FALSE(staged.ok());
    EXPECT_EQ(delivery_error_text(staged.error()), c.sentence);
    EXPECT_TRUE(outcome.removed_texts.empty());
    // Every refusal leaves the outcome marked as taken, which is the state the first case starts
    // from, so trying again with the same outcome is refused as well.
    EXPECT_TRUE(outcome.removed_texts_taken);
    // Compared with an empty list rather than tested with empty(), so that a failure prints the
    // names of the folders left behind.
    EXPECT_EQ(inspect_dirs(), std::vector<std::string>{});
  }
}

TEST(DeliveryStaging, OneTimeKeysOnTwoThreadsAtOnce) {
  const std::string input = testing::make_pdf(testing::ps_text_document());
  ASSERT_FALSE(input.empty());
  auto walrus = word_region(input, 0, "Walrus");
  ASSERT_TRUE(walrus);
  // Everything a thread changes is in its own Run. The result is optional because there is none
  // until the thread has stored one.
  struct Run {
    RedactionOutcome outcome;
    SealKeys keys;
    std::optional<Result<PendingDelivery>> staged;
  };
  // A fixed array, so its elements do not move while the threads hold references to them.
  std::array<Run, 2> runs;
  for (Run& r : runs) {
    r.outcome = redacted(input, {*walrus});
    // Outcomes and keys are prepared one after the other on this thread, so the two staging calls
    // are the only work that overlaps.
    auto keys = new_seal_keys();
    ASSERT_TRUE(keys.ok()) << keys.error();
    r.keys = std::move(keys).value();
  }
  // Both threads read this context and the qpdf configuration by reference. They are const and
  // outlive the joins below.
  const DeliveryContext context = context_for(input);
  const QpdfConfig qpdf = testing::engine_qpdf();
  std::vector<std::thread> threads;
  for (Run& r : runs) {
    // Capturing r by reference refers to the array element and not to the loop variable, so it
    // stays valid after this iteration ends.
    threads.emplace_back(
        [&r, &context, &qpdf] { r.staged = stage_and_seal_v2(context, r.outcome, qpdf, r.keys, true); });
  }
  // The results may be read only after both joins. All assertions then run on the main thread.
  for (std::thread& t : threads) t.join();
  for (Run& r : runs) {
    ASSERT_TRUE(r.staged && r.staged->ok()) << (r.staged ? r.staged->error() : "not run");
    const PendingDelivery& d = **r.staged;
    // An optional is compared with a plain value here, so a delivery without an expected key fails
    // as well.
    EXPECT_EQ(d.expected_seal_key, seal_key_id_hex(r.keys));
    auto report = parse_json(d.audit_json);
    ASSERT_TRUE(report.ok());
    EXPECT_EQ((*report)["signature"]["key_scope"], "one_time");
    EXPECT_EQ((*report)["signature"]["public_key"], seal_key_id_hex(r.keys));
    EXPECT_TRUE(std::get<Sealed>(d.report).one_time_key);
  }
  // Each delivery must keep the key of its own run. Equal keys would mean that state had passed
  // from one thread to the other.
  EXPECT_NE((*runs[0].staged)->expected_seal_key, (*runs[1].staged)->expected_seal_key);
  EXPECT_TRUE(inspect_dirs().empty());
}

}  // namespace
}  // namespace veskar
