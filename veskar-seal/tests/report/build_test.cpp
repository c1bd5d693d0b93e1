// The report builder over fixed evidence: its eight refusals in order, the
// report's own members (entries, counts, flags, profile, declarations), and
// golden release and presented reports. Every report built here is held
// against the version-2 field tables and read back strictly.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>

#include "report_fixtures.hpp"
#include "veskar/release/audit_v2_build.hpp"
#include "veskar/report/session_record.hpp"

namespace veskar {
namespace {

using report_testing::check_of;
using report_testing::ReportArgs;

// built: the report of |a|, checked against the field tables and read back.
Json built(const ReportArgs& a) {
  auto r = report_testing::build(a);
  EXPECT_TRUE(r.ok()) << r.error();
  // gtest's fatal assertions need a function that returns void, so a refused build is recorded as
  // a failure above and a null Json goes back to the caller by hand.
  if (!r.ok()) return Json();
  // Each fault becomes a failure of its own, so one run shows everything the field tables object
  // to in this report.
  for (const std::string& fault : report_testing::field_table_faults(*r)) ADD_FAILURE() << fault;
  auto read = parse_audit_v2(write_report_json(*r));
  EXPECT_TRUE(read.ok()) << read.error();
  // The members the report derives from others must agree after the round trip: region_count with
  // the entries, overall with a fresh computation from the checks, and all_passed with overall
  // being exactly Pass. An overall of review_required or technical_fail therefore has to come with
  // all_passed false.
  if (read.ok()) {
    EXPECT_EQ(read->region_count, read->entries.size());
    EXPECT_EQ(read->release_check.checks.size(), kReleaseCheckCount);
    EXPECT_EQ(read->all_passed, read->release_check.overall == Overall::Pass);
    EXPECT_EQ(recompute_overall(read->release_check.checks), read->release_check.overall);
  }
  // The builder's own tree is returned, not the struct read back, so callers compare the JSON
  // members as they will be written, including which keys are absent.
  return *r;
}

// Makes one page record for each index given, in that order and differing only in the index.
// Indexes count from zero and are not checked here, because the refusal table passes some that lie
// outside the report.
TextLayerDeclaration layer(std::vector<size_t> pages) {
  TextLayerDeclaration d;
  // The division is done in floating point on purpose: 300.0 / 144.0 is about 2.083, while the
  // same integers would give 2.
  d.assertion = {"tesseract", "5.3.0", "eng", std::string(64, 'c'), 300.0 / 144.0, 60};
  for (size_t p : pages) d.pages.push_back({p, true, 2, std::string(64, 'f'), std::nullopt, std::nullopt});
  return d;
}

// One row: change edits a default ReportArgs in place, and refusal is compared as the whole
// sentence, so rewording a message in the builder means rewording it here.
struct RefusalCase {
  const char* name;
  std::function<void(ReportArgs&)> change;
  std::string refusal;  // empty: built
};

// Some rows break two rules at once, and the sentence they expect shows which rule runs first: the
// signature before the counts, labels before the profile in a presented report, the mode before
// the profile's contents, and the id and revision sizes before the hash. Keep both faults in such
// rows, or the order is no longer tested.
TEST(ReportBuilder, RefusalsInOrder) {
  const std::string profile_size = "the detection-profile id or revision is empty or too long";
  // Returns the change for a row that differs only in its profile. The inner lambda captures by
  // copy because it runs later, in the loop, when these parameters are gone.
  const auto profile = [](std::string id, std::optional<std::string> revision, std::optional<std::string> sha) {
    return [=](ReportArgs& a) { a.profile = DetectionProfile{id, revision, sha}; };
  };
  const RefusalCase cases[] = {
      {"signature dictionary wins over mismatched counts",
       [](ReportArgs& a) {
         a.evidence = report_testing::clean_evidence(3);
         a.evidence.has_signature_dictionary = true;
       },
       "refusing to build an audit-v2 result: the candidate already carries a PAdES signature (combined "
       "PAdES/Safe-to-Send mode is unsupported)"},
      {"two entries, three regions of evidence",
       [](ReportArgs& a) {
         // regions() sets up entries and evidence that agree on two regions; replacing the
         // evidence afterwards is what makes them disagree, so the two lines cannot be swapped.
         a.regions(2);
         a.evidence = report_testing::clean_evidence(3);
       },
       "entries_meta (2) does not match evidence region count (emptiness 3, byte-survivor 3)"},
      {"removed-text flags of another length",
       [](ReportArgs& a) {
         a.regions(2);
         // The flags now number three against two entries. The sentence names only the emptiness
         // and byte-survivor counts, so it reads 2, 2 and 2 although the length of this other
         // vector is what caused the refusal.
         a.evidence.region_removed_text.push_back(false);
       },
       "entries_meta (2) does not match evidence region count (emptiness 2, byte-survivor 2)"},
      {"search flags of another length",
       [](ReportArgs& a) {
         a.regions(2);
         // The same rule from the other side: one search flag for two entries is refused just as a
         // surplus flag is.
         a.evidence.region_searched.pop_back();
       },
       "entries_meta (2) does not match evidence region count (emptiness 2, byte-survivor 2)"},
      {"presented report with labels and a profile",
       [](ReportArgs& a) {
         a.presented();
         // A label holds its text, the index of its entry and its font size. The profile on the
         // next line would be refused too, but the label rule is reached first.
         a.evidence.declared_labels = {{"X", 0, 9}};
         a.profile = DetectionProfile{"p", std::nullopt, std::nullopt};
       },
       "a presented report cannot declare replacement labels"},
      {"label of a region the report does not have",
       [](ReportArgs& a) {
         a.regions(1);
         // With one region the only valid entry index is 0, so 1 is the smallest index that has to
         // be refused.
         a.evidence.declared_labels = {{"X", 1, 9}};
       },
       "a declared label names an entry the report does not have"},
      {"presented report with a profile",
       [](ReportArgs& a) {
         a.presented();
         // This profile is also wrong in itself, with an empty id and a hash of upper-case
         // letters. The presented mode is refused before either is looked at.
         a.profile = DetectionProfile{"", std::nullopt, std::string(64, 'Z')};
       },
       "a presented report cannot record a detection profile"},
      {"id of 0 bytes", profile("", std::nullopt, std::nullopt), profile_size},
      {"id of 1 byte", profile("p", std::nullopt, std::nullopt), ""},
      {"id of 256 bytes", profile(std::string(256, 'p'), std::nullopt, std::nullopt), ""},
      {"id of 257 bytes", profile(std::string(257, 'p'), std::nullopt, std::nullopt), profile_size},
      {"revision of 0 bytes", profile("p", "", std::nullopt), profile_size},
      {"revision of 1 byte", profile("p", "1", std::nullopt), ""},
      {"revision of 256 bytes", profile("p", std::string(256, 'r'), std::nullopt), ""},
      {"revision of 257 bytes, hash bad too", profile("p", std::string(257, 'r'), "x"), profile_size},
      {"hash with one upper-case letter", profile("p", "1", std::string(63, 'a') + "A"),
       "the detection-profile content hash is not 64 lowercase hex"},
      {"hash of 63 bytes", profile("p", "1", std::string(63, 'a')),
       "the detection-profile content hash is not 64 lowercase hex"},
      {"hash of 64 lowercase hex", profile("p", "1", std::string(32, 'a') + std::string(32, '9')), ""},
      {"layer page equal to page_count",
       [](ReportArgs& a) {
         // Page indexes count from zero, so a two-page report has pages 0 and 1. Page 2 is the
         // first one outside it, and page 0 in the same layer does not save the declaration.
         a.page_count = 2;
         a.evidence.declared_text_layer = layer({0, 2});
       },
       "the declared recognised-text layer names a page the report does not have"},
      {"layer page below page_count",
       [](ReportArgs& a) {
         a.page_count = 3;
         a.evidence.declared_text_layer = layer({0, 2});
       },
       ""},
      {"layer page equal to page_count in a presented report",
       [](ReportArgs& a) {
         a.presented();
         a.page_count = 2;
         a.evidence.declared_text_layer = layer({0, 2});
       },
       ""},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh arguments for each row keep one row's change from reaching the next.
    ReportArgs a;
    c.change(a);
    if (c.refusal.empty()) {
      const Json r = built(a);
      // A presented report neither checks nor records a declared layer.
      EXPECT_EQ(r.contains("declared_ocr_layer"), a.mode == ReleaseMode::Release && a.evidence.declared_text_layer);
    } else {
      // Calls the fixture directly, since built() would count the expected refusal as a test
      // failure.
      auto r = report_testing::build(a);
      // Fatal, because there is no error to read from a report that was built. A row that is
      // wrongly accepted therefore ends the test and the later rows do not run.
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.refusal);
    }
  }
}

// The presented form of a report: the members about regions stay in place but empty, while the
// ones that only make sense for a release, such as the labels, the session and the profile id, are
// left out altogether.
TEST(ReportBuilder, PresentedReport) {
  const Json r = built(ReportArgs().presented());
  EXPECT_EQ(r["region_count"], 0);
  EXPECT_EQ(r["entries"], Json::array());
  EXPECT_EQ(r["summary_by_reason"], Json::object());
  EXPECT_EQ(r["warnings"], Json::array());
  const Json& rc = r["release_check"];
  EXPECT_FALSE(rc.contains("no_removed_text"));
  EXPECT_FALSE(rc.contains("entity_profile_id"));
  EXPECT_EQ(rc["profile_id"], "check-any-pdf");
  EXPECT_EQ(rc["mode"], "presented");
  EXPECT_EQ(rc["operator_decisions"], Json::array());
  EXPECT_EQ(r["provenance"]["decision_channel"], "none");
  EXPECT_EQ(check_of(r, "veskar.check.detection-profile")["status"], "not_applicable");
  EXPECT_FALSE(r.contains("declared_labels"));
  EXPECT_FALSE(r.contains("session"));
}

TEST(ReportBuilder, EntriesCountsAndFlags) {
  ReportArgs a;
  a.regions(3);
  a.entries[2].reason_code = "FULL_PAGE";
  // The failure text quotes words found on the page. The entry's detail below is a fixed phrase
  // instead, so the quoted words do not reach the entry.
  a.evidence.region_failures[1] = "text remains inside the region: \"Jane Doe\"";
  Json r = built(a);
  EXPECT_EQ(r["region_count"], 3);
  // Entries are counted under their reason code: entry 2 was changed to FULL_PAGE and the other
  // two keep the fixture's PII, which gives 1 and 2, together the region_count of 3.
  EXPECT_EQ(r["summary_by_reason"], (Json{{"FULL_PAGE", 1}, {"PII", 2}}));
  EXPECT_EQ(r["entries"][0]["verification"], (Json{{"result", "pass"}}));
  EXPECT_EQ(r["entries"][1]["verification"],
            (Json{{"result", "fail"}, {"detail", "region failed the geometric re-check"}}));
  EXPECT_EQ(r["entries"][1]["bbox"], (Json{{"x", 72.0}, {"y", 680.0}, {"width", 40.0}, {"height", 14.5}}));
  EXPECT_EQ(check_of(r, "veskar.check.region-emptiness")["status"], "unsafe");
  EXPECT_EQ(r["release_check"]["overall"], "unsafe");
  // No region removed text: the key is written, only as true.
  EXPECT_EQ(r["release_check"]["no_removed_text"], true);
  EXPECT_EQ(check_of(r, "veskar.check.removed-byte-survivor")["status"], "not_applicable");

  // One region that removed text drops it and makes the search apply.
  a.evidence = report_testing::with_removed_text(a.evidence, 0);
  r = built(a);
  EXPECT_FALSE(r["release_check"].contains("no_removed_text"));
  const Json& survivor = check_of(r, "veskar.check.removed-byte-survivor");
  EXPECT_EQ(survivor["applicability"],
            (Json{{"state", "applicable"}, {"evidence_code", "report_derived_regions_present"}}));
  EXPECT_EQ(survivor["status"], "pass");

  // A non-finite box is written as null (the reader refuses it; the engine
  // never hands one over).
  a.entries[0].x = std::nan("");
  a.entries[0].height = INFINITY;
  // Goes past built(), whose strict read-back would turn the null box members into failures of
  // this test.
  auto odd = report_testing::build(a);
  ASSERT_TRUE(odd.ok());
  EXPECT_EQ((*odd)["entries"][0]["bbox"], (Json{{"x", nullptr}, {"y", 700.0}, {"width", 40.0}, {"height", nullptr}}));
}

// A region's row says what the checks say of it: one whose removed text is
// still recoverable fails with that reason; one whose copy elsewhere was
// kept on purpose (a box drawn by hand), a review of the check, passes.
TEST(ReportBuilder, TheRowOfARegionWhoseTextSurvivesFails) {
  ReportArgs a;
  a.regions(2);
  a.entries[1].reason_code = "MANUAL";
  // Both regions get the same surviving text at the same place, so the reason code is the only
  // thing that can make their rows differ.
  for (size_t i = 0; i < 2; ++i) {
    a.evidence = report_testing::with_removed_text(a.evidence, i);
    a.evidence.region_survivors[i] = "the removed text can still be read on page 1";
    a.evidence.survivor_locations[i] = SurvivorLocation{.pages = {0}};
  }
  const Json r = built(a);
  // The check answers for both regions together and takes the worse result, so it is unsafe even
  // though the second row below passes.
  EXPECT_EQ(check_of(r, "veskar.check.removed-byte-survivor")["status"], "unsafe");
  EXPECT_EQ(r["entries"][0]["verification"],
            (Json{{"result", "fail"}, {"detail", "removed text recoverable in the output"}}));
  EXPECT_EQ(r["entries"][1]["verification"], (Json{{"result", "pass"}}));
}

// No region here removed any text, which on its own would leave the survivor check not applicable.
// The engine's warning alone makes the check apply, turns it into a technical_fail and drops the
// no_removed_text key.
TEST(ReportBuilder, WarningRoutedToTheSearchMakesItApply) {
  ReportArgs a;
  a.regions(1);
  a.warnings = {EngineWarning{0, "a form was kept", EngineWarningKind::engine_form_xobject_not_removed}};
  const Json r = built(a);
  EXPECT_FALSE(r["release_check"].contains("no_removed_text"));
  const Json& survivor = check_of(r, "veskar.check.removed-byte-survivor");
  EXPECT_EQ(survivor["applicability"]["state"], "applicable");
  EXPECT_EQ(survivor["status"], "technical_fail");
  // The warning's evidence comes after what the check already had, and keeps the page. Its free
  // text is not written: the evidence and the report's warnings carry only the name of its kind.
  EXPECT_EQ(survivor["evidence"].back(), (Json{{"code", "engine_form_xobject_not_removed"}, {"page", 0}}));
  EXPECT_EQ(r["warnings"], Json::array({"engine_form_xobject_not_removed"}));
  EXPECT_EQ(r["all_passed"], false);
}

TEST(ReportBuilder, MetadataScrubbedNeedsNoPieceInfo) {
  ReportArgs a;
  EXPECT_EQ(built(a)["metadata_scrubbed"], true);
  a.evidence.piece_info_absent = false;
  const Json r = built(a);
  EXPECT_EQ(r["metadata_scrubbed"], false);
  EXPECT_EQ(check_of(r, "veskar.check.metadata")["status"], "unsafe");
  // Put back first, so that the last false comes from the metadata flag alone and each of the two
  // flags is shown to be enough.
  a.evidence.piece_info_absent = true;
  a.evidence.metadata_absent = false;
  EXPECT_EQ(built(a)["metadata_scrubbed"], false);
}

TEST(ReportBuilder, SignatureDeclaration) {
  SealDeclaration seal{"k", "f", true, false};
  EXPECT_EQ(signature_json(seal), (Json{{"algorithm", "veskar-seal-v2"},
                                        {"public_key", "k"},
                                        {"fingerprint", "f"},
                                        {"covers", "whole delivered file"}}));
  // The two flags act on different members: version2 chooses the algorithm name, and one_time_key
  // adds key_scope, which is absent when the flag is false.
  seal.version2 = false;
  seal.one_time_key = true;
  EXPECT_EQ(signature_json(seal), (Json{{"algorithm", "ed25519"},
                                        {"public_key", "k"},
                                        {"fingerprint", "f"},
                                        {"covers", "whole delivered file"},
                                        {"key_scope", "one_time"}}));
}

// The golden reports: fixed evidence, fixed bytes.
ReportArgs golden_release() {
  ReportArgs a;
  a.regions(2);
  // Three pages leave room for the highest index used below, 2, which the second entry, the
  // image-only page and the first warning share.
  a.page_count = 3;
  a.entries[1].page = 2;
  a.entries[1].reason_code = "FULL_PAGE";
  a.evidence = report_testing::with_removed_text(a.evidence, 0);
  a.evidence.region_removed_text[1] = true;  // removed text too short to search
  a.evidence.declared_labels = {{"REDACTED", 0, 9.5}};
  a.evidence.declared_text_layer = layer({1});
  a.evidence.detector_hit_pages = {1};
  a.evidence.image_only_pages = {2};
  a.profile = DetectionProfile{"veskar.detector.builtin-all-regions", "1", std::string(64, 'e')};
  // One warning with a page and one without, so the golden bytes hold both forms.
  a.warnings = {EngineWarning{2, "glyph position estimated", EngineWarningKind::engine_glyph_position_estimated},
                EngineWarning{std::nullopt, "orphanhood", EngineWarningKind::engine_orphanhood_unprovable}};
  return a;
}

// Compares bytes, so both files are opened in binary mode to keep line endings untouched. A golden
// file that cannot be opened reads as empty and shows up as a difference, and the .actual file
// then holds the bytes to compare or adopt.
void expect_golden(const Json& report, const std::string& name, bool compact) {
  const std::string written = compact ? write_report_json_compact(report) : write_report_json(report);
  std::ifstream in(std::string(VESKAR_TEST_DATA_DIR) + "/report/" + name, std::ios::binary);
  std::stringstream golden;
  golden << in.rdbuf();
  if (written != golden.str()) {
    std::ofstream(name + ".actual", std::ios::binary) << written;
    ADD_FAILURE() << name << " differs; the bytes built are in " << name << ".actual in the test's folder";
  }
}

TEST(ReportBuilder, GoldenReleaseReport) {
  const Json r = built(golden_release());
  expect_golden(r, "release.json", false);
  EXPECT_EQ(r["release_check"]["overall"], "technical_fail");
  // The delivery's session record is built from this tree.
  auto session =
      build_session_record(r, "2026-12-14T10:00:00.000Z", "2026-12-14T10:00:01.000Z", "2026-12-14T10:00:02.000Z");
  ASSERT_TRUE(session.ok()) << session.error();
  // The session record is derived from the finished report, so it is added to a copy afterwards,
  // and the copy is read back from text. The three consistency rules below answer nullopt when
  // they find nothing to object to.
  Json sealed = r;
  sealed["session"] = *session;
  auto read = parse_audit_v2(write_report_json(sealed));
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(check_session_consistency(*read), std::nullopt);
  EXPECT_EQ(check_declared_labels(*read), std::nullopt);
  EXPECT_EQ(check_declared_ocr_layer(*read), std::nullopt);
}

TEST(ReportBuilder, GoldenPresentedReport) {
  ReportArgs a;
  a.presented();
  a.evidence.annotations_state = kTriStateKnownKind;
  a.evidence.comment_annotations = "2 comment annotations";
  a.evidence.detector_hit_pages = {0};
  // An optional string that is not set is still written, as null, and the key is not dropped; the
  // last two expectations of this test hold that.
  a.provenance.qpdf_version.reset();
  a.document.source_filename.reset();
  const Json r = built(a);
  expect_golden(r, "presented.json", true);
  EXPECT_EQ(r["release_check"]["overall"], "review_required");
  EXPECT_EQ(r["provenance"]["qpdf_version"], nullptr);
  EXPECT_EQ(r["document"]["source_filename"], nullptr);
}

}  // namespace
}  // namespace veskar

