// The result view read from a report's release checks: summary sentences,
// page phrases, the removed-text note, the checked groups, the decided-by
// lines, the JSON a person's screen receives, and the presentation tables
// against every code the report's classifiers write.
#include "veskar/views/check_result_view.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "veskar/release/audit_v2_release_checks.hpp"
#include "veskar/release/check.hpp"
#include "veskar/release/classify.hpp"

namespace veskar {
namespace {

using Pages = std::optional<std::vector<uint64_t>>;

// These ids are typed out as literals, so an id changed in the library stops matching here and the
// expected titles and sentences below fail.
constexpr std::string_view kOptional = "veskar.check.optional-content";
constexpr std::string_view kEmbedded = "veskar.check.embedded-files";
constexpr std::string_view kAnnotations = "veskar.check.annotations";
constexpr std::string_view kPageText = "veskar.check.page-text-coverage";
constexpr std::string_view kSurvivor = "veskar.check.removed-byte-survivor";
constexpr std::string_view kMetadata = "veskar.check.metadata";

using enum CheckStatus;

// Page and region are counted from 0, as a report records them. An omitted page is not page 0: it
// means the item names no page, and the notes then leave out their page phrase.
Evidence ev(std::string_view code, std::optional<uint64_t> page = std::nullopt,
            std::optional<uint64_t> region = std::nullopt) {
  return Evidence{.code = std::string(code), .page = page, .region_index = region};
}

// Fields are assigned one by one on a default Check, so members not named here keep their
// defaults. Evidence may be empty, and several tests rely on a status alone being enough to count
// a check.
Check check(std::string_view id, CheckStatus status, std::vector<Evidence> evidence = {}) {
  Check c;
  c.id = std::string(id);
  c.status = status;
  c.evidence = std::move(evidence);
  return c;
}

// The members of a report the findings are read from.
struct Report {
  std::vector<Check> checks;
  uint64_t page_count = 1;
};

// The page count defaults to one. Cases whose sentence names several pages or unread pages must
// pass their own count.
Report report(std::vector<Check> checks, uint64_t page_count = 1) { return Report{std::move(checks), page_count}; }

// Callers often pass a temporary Report and read the findings after it is gone, so the findings
// have to own their sentences and page lists.
ReportFindings findings_of(const Report& r) { return collect_report_findings(r.checks, r.page_count); }

// Keeps wording and order and drops pages and regions. Tests that care about those compare whole
// ResultNote values instead.
std::vector<std::string> texts(const std::vector<ResultNote>& notes) {
  std::vector<std::string> out;
  for (const ResultNote& n : notes) out.push_back(n.text);
  return out;
}

// Pages here count from 1, as a person reads them, while regions stay as recorded, from 0.
// Evidence on page 2 in region 0 is therefore expected as pages {3} and regions {0}.
ResultNote note(std::string text, Pages pages = std::nullopt, Pages regions = std::nullopt) {
  return {std::move(text), std::move(pages), std::move(regions)};
}

// The expected end of the not_checked list, in this order. The JSON test spells the same two
// sentences out in full, so a change of wording shows up there.
const std::vector<std::string> kLimits = {std::string(kLimitationNotes[0]), std::string(kLimitationNotes[1])};

TEST(ResultViewSummary, EveryFormBystateAndCounts) {
  struct Case {
    const char* name;
    Report report;
    // State and blocking are inputs to the view, not worked out from the checks. The last case
    // shows it: its only check passed, yet it is built as CannotVerify.
    CheckState state;
    bool blocking;
    // Has to agree with the evidence by hand: 4 pages with one page_content_unreadable item gives
    // 3.
    uint64_t pages_read;
    std::string summary;
  };
  // Shared by the two review cases, which both have one page. The leading space joins it to the
  // sentence before.
  const std::string tail = " before this file is sent. 1 page checked.";
  // Unsafe sentences count checks, while review sentences count notes: one annotations check with
  // two codes gives "2 items". Singular and plural change the verb as well as the noun. An unsafe
  // check outranks a technical failure in the wording, so the mixed case mentions the unread page
  // but not the incomplete check. Under CannotVerify, unread pages choose the "could not read
  // enough" form. Without them the sentence speaks of incomplete checks, and gives their number
  // only when there are some.
  const std::vector<Case> cases = {
      {"no checks", report({}), CheckState::SafeToSend, false, 1,
       "Every mandatory check that applies to this file passed. 1 page checked."},
      {"some checks did not apply",
       report({check(kMetadata, Pass), check(kOptional, NotApplicable), check(kEmbedded, Pass)}, 3),
       CheckState::SafeToSend, false, 3,
       "Every mandatory check that applies to this file passed. 3 pages checked. 1 of the 3 checks did not apply to "
       "this file (below)."},
      {"one unsafe check", report({check(kMetadata, Unsafe, {ev("info_or_xmp_present")})}, 2), CheckState::NeedsReview,
       true, 2, "This file should not be sent. 1 check found content a reader can recover. 2 pages checked."},
      {"two unsafe checks",
       report({check(kMetadata, Unsafe), check(kOptional, Unsafe, {ev("layer_hidden_by_default")})}, 2),
       CheckState::NeedsReview, true, 2,
       "This file should not be sent. 2 checks found content a reader can recover. 2 pages checked."},
      {"unsafe with unread pages",
       report({check(kMetadata, Unsafe), check(kPageText, TechnicalFail, {ev("page_content_unreadable", 1)})}, 4),
       CheckState::NeedsReview, true, 3,
       "This file should not be sent. 1 check found content a reader can recover. 3 pages checked. 1 of 4 pages could "
       "not be read."},
      {"two review notes",
       report({check(kAnnotations, ReviewRequired, {ev("comments_present", 0), ev("attachments_present")})}),
       CheckState::NeedsReview, false, 1, "No problems found, but 2 items need a person to look at them" + tail},
      {"one review note", report({check(kAnnotations, ReviewRequired, {ev("comments_present", 0)})}),
       CheckState::NeedsReview, false, 1, "No problems found, but 1 item needs a person to look at it" + tail},
      {"unread pages", report({check(kPageText, TechnicalFail, {ev("page_content_unreadable", 2)})}, 4),
       CheckState::CannotVerify, false, 3,
       "Veskar could not read enough of this file to give a result. 1 of 4 pages could not be read."},
      {"incomplete checks", report({check(kMetadata, TechnicalFail), check(kOptional, Pass)}), CheckState::CannotVerify,
       false, 1,
       "Veskar could not complete every check, so it cannot say whether this file is safe to send. 1 of the 2 checks "
       "could not be completed."},
      {"cannot verify without incomplete checks", report({check(kMetadata, Pass)}), CheckState::CannotVerify, false, 1,
       "Veskar could not complete every check, so it cannot say whether this file is safe to send."},
  };
  for (const Case& c : cases) {
    // Adds the case name to a failure message, since the expectations below are the same lines for
    // each case.
    SCOPED_TRACE(c.name);
    const ReportFindings findings = findings_of(c.report);
    // The empty first argument stands for default file facts, which the summary does not need.
    const CheckResultView view =
        build_result_view({}, c.state, c.blocking, c.report.page_count, c.pages_read, findings);
    EXPECT_EQ(view.summary, c.summary);
    EXPECT_EQ(view.state, c.state);
    EXPECT_EQ(view.blocking, c.blocking);
  }

  // A report without checks: every list empty but the two limitations.
  const CheckResultView empty = build_result_view({}, CheckState::SafeToSend, false, 1, 1, findings_of(report({})));
  EXPECT_EQ(texts(empty.not_checked), kLimits);
  // Pointers let one loop walk the lists without copying them. The braces need members of one
  // type, so a list of another type could not be added here.
  for (const auto* list : {&empty.checked, &empty.problems, &empty.review, &empty.information, &empty.decisions,
                           &empty.reasons, &empty.decided_by, &empty.detection_profile, &empty.ocr_layer}) {
    EXPECT_TRUE(list->empty());
  }
}

// Unsafe and ReviewRequired share the NeedsReview state, so the blocking flag is what tells them
// apart. A pass with operator decisions gives the same verdict as a plain pass.
TEST(ResultViewSummary, VerdictOfOverall) {
  EXPECT_EQ(view_verdict_of(Overall::Pass), (ViewVerdict{CheckState::SafeToSend, false}));
  EXPECT_EQ(view_verdict_of(Overall::PassWithOperatorDecisions), (ViewVerdict{CheckState::SafeToSend, false}));
  EXPECT_EQ(view_verdict_of(Overall::ReviewRequired), (ViewVerdict{CheckState::NeedsReview, false}));
  EXPECT_EQ(view_verdict_of(Overall::Unsafe), (ViewVerdict{CheckState::NeedsReview, true}));
  EXPECT_EQ(view_verdict_of(Overall::TechnicalFail), (ViewVerdict{CheckState::CannotVerify, false}));
}

TEST(ResultViewPhrases, PageListsRunsAndPlaceholders) {
  struct Case {
    std::vector<uint64_t> pages;  // as the report records them, from 0
    std::string text;
  };
  // Pages are sorted and repeats dropped before they are written, so {4, 2, 0, 1, 2} reads the
  // same as {0, 1, 2, 4}. Up to ten pages are named one by one; the eleventh turns the phrase into
  // a bare count.
  const std::vector<Case> cases = {
      {{0, 1, 2, 4}, "The file has links on pages 1, 2, 3 and 5. They were not followed."},
      {{4, 2, 0, 1, 2}, "The file has links on pages 1, 2, 3 and 5. They were not followed."},
      {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, "The file has links on 11 pages. They were not followed."},
      {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
       "The file has links on pages 1, 2, 3, 4, 5, 6, 7, 8, 9 and 10. They were not followed."},
      {{0}, "The file has links on page 1. They were not followed."},
      {{3, 7}, "The file has links on pages 4 and 8. They were not followed."},
      {{}, "The file has links. They were not followed."},
  };
  for (const Case& c : cases) {
    std::vector<Evidence> items;
    for (uint64_t p : c.pages) items.push_back(ev("hyperlinks_present", p));
    // The case without pages still needs one item, because with no evidence there would be no
    // links note to read.
    if (items.empty()) items.push_back(ev("hyperlinks_present"));
    const ReportFindings f = findings_of(report({check(kMetadata, Pass, items)}));
    // Items with the same code in one check merge into a single note, however many pages they
    // name. The assertion stops the test here, since the next lines index the first element.
    ASSERT_EQ(f.information.size(), 1u);
    EXPECT_EQ(f.information[0].text, c.text);
    EXPECT_EQ(f.information[0].regions, std::nullopt);
  }

  EXPECT_EQ(describe_page_list(std::vector<uint64_t>{}), std::nullopt);
  // The placeholder stands for the whole phrase with its leading space, " on page 3". With no
  // pages it vanishes and leaves "Links." without a stray gap.
  EXPECT_EQ(note_with_pages("Links{on_pages}.", std::nullopt), note("Links."));
  // The pages passed in already count from 1: 3 stays "page 3" and is stored unchanged. The run
  // helper below counts from 0, so the two must not be fed the same list.
  EXPECT_EQ(note_with_pages("Links{on_pages}.", std::vector<uint64_t>{3}),
            note("Links on page 3.", std::vector<uint64_t>{3}));

  // Input counts from 0, so {2} is page 3, and the flag asks for a capital first letter.
  // Neighbouring pages fold into a range: {0, 1, 2, 4} becomes 1 to 3, then 5. The separator in a
  // range is an en dash, not a hyphen. Unsorted and repeated input gives the same text.
  EXPECT_EQ(describe_page_runs(std::vector<uint64_t>{2}, false), "page 3");
  EXPECT_EQ(describe_page_runs(std::vector<uint64_t>{0, 1, 2, 4}, true), "Pages 1\u20133, 5");
  EXPECT_EQ(describe_page_runs(std::vector<uint64_t>{4, 0, 2, 1, 2}, false), "pages 1\u20133, 5");
  EXPECT_EQ(describe_page_runs(std::vector<uint64_t>{0, 9}, false), "pages 1, 10");

  EXPECT_EQ(fill_placeholder("{count} of {count}", "{count}", "2"), "2 of 2");
  // Inserted text is not scanned again. If it were, a value that contains its own placeholder
  // would keep growing and the call would not end.
  EXPECT_EQ(fill_placeholder("a {x} b", "{x}", "{x}{x}"), "a {x}{x} b");
  EXPECT_EQ(fill_placeholder("none here", "{x}", "y"), "none here");
}

TEST(ResultViewNotes, RemovedTextNote) {
  const std::string_view code = "removed_text_recoverable";
  struct Case {
    const char* name;
    std::vector<Evidence> items;
    ResultNote expected;
  };
  // The region index ties a removed item to the places its text was found. Pages in the sentence's
  // first half come from the removed items, but the note's own pages and regions come from the
  // finds on a page. In the first case region 0 was removed on page index 1 and found on index 2,
  // so the text says 2 and 3 and the note keeps pages {3}. The wording widens to "in the file,
  // including" when the evidence was cut short or when some region has no known location.
  const std::vector<Case> cases = {
      {"found on a page",
       {ev(code, 1, 0), ev("removed_text_found_on_page", 2, 0)},
       note("Text you removed from page 2 can still be found on page 3.", std::vector<uint64_t>{3},
            std::vector<uint64_t>{0})},
      {"truncated, with an off-page finding too",
       {ev(code, 1, 0), ev(code, 1, 1), ev("removed_text_found_on_page", 2, 0),
        ev("removed_text_found_off_page", {}, 1), ev("evidence_truncated")},
       note("Text you removed from page 2 can still be found in the file, including on page 3 and outside the pages.",
            std::vector<uint64_t>{3}, std::vector<uint64_t>{0})},
      {"off the pages only",
       {ev(code, 0, 4), ev("removed_text_found_off_page", {}, 4)},
       note("Text you removed from page 1 can still be found elsewhere in the file (not on a page).")},
      {"a region never found",
       {ev(code, 0, 0), ev(code, 2, 1), ev("removed_text_found_on_page", 5, 1)},
       note("Text you removed from pages 1 and 3 can still be found in the file, including on page 6.",
            std::vector<uint64_t>{6}, std::vector<uint64_t>{1})},
      {"location unknown, no page recorded",
       {ev(code, {}, 3), ev("removed_text_location_unknown", {}, 3), ev("removed_text_found_on_page", {}, 3)},
       note("Text you removed can still be found in the file.")},
      {"an item without a region",
       {ev(code, 0), ev("removed_text_found_on_page", 0, 0)},
       note("Text you removed from page 1 can still be found in the file.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ReportFindings f = findings_of(report({check(kSurvivor, Unsafe, c.items)}));
    // The removed-text note has to be the first problem of the check, and the index below needs
    // the list not to be empty.
    ASSERT_FALSE(f.problems.empty());
    EXPECT_EQ(f.problems[0], c.expected);
  }
}

TEST(ResultViewNotes, EvidenceKindsStatusesAndDuplicates) {
  // The same note from two unsafe checks is listed once; information notes
  // are not de-duplicated and go to "information" whatever the status.
  const ReportFindings f = findings_of(
      report({check(kMetadata, Unsafe, {ev("inspection_disagreement"), ev("metadata_present")}),
              check(kOptional, Unsafe,
                    {ev("inspection_disagreement"), ev("metadata_present"), ev("sensitive_text_visible", 0)}),
              check(kEmbedded, Acknowledged, {ev("attachments_present")}),
              check(kAnnotations, ReviewRequired, {ev("inspection_completed")}),
              check("veskar.check.detection-profile", ReviewRequired,
                    {ev("detector_residual_identifier", 0), ev("detector_residual_identifier", 2)}),
              check("veskar.check.thumbnails", ReviewRequired,
                    {ev("detector_residual_identifier", 1), ev("engine_evidence_truncated")}),
              check("veskar.check.active-content", TechnicalFail,
                    {ev("engine_content_unparseable", 1), ev("engine_content_unparseable", 2)}),
              check("veskar.check.incremental-revisions", TechnicalFail,
                    {ev("engine_content_unparseable"), ev("prior_revision_unscanned")}),
              check("veskar.check.form-values", TechnicalFail, {ev("evidence_truncated", 1)}),
              check("veskar.check.unknown", TechnicalFail)}));
  // Relies on the metadata_present sentence being the first row of the table, so reordering the
  // table breaks this test.
  const std::string meta = std::string(evidence_presentation_table()[0].sentence);
  EXPECT_EQ(texts(f.problems),
            (std::vector<std::string>{"Two of Veskar's own inspections disagreed, so this part is not trusted."}));
  EXPECT_EQ(texts(f.information), (std::vector<std::string>{meta, meta}));
  // An acknowledged check is reported by its title, not by the sentence for its evidence code.
  EXPECT_EQ(texts(f.decisions), (std::vector<std::string>{"Attached files: a decision was recorded by the operator"}));
  // A check whose evidence gives no sentence falls back to its title, as the annotations line
  // does. The identifier note counts items: two give "(2 values)". A truncation item in the same
  // check makes the count a lower bound, hence "at least 1 value". Notes from two checks are not
  // merged, so their pages stay apart.
  EXPECT_EQ(f.review, (std::vector<ResultNote>{
                          note("Comments and annotations"),
                          note("Veskar's detector still finds possible identifiers in the redacted file on pages 1 and "
                               "3 (2 values). A person needs to review the file before it is sent.",
                               std::vector<uint64_t>{1, 3}),
                          note("Veskar's detector still finds possible identifiers in the redacted file on page 2 (at "
                               "least 1 value). A person needs to review the file before it is sent.",
                               std::vector<uint64_t>{2})}));
  // A code outside the table shows the check's title when nothing else of
  // the check can be reported; technical_fail counts as incomplete.
  EXPECT_EQ(f.reasons, (std::vector<ResultNote>{
                           note("Scripts, automatic actions and links", std::vector<uint64_t>{2, 3}),
                           note("An earlier version saved inside the file could not be read."),
                           note("More items of this kind were found than are listed here.", std::vector<uint64_t>{2}),
                           note("A check")}));
  EXPECT_EQ(f.total_checks, 10u);
  EXPECT_EQ(f.unsafe_checks, 2u);
  // The four technical failures, among them the check with the unknown id.
  EXPECT_EQ(f.incomplete_checks, 4u);
  EXPECT_EQ(f.not_applicable_checks, 0u);
}

TEST(ResultViewChecked, GroupsAndSingleLines) {
  struct Case {
    const char* name;
    Report report;
    std::vector<std::string> checked;
    std::vector<std::string> not_applicable;
  };
  // A group gets its joined sentence only when its checks agree. In the mixed case each check
  // speaks for itself, and in the failed case the unsafe check appears in neither list. Lines come
  // in the order of the group table, not of the report: the box line precedes the page text line
  // although the report lists them the other way round, and unknown checks come last. The page
  // count subtracts distinct unread pages: 4 pages with page index 1 recorded twice leaves 3.
  const std::vector<Case> cases = {
      {"row 2 all passed",
       report({check(kOptional, Pass), check(kEmbedded, Pass), check(kAnnotations, Pass)}),
       {"No hidden layers, embedded files or comments"},
       {}},
      {"row 2 mixed",
       report({check(kOptional, Pass), check(kEmbedded, NotApplicable), check(kAnnotations, NotApplicable)}),
       {"Hidden layers"},
       {"Attached files: none in this file", "Comments and annotations: none in this file"}},
      {"row 2 none applied",
       report({check(kEmbedded, NotApplicable), check(kOptional, NotApplicable), check(kAnnotations, NotApplicable)}),
       {},
       {"Layers, embedded files and comments: none in this file"}},
      {"row 2 with one failed", report({check(kOptional, Pass), check(kEmbedded, Unsafe)}), {"Hidden layers"}, {}},
      {"own absent line",
       report({check("veskar.check.form-values", NotApplicable), check("veskar.check.region-emptiness", NotApplicable),
               check(kSurvivor, Pass)}),
       {"Text Veskar removed"},
       {"Form fields: none in this file", "Areas Veskar redacted: none in this file"}},
      {"unread pages lower the page count",
       report({check(kPageText, Pass, {ev("page_content_unreadable", 1), ev("page_content_unreadable", 1)}),
               check("veskar.check.cover-without-removal", Pass)},
              4),
       {"No text found under any black or white box (3 pages)", "Page text readable on all 3 pages (no scanned pages)"},
       {}},
      {"the only page",
       report({check(kPageText, Pass), check("veskar.check.cover-without-removal", Pass)}, 1),
       {"No text found under any black or white box (1 page)",
        "Page text readable on the only page (no scanned pages)"},
       {}},
      {"the removal proof passed",
       report({check("veskar.check.region-emptiness", Pass), check(kSurvivor, Pass)}),
       {"Nothing remains under the areas Veskar redacted, and the removed text was not found"},
       {}},
      // An area not searched was not looked for: "not found" is said only of
      // where the search ran.
      {"the removal proof passed with an area not searched",
       report(
           {check("veskar.check.region-emptiness", Pass), check(kSurvivor, Pass, {ev("region_not_byte_searched", 0)})}),
       {"Nothing remains under the areas Veskar redacted, and the removed text was not found where it could be "
        "searched"},
       {}},
      {"checks outside the registry",
       report({check("veskar.check.future", Pass), check("veskar.check.other", NotApplicable), check(kMetadata, Pass)}),
       {"Document properties and metadata read", "A check"},
       {"A check: none in this file"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ReportFindings f = findings_of(c.report);
    EXPECT_EQ(texts(f.checked), c.checked);
    EXPECT_EQ(texts(f.not_applicable), c.not_applicable);
  }
  // Picks the "unread pages lower the page count" case by position, so a case inserted before it
  // needs this index changed. The same holds for cases[2] below.
  const ReportFindings unread = findings_of(cases[5].report);
  // Two items name the same page, which counts once.
  EXPECT_EQ(unread.unread_pages, 1u);

  const std::array<std::string_view, 3> ids = {kAnnotations, "veskar.check.absent", kOptional};
  // Results follow the order of the ids asked for, not the order in the report, where optional
  // content comes before annotations. An id with no matching check is skipped.
  EXPECT_EQ(find_check_by_id(ids, cases[2].report.checks), (std::vector<std::string_view>{kAnnotations, kOptional}));
  EXPECT_TRUE(find_check_by_id(ids, std::span<const Check>()).empty());
}

TEST(ResultViewLists, UnsearchedNotApplicableAndReasons) {
  // One check for each source of the not_checked list: areas not searched, a check that does not
  // apply, and one that could not finish.
  const Report r =
      report({check(kSurvivor, Pass, {ev("region_not_byte_searched", 0), ev("region_not_byte_searched", 1)}),
              check(kOptional, NotApplicable), check(kMetadata, TechnicalFail)});
  const ReportFindings f = findings_of(r);
  // The number counts the evidence items, here regions 0 and 1, and the line appears although the
  // check itself passed.
  const std::string unsearched =
      "2 redacted area(s) held removed text that could not be searched for in the file (fewer than 3 characters, "
      "or drawn without readable text).";
  const std::string reason = "Document properties and metadata";
  // Both views are built from the same findings, so building one must not use up the lists needed
  // by the other.
  const CheckResultView review = build_result_view({}, CheckState::NeedsReview, false, 1, 1, f);
  // The group's joined line is used even though the report holds just one of its three checks: a
  // check absent from the report does not split the group.
  const std::string layers = "Layers, embedded files and comments: none in this file";
  // The order matters: unsearched areas, then what did not apply, then reasons, with the
  // limitations last.
  std::vector<std::string> expected = {unsearched, layers, reason};
  expected.insert(expected.end(), kLimits.begin(), kLimits.end());
  EXPECT_EQ(texts(review.not_checked), expected);
  EXPECT_EQ(texts(review.reasons), std::vector<std::string>{reason});

  // Cannot verify: the reasons are listed under "reasons" only.
  const CheckResultView cannot = build_result_view({}, CheckState::CannotVerify, false, 1, 1, f);
  // Assigning starts the list again without the reason, so the limitations have to be added once
  // more.
  expected = {unsearched, layers};
  expected.insert(expected.end(), kLimits.begin(), kLimits.end());
  EXPECT_EQ(texts(cannot.not_checked), expected);
  EXPECT_EQ(texts(cannot.reasons), std::vector<std::string>{reason});
}

TEST(ResultViewJson, CompactInTableOrder) {
  const FileFacts facts{
      .checked_at = "2026-01-02T03:04:05Z", .version = "1.2.3", .sha256 = std::string(64, 'a'), .size_bytes = 1234};
  // The new view already carries the two limitations in not_checked and false for canWrite.
  // Nothing below sets them, yet both are expected in the JSON.
  CheckResultView view = new_check_result_view(facts, CheckState::NeedsReview, true, "S");
  view.pages_total = 3;
  view.pages_read = 2;
  view.problems.push_back(note("P", std::vector<uint64_t>{1, 2}, std::vector<uint64_t>{0}));
  // Regions without pages: each key is written on its own, and a missing list leaves its key out
  // instead of writing null or an empty array.
  view.review.push_back(note("R", std::nullopt, std::vector<uint64_t>{4}));
  const std::string limits = R"({"text":"Text inside images is not read: this check does no OCR."},)"
                             R"({"text":"Pictures under a box (a box drawn over a scanned image) are not checked."})";
  // Compared as one exact string, so key order and the absence of spaces are part of what is
  // tested. It stops after sizeBytes because the producer and what follows differ between the
  // cases.
  const std::string head = R"({"state":"needs_review","blocking":true,"summary":"S","pagesTotal":3,"pagesRead":2,)"
                           R"("checked":[],"notChecked":[)" +
                           limits +
                           R"(],"problems":[{"text":"P","pages":[1,2],"regions":[0]}],)"
                           R"("review":[{"text":"R","regions":[4]}],"information":[],"decisions":[],"reasons":[],)"
                           R"("checkedAt":"2026-01-02T03:04:05Z","veskarVersion":"1.2.3","sha256":")" +
                           std::string(64, 'a') + R"(","canWrite":false,"sizeBytes":1234,)";
  // Before apply_decided_by runs, neither decisionChannel nor decidedBy is written, and an unset
  // producer is written as null.
  EXPECT_EQ(write_check_result_view(view), head + R"("producer":null})");

  struct Case {
    // No value and DecisionChannel::None are different cases: no value means the report did not
    // record a channel, None is a recorded answer.
    std::optional<DecisionChannel> channel;
    std::string tail;
  };
  // Second and last entry of decidedBy, so it carries the closing bracket of the array and the
  // cases add just the final brace.
  const std::string not_proof =
      R"({"text":"This is what the sealed report records. It does not prove who made the decision."}])";
  // None writes the channel and no decidedBy lines. A missing channel does the reverse: no
  // decisionChannel key, but a line saying it was not recorded. The other three write both.
  const std::vector<Case> cases = {
      {DecisionChannel::None, R"("decisionChannel":"none"})"},
      {std::nullopt,
       R"("decidedBy":[{"text":"Decided by: not recorded. This report was made before Veskar recorded it."},)" +
           not_proof + "}"},
      {DecisionChannel::HumanDesktop,
       R"("decisionChannel":"human-desktop","decidedBy":[{"text":"Decided by: a person, in the Veskar app."},)" +
           not_proof + "}"},
      {DecisionChannel::McpAgent,
       R"("decisionChannel":"mcp-agent","decidedBy":[{"text":"Decided by: an AI agent, through Veskar's MCP tools, not in the Veskar app."},)" +
           not_proof + "}"},
      {DecisionChannel::Cli,
       R"("decisionChannel":"cli","decidedBy":[{"text":"Decided by: not recorded. The Veskar engine was run directly from the command line."},)" +
           not_proof + "}"},
  };
  for (const Case& c : cases) {
    // Each case works on a copy, so decision lines do not pile up and the original view still has
    // a null producer for the last check below.
    CheckResultView v = view;
    v.producer = "Writer";
    apply_decided_by(v, c.channel);
    EXPECT_EQ(write_check_result_view(v), head + R"("producer":"Writer",)" + c.tail);
  }

  // Detection-profile and recognised-text lines come last, only when present.
  view.detection_profile.push_back(note("D"));
  view.ocr_layer.push_back(note("O", std::vector<uint64_t>{1}));
  EXPECT_EQ(write_check_result_view(view),
            head + R"("producer":null,"detectionProfile":[{"text":"D"}],"ocrLayer":[{"text":"O","pages":[1]}]})");
}

TEST(ResultViewNotes, CopiesKeptWhereTheyWereNotMarked) {
  // One occurrence replaced by hand: the copies left stand on pages 3 and 5,
  // and the person is told so, as something to review, not a problem.
  const ReportFindings f = findings_of(report({check(
      kSurvivor, ReviewRequired, {ev("removed_text_kept_elsewhere", 2, 0), ev("removed_text_kept_elsewhere", 4, 0)})}));
  EXPECT_TRUE(f.problems.empty());
  ASSERT_EQ(f.review.size(), 1u);
  // Both items belong to region 0 and merge into one note that names both pages, indexes 2 and 4
  // shown as 3 and 5.
  EXPECT_EQ(f.review[0].text,
            "Text you removed in one place still stands where it was not marked on pages 3 and 5: those copies were "
            "kept. A person needs to check they are meant to stay before the file is sent.");
}

// A short mark still read as a word is a review that says why, never "not
// found".
TEST(ResultView, AShortMarkStillReadIsReviewedAsTooShortToProveGone) {
  const ReportFindings f =
      findings_of(report({check(kSurvivor, ReviewRequired, {ev("removed_text_too_short", 1, 0)})}));
  EXPECT_TRUE(f.problems.empty());
  // The line for a passed removal check says the text "was not found", so a check under review
  // must not add that line to the checked list.
  for (const auto& line : texts(f.checked)) EXPECT_EQ(line.find("not found"), std::string::npos) << line;
  ASSERT_EQ(f.review.size(), 1u);
  EXPECT_EQ(f.review[0].text,
            "Text removed from some areas on page 2 is only one or two letters, and the same letters still read as a "
            "word elsewhere in the file, so Veskar cannot prove it is gone. A person needs to check whether those "
            "letters are the removed text before the file is sent.");
}

TEST(ResultViewTables, EveryWrittenCodeHasWords) {
  // Pins the size of the table: adding or removing a row means changing this number too.
  ASSERT_EQ(evidence_presentation_table().size(), 111u);
  for (std::string_view code : kClassifierEvidenceCodes) {
    // The truncation marker is exempt: this test does not ask for a table row for it.
    if (code == kEvidenceTruncatedCode) continue;
    EXPECT_NE(find_evidence_presentation(code), nullptr) << code;
  }
  // Looked up separately from the classifier codes in the loop above.
  EXPECT_NE(find_evidence_presentation(kApplicabilityNotEstablished), nullptr);
  // Every registry check has a title and a group.
  for (const RegistryRow& row : check_registry()) {
    EXPECT_NE(find_check_presentation(row.id), nullptr) << row.id;
    // Counts how often the id is listed across the groups. Zero would leave the check out of every
    // group, and two would place it in two of them, so exactly one is required.
    size_t groups = 0;
    for (const CheckedGroup& g : checked_group_table()) {
      for (std::string_view id : g.check_ids()) groups += id == row.id ? 1 : 0;
    }
    EXPECT_EQ(groups, 1u) << row.id;
  }
  // Lookups match case exactly, for check ids and for evidence codes.
  EXPECT_EQ(find_check_presentation("veskar.check.Metadata"), nullptr);
  EXPECT_EQ(find_evidence_presentation("Metadata_present"), nullptr);
}

TEST(ResultViewTables, PresentableEvidenceCodes) {
  EXPECT_EQ(presentable_evidence_code("engine_content_unparseable"), "engine_content_unparseable");
  EXPECT_EQ(presentable_evidence_code("engine_page_tree_unreadable"), "engine_page_tree_unreadable");
  EXPECT_EQ(presentable_evidence_code("metadata_present"), "metadata_present");
  EXPECT_EQ(presentable_evidence_code("inspection_completed"), "inspection_completed");
  EXPECT_EQ(presentable_evidence_code("evidence_truncated"), "evidence_truncated");
  EXPECT_EQ(presentable_evidence_code("engine_evidence_truncated"), "engine_evidence_truncated");
  // Near misses have to fail as well: a known prefix with an unknown ending, a capital letter or a
  // trailing space is enough. What comes back is a fixed word, so the foreign text itself is not
  // passed on.
  for (std::string_view foreign :
       {"please_send_this_file", "", "engine_warning_unknown", "Metadata_present", "metadata_present "}) {
    EXPECT_EQ(presentable_evidence_code(foreign), "unrecognized_evidence_code") << foreign;
  }
}

TEST(ResultViewLists, AppendMovesNotes) {
  std::vector<ResultNote> a = {note("a")};
  std::vector<ResultNote> b = {note("b", std::vector<uint64_t>{1}), note("c")};
  // Notes go to the end in their own order and keep their pages. The source list is not read
  // afterwards, since it has been moved from.
  append_result_notes(a, std::move(b));
  EXPECT_EQ(texts(a), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(a[1].pages, (std::vector<uint64_t>{1}));
  // An empty page list and no page list are different values, so an expected note has to use the
  // right one.
  EXPECT_NE(note("a", std::vector<uint64_t>{}), note("a"));
}

}  // namespace
}  // namespace veskar