namespace veskar {
namespace {

// The delivery verdict reads the same inventory as the Check: an output that
// still stores words no page shows is not released as clean.
TEST(ReportBuilder, DeliveredOutputStoringUnshownWordsNeedsReview) {
  // A document that does not load gives an empty list, which would look like a file storing
  // nothing. The EXPECT inside is what tells the two apart.
  const auto stored_in = [](const std::string& pdf) {
    auto doc = Document::load(pdf);
    EXPECT_TRUE(doc.ok());
    DecodeBudget budget;
    return doc.ok() ? find_stored_text(*doc, budget) : std::vector<StoredText>{};
  };
  // The starting point: the default file stores no unshown words and its report passes, so the
  // change of verdict below comes from the added key.
  ReportArgs clean;
  EXPECT_TRUE(stored_in(clean.pdf).empty());
  EXPECT_EQ(built(clean)["release_check"]["overall"], "pass");

  ReportArgs stored;
  stored.pdf = report_testing::one_page_pdf(report_testing::kHelloContent, "/Notes (Quiet ledger remark)");
  // The evidence has to be filled from the file by hand, with the same search as above, since the
  // verdict is drawn from the evidence handed to the builder.
  stored.evidence.stored_text = stored_in(stored.pdf);
  ASSERT_EQ(stored.evidence.stored_text.size(), 1u);
  const Json r = built(stored);
  EXPECT_EQ(r["release_check"]["overall"], "review_required");
  const Json& revisions = check_of(r, "veskar.check.incremental-revisions");
  EXPECT_EQ(revisions["status"], "review_required");
  // The finding is listed under the incremental-revisions check by its code alone; the stored
  // words themselves are not repeated in the evidence.
  EXPECT_EQ(revisions["evidence"], Json::parse(R"([{"code": "stored_text_custom_key"}])"));
}

}  // namespace
}  // namespace veskar
