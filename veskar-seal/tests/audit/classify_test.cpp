// The release-check classifiers: for each group of checks, one table of
// facts in and status, detail and evidence JSON out.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "veskar/release/classify.hpp"

namespace veskar {
namespace {

using K = OutcomeKind;
constexpr ReleaseMode kRelease = ReleaseMode::Release;
constexpr ReleaseMode kPresented = ReleaseMode::Presented;

// Rows that expect the ambiguity amendment compare against this text in full: alone when the check
// passed before, or after "; " when the outcome already had a detail.
constexpr const char* kAmbiguity =
    "the file's objects could not all be read unambiguously: the PDF library's view of them may differ from "
    "another reader's, so absence on this surface is not proven";

// One case: how to produce a classification and what must come out. The facts are built inside
// run, so each case starts from defaults and states only what differs from them.
struct Row {
  const char* name;
  std::function<Classification()> run;
  K kind;
  std::string detail;
  Json evidence;           // the check's evidence array as written
  size_t held = SIZE_MAX;  // items held, when it differs from the array
};

// Runs each row and compares kind, detail and evidence exactly, so a changed word or a reordered
// item fails. Two rules are checked for all rows besides: the evidence list stays within its
// limit, and a passing outcome reports no detail.
void expect_rows(std::span<const Row> rows) {
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Classification c = row.run();
    EXPECT_EQ(c.outcome.kind, row.kind);
    EXPECT_EQ(c.outcome.detail, row.detail);
    EXPECT_EQ(evidence_json(c.evidence), row.evidence);
    // Looks at the list in memory, not its JSON. At the limit of 60 held items the JSON has 59 of
    // them and the marker, which is again 60 elements.
    EXPECT_EQ(c.evidence.size(), row.held == SIZE_MAX ? row.evidence.size() : row.held);
    EXPECT_LE(c.evidence.size(), EVIDENCE_LIMIT);
    if (row.kind == K::Pass) {
      EXPECT_EQ(outcome_detail(c.outcome), std::nullopt);
    }
  }
}

Json ev(const char* json) { return Json::parse(json); }

// items returns |n| items |code| (with |page| when given), then the
// truncation marker when |truncated|.
Json items(const char* code, size_t n, bool truncated, std::optional<uint64_t> page = std::nullopt) {
  Json out = Json::array();
  for (size_t i = 0; i < n; ++i) {
    Json e = {{"code", code}};
    if (page) e["page"] = *page;
    out.push_back(e);
  }
  // The marker takes the place of the 60th item and carries neither a page nor a region index.
  if (truncated) out.push_back(Json{{"code", "evidence_truncated"}});
  return out;
}

// Identical filler items. The rows use 59 and 60 of them to stand on either side of the point
// where the written array is cut.
std::vector<Evidence> held(size_t n) { return std::vector<Evidence>(n, Evidence{.code = "x"}); }

// Only the page is set. An entry's place in the list is its region index, so entries_on({4, 5, 6})
// puts region 1 on page 5.
std::vector<Entry> entries_on(std::initializer_list<uint64_t> pages) {
  std::vector<Entry> out;
  for (uint64_t p : pages) out.push_back(Entry{.page = p});
  return out;
}

// Covers the shared helpers that the classifiers' results are built from, so a failure here is
// likely to show up again in the tables below.
TEST(ClassifyHelpers, FoldBoundAmendAndJson) {
  const std::string long_detail(5000, 'a');
  // The cap counts 4096 bytes of the original text and the suffix is added on top: a space, the
  // three-byte ellipsis and " (truncated)" make 16 more, 4112 in all.
  const std::string capped = std::string(4096, 'a') + " \xE2\x80\xA6 (truncated)";
  // Byte 4097 (index 4096) is the second byte of "é": the cut goes back to 4095.
  const std::string accented = std::string(4095, 'a') + "\xC3\xA9" + std::string(900, 'b');
  // Both bytes of the accented letter go, leaving 4095. Cutting at 4096 would keep half a
  // character and make the detail invalid UTF-8.
  const std::string accented_capped = std::string(4095, 'a') + " \xE2\x80\xA6 (truncated)";
  const Row rows[] = {
      {"fold review a, unsafe b, technical c",
       [] {
         // The kind is the worst of the three while the details keep the order in which they were
         // given, so the reader sees "a" first although "b" decided the result.
         return Classification{fold_outcomes({review_required("a"), unsafe_outcome("b"), technical_fail("c")})};
       },
       K::Unsafe, "a; b; c", ev("[]")},
      {"fold pass, review x",
       [] {
         // A pass adds neither text nor a separator, so the detail is "x" and not "; x".
         return Classification{fold_outcomes({pass_outcome(), review_required("x")})};
       },
       K::ReviewRequired, "x", ev("[]")},
      {"fold pass, pass",
       [] {
         return Classification{fold_outcomes({pass_outcome(), pass_outcome()})};
       },
       K::Pass, "", ev("[]")},
      {"fold nothing", [] { return Classification{fold_outcomes(std::span<const CheckOutcome>())}; }, K::Pass, "",
       ev("[]")},
      {"fold caps each detail",
       [&] {
         // Each detail is capped before joining, so a very long first finding cannot push the
         // second out of the text. This row also shows that a technical failure outranks a review.
         return Classification{fold_outcomes({technical_fail(long_detail), review_required("y")})};
       },
       K::TechnicalFail, capped + "; y", ev("[]")},
      {"cap cuts on a character boundary", [&] { return Classification{fold_outcomes({review_required(accented)})}; },
       K::ReviewRequired, accented_capped, ev("[]")},
      {"folding a folded outcome caps the joined text again",
       [&] {
         // The first fold leaves both parts whole and joins them to 3000 + 2 + 3000 = 6002 bytes.
         // The second fold sees a single detail and cuts it at 4096, which leaves 4096 - 3002 =
         // 1094 of the letter b.
         const CheckOutcome once =
             fold_outcomes({unsafe_outcome(std::string(3000, 'a')), unsafe_outcome(std::string(3000, 'b'))});
         return Classification{fold_outcomes({once})};
       },
       K::Unsafe, std::string(3000, 'a') + "; " + std::string(1094, 'b') + " \xE2\x80\xA6 (truncated)", ev("[]")},
      {"unsafe amended for ambiguous objects stays unsafe",
       [] { return apply_object_ambiguity(Classification{unsafe_outcome("d")}, true); }, K::Unsafe,
       std::string("d; ") + kAmbiguity, ev(R"([{"code": "object_graph_ambiguous"}])")},
      {"pass amended becomes a technical failure", [] { return apply_object_ambiguity(Classification{}, true); },
       K::TechnicalFail, kAmbiguity, ev(R"([{"code": "object_graph_ambiguous"}])")},
      {"an unset flag changes nothing",
       [] { return apply_unproven_flag(Classification{review_required("r")}, false, "m", "c"); }, K::ReviewRequired,
       "r", ev("[]")},
      {"with 60 held the amendment changes the outcome and adds no item",
       [] {
         // The list is already full, so the ambiguity item is dropped, but the kind and the detail
         // must still change. A full evidence list may not hide the finding itself.
         return apply_object_ambiguity(Classification{pass_outcome(), held(60)}, true);
       },
       K::TechnicalFail, kAmbiguity, items("x", 59, true), 60},
      {"with 59 held the amendment adds the 60th item",
       [] {
         // The ambiguity item is added as the 60th, yet the array shows the marker in its place.
         // Only the detail tells a reader of the JSON about it.
         return apply_object_ambiguity(Classification{pass_outcome(), held(59)}, true);
       },
       K::TechnicalFail, kAmbiguity, items("x", 59, true), 60},
      {"59 items: 59 objects and no marker",
       [] {
         return Classification{pass_outcome(), held(59)};
       },
       K::Pass, "", items("x", 59, false)},
      {"60 items: 59 objects and the marker",
       [] {
         // One item more than the row before turns the last written element into the marker: 59
         // items are still written, and the 60th is not shown.
         return Classification{pass_outcome(), held(60)};
       },
       K::Pass, "", items("x", 59, true), 60},
      {"push_evidence stops at 60",
       [] {
         // The first push brings the list to 60 and the second is dropped without an error, so
         // callers may push without counting first.
         std::vector<Evidence> list = held(59);
         push_evidence(list, Evidence{.code = "x"});
         push_evidence(list, Evidence{.code = "y"});
         return Classification{pass_outcome(), list};
       },
       K::Pass, "", items("x", 59, true), 60},
      {"page and region index are written only when known",
       [] {
         // What matters is whether a value is set, not whether it is zero: item b has region index
         // 0 and it is written.
         return Classification{pass_outcome(),
                               {Evidence{"a", 3, std::nullopt}, Evidence{"b", std::nullopt, 0}, Evidence{"c", 1, 2}}};
       },
       K::Pass, "", ev(R"([{"code": "a", "page": 3}, {"code": "b", "region_index": 0},
              {"code": "c", "page": 1, "region_index": 2}])")},
      {"single probe absent", [] { return classify_single_probe(std::nullopt, "code", "sentence"); }, K::Pass, "",
       ev("[]")},
      {"single probe present, its own text unused",
       [] { return classify_single_probe("probe text", "code", "sentence"); }, K::Unsafe, "sentence",
       ev(R"([{"code": "code"}])")},
  };
  expect_rows(rows);

  EXPECT_EQ(outcome_status(K::Pass), CheckStatus::Pass);
  EXPECT_EQ(outcome_status(K::ReviewRequired), CheckStatus::ReviewRequired);
  EXPECT_EQ(outcome_status(K::TechnicalFail), CheckStatus::TechnicalFail);
  EXPECT_EQ(outcome_status(K::Unsafe), CheckStatus::Unsafe);
  // The cap is applied on the way out as well, so an outcome that was not folded is still cut to
  // the same length.
  EXPECT_EQ(outcome_detail(unsafe_outcome(long_detail)), capped);
}

TEST(ClassifyRegions, RegionEmptinessAndRemovedByteSurvivors) {
  // Regions 0, 1 and 2 lie on pages 4, 5 and 6. The numbers differ on purpose, so a mix-up of page
  // and region index shows in the evidence.
  const std::vector<Entry> three = entries_on({4, 5, 6});
  const Row rows[] = {
      {"region 2 failed with an ambiguous label: the label alone speaks",
       [&] {
         CheckFacts f;
         // The list is indexed by region and an unset element means that region passed. Region 2
         // fails here, but its ambiguous label below accounts for that, so the geometric failure
         // is neither counted nor listed.
         f.region_failures = {std::nullopt, std::nullopt, "under the box"};
         f.label_mismatches = {{.region = 2, .ambiguous = true}};
         return classify_region_emptiness(f, three);
       },
       K::TechnicalFail, "1 replacement label(s) the report declares do not match what the page draws",
       ev(R"([{"code": "declared_label_ambiguous", "page": 6, "region_index": 2}])")},
      {"another region failing as well makes it unsafe",
       [&] {
         CheckFacts f;
         // Two regions have a failure text but the sentence says 1 of 3: region 2 is still spoken
         // for by its ambiguous label, and only region 0 counts as a geometric failure.
         f.region_failures = {"left", std::nullopt, "under the box"};
         f.label_mismatches = {{.region = 2, .ambiguous = true}};
         return classify_region_emptiness(f, three);
       },
       K::Unsafe,
       "1 of 3 region(s) failed the geometric re-check; 1 replacement label(s) the report declares do not match what "
       "the page draws",
       ev(R"([{"code": "region_content_remains_or_unverifiable", "page": 4, "region_index": 0},
              {"code": "declared_label_ambiguous", "page": 6, "region_index": 2}])")},
      {"three regions, the second failed",
       [&] {
         CheckFacts f;
         // The failure text itself does not reach the outcome. The sentence gives only the count,
         // and the evidence says where.
         f.region_failures = {std::nullopt, "text remains", std::nullopt};
         return classify_region_emptiness(f, three);
       },
       K::Unsafe, "1 of 3 region(s) failed the geometric re-check",
       ev(R"([{"code": "region_content_remains_or_unverifiable", "page": 5, "region_index": 1}])")},
      {"a label not found, an excluded label never changes the status",
       [&] {
         CheckFacts f;
         f.region_failures = {std::nullopt, std::nullopt, std::nullopt};
         // Both mismatches belong to region 0. The sentence counts two labels, but the evidence
         // has one item for the region, and it is the not-found one.
         f.label_mismatches = {{.region = 0, .ambiguous = false}, {.region = 0, .ambiguous = true}};
         f.excluded_labels = {1};
         return classify_region_emptiness(f, three);
       },
       K::TechnicalFail, "2 replacement label(s) the report declares do not match what the page draws",
       ev(R"([{"code": "declared_label_not_found", "page": 4, "region_index": 0},
              {"code": "declared_label_excluded", "page": 5, "region_index": 1}])")},
      {"excluded label alone passes",
       [&] {
         CheckFacts f;
         f.region_failures = {std::nullopt, std::nullopt, std::nullopt};
         // An excluded label is disclosed as evidence and nothing more: the check passes and has
         // no detail.
         f.excluded_labels = {2};
         return classify_region_emptiness(f, three);
       },
       K::Pass, "", ev(R"([{"code": "declared_label_excluded", "page": 6, "region_index": 2}])")},
      {"a region without an entry has no page",
       [] {
         CheckFacts f;
         // Two regions but a single entry. Region 1 has no entry to take a page from, so its item
         // gives the region index alone, and the failure is still counted.
         f.region_failures = {std::nullopt, "gone"};
         return classify_region_emptiness(f, entries_on({0}));
       },
       K::Unsafe, "1 of 2 region(s) failed the geometric re-check",
       ev(R"([{"code": "region_content_remains_or_unverifiable", "region_index": 1}])")},
      {"region emptiness ends with the ambiguity amendment",
       [&] {
         CheckFacts f;
         f.region_failures = {std::nullopt, std::nullopt, std::nullopt};
         // The ambiguity amendment is part of this classifier. Compare the removed-byte check
         // below, which leaves the same flag alone.
         f.objects_ambiguous = true;
         return classify_region_emptiness(f, three);
       },
       K::TechnicalFail, kAmbiguity, ev(R"([{"code": "object_graph_ambiguous"}])")},

      {"recoverable region without a location item",
       [&] {
         CheckFacts f;
         // A set element means the removed text was found again. The text itself appears neither
         // in the sentence nor in the evidence, and a report must not repeat what was removed.
         f.region_survivors = {"Jane"};
         f.region_searched = {true};
         return classify_removed_byte_survivors(f, three);
       },
       K::Unsafe, "removed text recoverable in the output for 1 region(s)",
       ev(R"([{"code": "removed_text_recoverable", "page": 4, "region_index": 0},
              {"code": "removed_text_location_unknown", "region_index": 0}])")},
      {"recoverable off every page, no page list",
       [&] {
         CheckFacts f;
         f.region_survivors = {std::nullopt, "Jane"};
         f.region_searched = {true, true};
         // The empty first element keeps the list aligned with the regions. The off-page find
         // belongs to region 1, whose own page, 5, is given by the recoverable item and not by the
         // location item.
         f.survivor_locations = {{}, {.pages = {}, .off_page = true}};
         return classify_removed_byte_survivors(f, three);
       },
       K::Unsafe, "removed text recoverable in the output for 1 region(s)",
       ev(R"([{"code": "removed_text_recoverable", "page": 5, "region_index": 1},
              {"code": "removed_text_found_off_page", "region_index": 1}])")},
      {"recoverable on two pages and also not locatable",
       [&] {
         CheckFacts f;
         f.region_survivors = {"Jane"};
         // Known pages do not cancel an unknown location. The items come in a fixed order: the
         // region itself with its entry's page 4, the pages where the text was found, then the
         // unknown location.
         f.survivor_locations = {{.pages = {1, 2}, .location_unknown = true}};
         return classify_removed_byte_survivors(f, three);
       },
       K::Unsafe, "removed text recoverable in the output for 1 region(s)",
       ev(R"([{"code": "removed_text_recoverable", "page": 4, "region_index": 0},
              {"code": "removed_text_found_on_page", "page": 1, "region_index": 0},
              {"code": "removed_text_found_on_page", "page": 2, "region_index": 0},
              {"code": "removed_text_location_unknown", "region_index": 0}])")},
      // A box drawn by hand or one occurrence replaced marks one copy: the
      // others, on pages, were kept, which a person reviews; anything a
      // search marked, or a copy off the pages, is still recoverable.
      {"a hand mark whose text still stands on two pages",
       [] {
         std::vector<Entry> marked = entries_on({4});
         // The reason code is what sets this case apart from the searched ones. With it, copies
         // standing on pages lead to a review, and the region gets no recoverable item.
         marked[0].reason_code = "MANUAL|PII";
         CheckFacts f;
         f.region_survivors = {"Jane"};
         f.region_searched = {true};
         f.survivor_locations = {{.pages = {1, 2}}};
         return classify_removed_byte_survivors(f, marked);
       },
       K::ReviewRequired, "1 region(s) removed one copy of a text whose other copies were not marked and were kept",
       ev(R"([{"code": "removed_text_kept_elsewhere", "page": 1, "region_index": 0},
              {"code": "removed_text_kept_elsewhere", "page": 2, "region_index": 0}])")},
      {"one occurrence replaced, a copy kept, beside a name-list region still recoverable",
       [] {
         std::vector<Entry> marked = entries_on({4, 5});
         marked[0].reason_code = "REPLACE";
         // Both regions removed the same text and it survives on the same page 0, but only region
         // 0 marked a single copy. The unsafe sentence comes first, while the evidence stays in
         // region order, so the kept copy of region 0 is listed before it.
         marked[1].reason_code = "NAME_LIST=>Person A";
         CheckFacts f;
         f.region_survivors = {"Jane", "Jane"};
         f.region_searched = {true, true};
         f.survivor_locations = {{.pages = {0}}, {.pages = {0}}};
         return classify_removed_byte_survivors(f, marked);
       },
       K::Unsafe,
       "removed text recoverable in the output for 1 region(s); 1 region(s) removed one copy of a text whose other "
       "copies were not marked and were kept",
       ev(R"([{"code": "removed_text_kept_elsewhere", "page": 0, "region_index": 0},
              {"code": "removed_text_recoverable", "page": 5, "region_index": 1},
              {"code": "removed_text_found_on_page", "page": 0, "region_index": 1}])")},
      {"a hand mark whose copy lies off the pages",
       [] {
         std::vector<Entry> marked = entries_on({4});
         marked[0].reason_code = "MANUAL";
         CheckFacts f;
         f.region_survivors = {"Jane"};
         f.region_searched = {true};
         // The copy off the pages decides the whole region. Page 1 is now listed as found and no
         // longer as kept elsewhere, although the mark was drawn by hand.
         f.survivor_locations = {{.pages = {1}, .off_page = true}};
         return classify_removed_byte_survivors(f, marked);
       },
       K::Unsafe, "removed text recoverable in the output for 1 region(s)",
       ev(R"([{"code": "removed_text_recoverable", "page": 4, "region_index": 0},
              {"code": "removed_text_found_on_page", "page": 1, "region_index": 0},
              {"code": "removed_text_found_off_page", "region_index": 0}])")},
      {"no region removed text and no sweep", [] { return classify_removed_byte_survivors(CheckFacts{}, {}); }, K::Pass,
       "", ev(R"([{"code": "no_region_byte_searched"}])")},
      {"regions that removed nothing count as nothing searched",
       [&] {
         CheckFacts f;
         // The regions exist but none is recorded as searched, so the result is the same as with
         // no regions at all. The pass is qualified by an item that says nothing was searched.
         f.region_survivors = {std::nullopt, std::nullopt};
         return classify_removed_byte_survivors(f, three);
       },
       K::Pass, "", ev(R"([{"code": "no_region_byte_searched"}])")},
      {"a region too short to search",
       [&] {
         CheckFacts f;
         f.region_survivors = {std::nullopt, std::nullopt};
         // The lists of flags may be shorter than the list of regions: region 1 has no element
         // here. It is named through region_unsearched, and a skipped region is disclosed without
         // changing the pass.
         f.region_searched = {true};
         f.region_unsearched = {false, true};
         return classify_removed_byte_survivors(f, three);
       },
       K::Pass, "", ev(R"([{"code": "region_not_byte_searched", "page": 5, "region_index": 1}])")},
      // A short mark read as a word in the output is not proven gone: a
      // review, beside a region searched and clean.
      {"a short mark still read as a word",
       [&] {
         CheckFacts f;
         f.region_survivors = {std::nullopt, std::nullopt};
         f.region_searched = {true, true};
         // Differs from the row before in one flag. A region that was merely not searched passes
         // with an item, but a short text that still reads as a word needs a person.
         f.region_too_short = {false, true};
         return classify_removed_byte_survivors(f, three);
       },
       K::ReviewRequired,
       "the removed text of 1 region(s) is one or two characters that still read as a word in the output, too short "
       "to prove gone",
       ev(R"([{"code": "removed_text_too_short", "page": 5, "region_index": 1}])")},
      {"one searched region and two string-object hits on page 0",
       [&] {
         CheckFacts f;
         f.region_survivors = {std::nullopt};
         f.region_searched = {true};
         // Both hits are on page 0 and both are listed. Repeated hits are not merged, so the
         // evidence agrees with the count of 2 in the sentence, and the items name no region.
         f.string_sweep = {.state = StringSweepFacts::State::Found, .hits = {0, 0}, .object_count = 2};
         return classify_removed_byte_survivors(f, three);
       },
       K::Unsafe, "removed text survives in 2 string object(s) of the output",
       ev(R"([{"code": "removed_text_in_string_object", "page": 0},
              {"code": "removed_text_in_string_object", "page": 0}])")},
      {"a string-object hit without a page",
       [&] {
         CheckFacts f;
         f.region_survivors = {std::nullopt};
         f.region_searched = {true};
         // An unset hit is a string object that cannot be tied to a page. It weighs as much as any
         // other, and its item simply has no page.
         f.string_sweep = {.state = StringSweepFacts::State::Found, .hits = {std::nullopt}, .object_count = 1};
         return classify_removed_byte_survivors(f, three);
       },
       K::Unsafe, "removed text survives in 1 string object(s) of the output",
       ev(R"([{"code": "removed_text_in_string_object"}])")},
      {"a recoverable region and an incomplete sweep",
       [&] {
         CheckFacts f;
         f.region_survivors = {"Jane"};
         // The incomplete sweep adds its own sentence and item but does not soften the result,
         // since the recovered text already makes it unsafe.
         f.string_sweep.state = StringSweepFacts::State::Incomplete;
         return classify_removed_byte_survivors(f, three);
       },
       K::Unsafe,
       "removed text recoverable in the output for 1 region(s); the output's string objects could not all be "
       "searched for the removed text",
       ev(R"([{"code": "removed_text_recoverable", "page": 4, "region_index": 0},
              {"code": "removed_text_location_unknown", "region_index": 0},
              {"code": "string_sweep_incomplete"}])")},
      {"a clean sweep over a searched region, ambiguity not applied here",
       [&] {
         CheckFacts f;
         f.region_survivors = {std::nullopt};
         f.region_searched = {true};
         f.string_sweep.state = StringSweepFacts::State::Clean;
         // The flag is set and the result is still a clean pass with no evidence. The classifier
         // does not apply the ambiguity amendment itself, so its caller must not take this pass as
         // covering it.
         f.objects_ambiguous = true;
         return classify_removed_byte_survivors(f, three);
       },
       K::Pass, "", ev("[]")},
      {"a survivor on 70 pages stops at 60 items",
       [&] {
         CheckFacts f;
         f.region_survivors = {"Jane"};
         SurvivorLocation where;
         // Seventy pages against room for 60 items: the recoverable item comes first and 59 pages
         // fit after it.
         for (uint64_t p = 0; p < 70; ++p) where.pages.push_back(p);
         f.survivor_locations = {where};
         return classify_removed_byte_survivors(f, three);
       },
       K::Unsafe, "removed text recoverable in the output for 1 region(s)",
       [] {
         Json out = ev(R"([{"code": "removed_text_recoverable", "page": 4, "region_index": 0}])");
         // Of the 60 items held, 59 are written: the recoverable one and pages 0 to 57. The marker
         // replaces the item for page 58.
         for (uint64_t p = 0; p < 58; ++p) {
           out.push_back(Json{{"code", "removed_text_found_on_page"}, {"page", p}, {"region_index", 0}});
         }
         out.push_back(Json{{"code", "evidence_truncated"}});
         return out;
       }(),
       60},
  };
  expect_rows(rows);
}

TEST(ClassifyHiddenSurfaces, MetadataOptionalContentThumbnailsAndFormValues) {
  constexpr const char* kFieldTree =
      "the AcroForm field tree is deeper than the scan reads, so field values below that depth were not inspected";
  // Thumbnails are judged by joining two functions, the finding first and the ambiguity amendment
  // after it, so a surviving thumbnail keeps its sentence in front.
  const auto thumbnails = [](const CheckFacts& f) {
    return apply_object_ambiguity(thumbnail_finding(f.thumbnail_recheck), f.objects_ambiguous);
  };
  const Row rows[] = {
      {"presented file with document information",
       [] {
         CheckFacts f;
         // In a presented file metadata is ordinary, so it is only disclosed. The next row sets
         // the same fact for a release output, where it is unsafe and has another code.
         f.metadata_absent = false;
         return classify_metadata(f, kPresented);
       },
       K::Pass, "", ev(R"([{"code": "metadata_present"}])")},
      {"the same file as a release output",
       [] {
         CheckFacts f;
         f.metadata_absent = false;
         return classify_metadata(f, kRelease);
       },
       K::Unsafe, "/Info or XMP metadata survives", ev(R"([{"code": "info_or_xmp_present"}])")},
      {"presented file without metadata", [] { return classify_metadata(CheckFacts{}, kPresented); }, K::Pass, "",
       ev("[]")},
      {"presented file with a signer identity only",
       [] {
         CheckFacts f;
         // With document information still absent, the signer's identity alone is enough for the
         // item, and it shares the code used for other metadata.
         f.signature_identity = "/Name";
         return classify_metadata(f, kPresented);
       },
       K::Pass, "", ev(R"([{"code": "metadata_present"}])")},
      {"release output with /PieceInfo and a signer identity",
       [] {
         CheckFacts f;
         f.piece_info_absent = false;
         // The value names the field that was found, but the sentence speaks only of a plaintext
         // identity field. Each finding brings its own item and its own part of the sentence.
         f.signature_identity = "/Reason";
         return classify_metadata(f, kRelease);
       },
       K::Unsafe, "catalog /PieceInfo survives; a signature dictionary still carries a plaintext identity field",
       ev(R"([{"code": "catalog_piece_info_present"}, {"code": "signature_identity_field_present"}])")},
      {"clean release output whose XMP cannot be decoded",
       [] {
         CheckFacts f;
         // Being unable to look is a technical failure, not a finding of metadata, and is
         // therefore a step below unsafe.
         f.xmp_unreadable = true;
         return classify_metadata(f, kRelease);
       },
       K::TechnicalFail, "the XMP metadata stream could not be fully decoded, so its content was not inspected",
       ev(R"([{"code": "xmp_stream_unreadable"}])")},
      {"presented file whose private data and XMP cannot be decoded",
       [] {
         CheckFacts f;
         f.xmp_unreadable = true;
         // A presented file may carry metadata but not streams that cannot be read: the mode
         // relaxes what is found, not what could not be inspected.
         f.private_data_unreadable = true;
         return classify_metadata(f, kPresented);
       },
       K::TechnicalFail,
       "the XMP metadata stream could not be fully decoded, so its content was not inspected; a stream of a "
       "program's private data could not be fully decoded, so its content was not inspected",
       ev(R"([{"code": "xmp_stream_unreadable"}, {"code": "private_data_unreadable"}])")},
      {"presented file with an undecodable XMP stream and ambiguous objects",
       [] {
         CheckFacts f;
         // The disclosed metadata stays in the evidence even though it has no part in the failure.
         // The ambiguity item comes last because the amendment is applied to the finished result.
         f.metadata_absent = false;
         f.xmp_unreadable = true;
         f.objects_ambiguous = true;
         return classify_metadata(f, kPresented);
       },
       K::TechnicalFail,
       std::string("the XMP metadata stream could not be fully decoded, so its content was not inspected; ") +
           kAmbiguity,
       ev(R"([{"code": "metadata_present"}, {"code": "xmp_stream_unreadable"}, {"code": "object_graph_ambiguous"}])")},
      {"hidden optional content and ambiguous objects",
       [] {
         CheckFacts f;
         // The detail stored with the layer state is used as the sentence unchanged, unlike the
         // thumbnail check, which replaces its text with a fixed one.
         f.hidden_layers = {HiddenLayers::State::HiddenByDefault, "1 layer hidden by default (objects: 7 0)"};
         f.objects_ambiguous = true;
         return classify_optional_content(f);
       },
       K::Unsafe, std::string("1 layer hidden by default (objects: 7 0); ") + kAmbiguity,
       ev(R"([{"code": "layer_hidden_by_default"}, {"code": "object_graph_ambiguous"}])")},
      {"an unreadable optional-content configuration",
       [] {
         CheckFacts f;
         f.hidden_layers = {HiddenLayers::State::ConfigUnreadable, "configuration could not be parsed"};
         return classify_optional_content(f);
       },
       K::TechnicalFail, "configuration could not be parsed",
       ev(R"([{"code": "optional_content_config_unreadable"}])")},
      {"no optional content", [] { return classify_optional_content(CheckFacts{}); }, K::Pass, "", ev("[]")},
      {"no thumbnails", [&] { return thumbnails(CheckFacts{}); }, K::Pass, "", ev("[]")},
      {"a surviving thumbnail",
       [&] {
         CheckFacts f;
         // The recheck's text is not passed on, because the fixed sentence covers both a surviving
         // thumbnail and a page that could not be re-read.
         f.thumbnail_recheck = "page 2 has /Thumb";
         return thumbnails(f);
       },
       K::Unsafe, "a page thumbnail survives or a page could not be re-read (cause not classified)",
       ev(R"([{"code": "thumbnails_check_failed"}])")},
      {"no thumbnail but ambiguous objects",
       [&] {
         CheckFacts f;
         f.objects_ambiguous = true;
         return thumbnails(f);
       },
       K::TechnicalFail, kAmbiguity, ev(R"([{"code": "object_graph_ambiguous"}])")},
      {"75 unplaced valued fields and a too-deep field tree",
       [] {
         CheckFacts f;
         // The sentence keeps the true count of 75 while the evidence stops at the limit. The item
         // for the too-deep tree finds no room either, so only the second half of the sentence
         // reports it.
         f.unplaced_valued_fields = 75;
         f.acroform_depth_exceeded = true;
         return classify_form_values(f);
       },
       K::Unsafe, std::string("75 unplaced valued form field(s) disclosed; ") + kFieldTree,
       items("unplaced_valued_field", 59, true), 60},
      {"two unplaced valued fields",
       [] {
         CheckFacts f;
         f.unplaced_valued_fields = 2;
         return classify_form_values(f);
       },
       K::Unsafe, "2 unplaced valued form field(s) disclosed", items("unplaced_valued_field", 2, false)},
      {"a too-deep field tree alone",
       [] {
         CheckFacts f;
         // On its own the depth limit is a technical failure, because values below it may exist
         // but have not been seen.
         f.acroform_depth_exceeded = true;
         return classify_form_values(f);
       },
       K::TechnicalFail, kFieldTree, ev(R"([{"code": "acroform_tree_unscanned"}])")},
  };
  expect_rows(rows);
}

TEST(ClassifyRecheckedSurfaces, ActiveContentEmbeddedFilesAnnotationsAndRevisions) {
  constexpr const char* kActions =
      "an action, script or additional-actions entry survives or could not be proven absent (cause not classified)";
  constexpr const char* kEmbedded =
      "an embedded file, associated file or related-file structure survives or could not be proven absent (cause "
      "not classified)";
  constexpr const char* kAnnotations =
      "a markup or unreviewed annotation survives or could not be ruled out (cause not classified)";
  constexpr const char* kRevisions =
      "the delivered bytes are not proven to hold a single revision (cause not classified)";
  constexpr const char* kDisagree = "the recheck and its typed inspection disagree, so the result is not trusted";
  // The recheck found an action and the typed inspection recognised its kind. The rows below show
  // that a presented file passes only with both: a finding without a known kind is unsafe, and so
  // is a known kind without a finding.
  const auto link = [] {
    CheckFacts f;
    f.action_recheck = "/A /URI";
    f.action_inspection = TypedInspection::KnownKind;
    return f;
  };
  const Row rows[] = {
      {"presented: a URI link only", [&] { return classify_active_content(link(), kPresented); }, K::Pass, "",
       ev(R"([{"code": "hyperlinks_present"}])")},
      {"presented: an open action that goes to a page is no link",
       [&] {
         CheckFacts f = link();
         // Changes the evidence and not the result: the file still passes, but the hyperlink item
         // is left out because going to a page is no link.
         f.open_navigation_only = true;
         return classify_active_content(f, kPresented);
       },
       K::Pass, "", ev("[]")},
      {"release: an open action that goes to a page still fails the release",
       [&] {
         CheckFacts f = link();
         // In release mode neither the known kind nor this flag helps. Any finding of the recheck
         // is enough to fail the output.
         f.open_navigation_only = true;
         return classify_active_content(f, kRelease);
       },
       K::Unsafe, kActions, ev(R"([{"code": "active_content_check_failed"}])")},
      {"release: the same structure", [&] { return classify_active_content(link(), kRelease); }, K::Unsafe, kActions,
       ev(R"([{"code": "active_content_check_failed"}])")},
      {"presented: nothing found but the inspection reports hyperlinks",
       [] {
         CheckFacts f;
         // The inspection names a kind that the recheck did not find. The contradiction is unsafe
         // and has its own sentence and code, so it cannot be mistaken for a surviving action.
         f.action_inspection = TypedInspection::KnownKind;
         return classify_active_content(f, kPresented);
       },
       K::Unsafe, kDisagree, ev(R"([{"code": "inspection_disagreement"}])")},
      {"presented: an action the inspection calls other",
       [] {
         CheckFacts f;
         f.action_recheck = "/OpenAction";
         f.action_inspection = TypedInspection::Other;
         return classify_active_content(f, kPresented);
       },
       K::Unsafe, kActions, ev(R"([{"code": "active_content_check_failed"}])")},
      {"presented: a finding the inspection calls clear",
       [] {
         CheckFacts f;
         // The opposite contradiction: the recheck finds something and the inspection, left at its
         // default, does not. It is treated as a surviving action and not as a disagreement.
         f.action_recheck = "/AA";
         return classify_active_content(f, kPresented);
       },
       K::Unsafe, kActions, ev(R"([{"code": "active_content_check_failed"}])")},
      {"presented: nothing anywhere", [] { return classify_active_content(CheckFacts{}, kPresented); }, K::Pass, "",
       ev("[]")},
      {"presented: attachments",
       [] {
         CheckFacts f;
         // The attachment's name does not appear in the outcome. Compare the release row below,
         // where the same recheck value makes the result unsafe.
         f.embedded_recheck = "report.xlsx";
         f.attachment_inspection = TypedInspection::KnownKind;
         return classify_embedded_files(f, kPresented);
       },
       K::ReviewRequired, "the file carries attached files, which were not opened or checked",
       ev(R"([{"code": "attachments_present"}])")},
      {"presented: attachments and an unreadable name tree",
       [] {
         CheckFacts f;
         f.embedded_recheck = "report.xlsx";
         f.attachment_inspection = TypedInspection::KnownKind;
         // The known attachments alone would ask for a review. The unreadable tree raises that to
         // a technical failure, but its sentence still comes second.
         f.name_tree_unreadable = true;
         return classify_embedded_files(f, kPresented);
       },
       K::TechnicalFail,
       "the file carries attached files, which were not opened or checked; an attached file or the attachment name "
       "tree could not be fully read, so it was not inspected, whatever its name",
       ev(R"([{"code": "attachments_present"}, {"code": "attachment_unreadable"}])")},
      {"release: an embedded file and an unreadable attachment",
       [] {
         CheckFacts f;
         f.embedded_recheck = "report.xlsx";
         // This flag and name_tree_unreadable lead to the same sentence and the same code, so the
         // report does not tell which of the two could not be read.
         f.attached_file_unreadable = true;
         return classify_embedded_files(f, kRelease);
       },
       K::Unsafe,
       std::string(kEmbedded) + "; an attached file or the attachment name tree could not be fully read, so it was "
                                "not inspected, whatever its name",
       ev(R"([{"code": "embedded_files_check_failed"}, {"code": "attachment_unreadable"}])")},
      {"presented: comments and an unreviewed annotation subtype",
       [] {
         CheckFacts f;
         f.annotation_recheck = "/Text";
         f.comment_inspection = TypedInspection::KnownKind;
         // A presented file is judged in two parts that are then folded: the known comments ask
         // for a review, the subtype nobody reviewed is unsafe, and the worse one decides.
         f.unrecognised_annotations = "page 2 carries a /3D annotation";
         return classify_annotations(f, kPresented);
       },
       K::Unsafe, std::string("the file carries comments or other markup annotations; ") + kAnnotations,
       ev(R"([{"code": "comments_present"}, {"code": "annotations_check_failed"}])")},
      {"presented: both parts fail",
       [] {
         CheckFacts f;
         f.annotation_recheck = "/Text";
         // With the comments no longer of a known kind, both parts fail with the same words. The
         // fold does not remove duplicates, so the sentence and the item both appear twice.
         f.comment_inspection = TypedInspection::Other;
         f.unrecognised_annotations = "page 2 carries a /3D annotation";
         return classify_annotations(f, kPresented);
       },
       K::Unsafe, std::string(kAnnotations) + "; " + kAnnotations,
       ev(R"([{"code": "annotations_check_failed"}, {"code": "annotations_check_failed"}])")},
      {"release: a comment and an unreviewed subtype give one item",
       [] {
         CheckFacts f;
         f.annotation_recheck = "/Text";
         // The same two facts as for a presented file, but a release output is judged once for
         // both, hence a single sentence and a single item.
         f.unrecognised_annotations = "page 2 carries a /3D annotation";
         return classify_annotations(f, kRelease);
       },
       K::Unsafe, kAnnotations, ev(R"([{"code": "annotations_check_failed"}])")},
      {"release: clean annotations with ambiguous objects",
       [] {
         CheckFacts f;
         f.objects_ambiguous = true;
         return classify_annotations(f, kRelease);
       },
       K::TechnicalFail, kAmbiguity, ev(R"([{"code": "object_graph_ambiguous"}])")},
      {"release: an incremental update and 2 unscanned prior revisions",
       [] {
         CheckFacts f;
         f.revision_recheck = "two revisions";
         f.revision_inspection = TypedInspection::KnownKind;
         // Each prior revision that could not be scanned gets its own item, so the count of 2
         // gives two. They are listed although the result is already unsafe.
         f.earlier_revisions_unscanned = 2;
         return classify_incremental_revisions(f, kRelease);
       },
       K::Unsafe, std::string(kRevisions) + "; 2 prior revision(s) could not be scanned",
       ev(R"([{"code": "incremental_revisions_check_failed"}, {"code": "prior_revision_unscanned"},
              {"code": "prior_revision_unscanned"}])")},
      {"a single revision with 3 unreferenced objects holding text",
       [] {
         CheckFacts f;
         // Unlike the revisions above, these objects share one item however many there are. The 3
         // appears only in the sentence.
         f.unreferenced_text_objects = 3;
         return classify_incremental_revisions(f, kPresented);
       },
       K::ReviewRequired,
       "3 object(s) that nothing in the file refers to still hold text, which a recipient can recover",
       ev(R"([{"code": "unreferenced_object_text_present"}])")},
      {"presented: an earlier revision shown to survive",
       [] {
         CheckFacts f;
         f.revision_recheck = "two revisions";
         // The known kind is what turns this into a review. The release row above has the same two
         // facts and is unsafe.
         f.revision_inspection = TypedInspection::KnownKind;
         return classify_incremental_revisions(f, kPresented);
       },
       K::ReviewRequired,
       "the file keeps an earlier version of itself (an incremental update), which a recipient can recover",
       ev(R"([{"code": "prior_revision_present"}])")},
      {"presented: no recheck finding but the proof could not be made",
       [] {
         CheckFacts f;
         // Nothing was found, but the inspection could not show a single revision either. Absence
         // has to be proven, so this is unsafe and not a pass.
         f.revision_inspection = TypedInspection::Other;
         return classify_incremental_revisions(f, kPresented);
       },
       K::Unsafe, kRevisions, ev(R"([{"code": "incremental_revisions_check_failed"}])")},
      {"undecodable unreferenced objects; ambiguity not applied here",
       [] {
         CheckFacts f;
         f.unreferenced_unreadable_objects = 4;
         // As in the removed-byte check, this flag has no effect here: neither the sentence nor
         // the evidence mentions ambiguity.
         f.objects_ambiguous = true;
         return classify_incremental_revisions(f, kRelease);
       },
       K::TechnicalFail,
       "4 object(s) that nothing in the file refers to could not be decoded, so whether they hold text is unknown",
       ev(R"([{"code": "unreferenced_object_unreadable"}])")},
      {"release: words a delivered output stores where no page shows them, by place",
       [] {
         CheckFacts f;
         // One sentence for each place and one item for each find: the two custom-key finds share
         // a sentence but keep separate items, and the one without a page is written without it.
         f.stored_text = {{StoredTextPlace::unshown_appearance, 0},
                          {StoredTextPlace::custom_key, std::nullopt},
                          {StoredTextPlace::custom_key, 2}};
         return classify_incremental_revisions(f, kRelease);
       },
       K::ReviewRequired,
       "text is stored where no page shows it, in appearance states the annotations do not show, which a recipient "
       "can recover; text is stored where no page shows it, under custom keys, which a recipient can recover",
       ev(R"([{"code": "stored_text_unshown_appearance", "page": 0}, {"code": "stored_text_custom_key"},
              {"code": "stored_text_custom_key", "page": 2}])")},
      {"presented: pictures nobody can see",
       [] {
         CheckFacts f;
         // Stored text asks for a review in a presented file too, so the mode makes no difference
         // to the kind of result here.
         f.stored_text = {{StoredTextPlace::unseen_picture, 1}};
         return classify_incremental_revisions(f, kPresented);
       },
       K::ReviewRequired,
       "text is stored where no page shows it, as pictures drawn under a cover, transparent, too small to see or drawn "
       "by no page, "
       "which a recipient can recover",
       ev(R"([{"code": "pictures_nobody_can_see", "page": 1}])")},
      {"70 unscanned prior revisions stop at the bound",
       [] {
         CheckFacts f;
         // The 70 revisions use up the whole list, and the unreferenced object's item is lost. Its
         // sentence remains, and so does the technical failure, which outranks the review that the
         // object alone would ask for.
         f.earlier_revisions_unscanned = 70;
         f.unreferenced_text_objects = 1;
         return classify_incremental_revisions(f, kRelease);
       },
       K::TechnicalFail,
       "70 prior revision(s) could not be scanned; 1 object(s) that nothing in the file refers to still hold text, "
       "which a recipient can recover",
       items("prior_revision_unscanned", 59, true), 60},
  };
  expect_rows(rows);
}

TEST(ClassifyPageText, CoverageCoverWithoutRemovalAndDetectionProfile) {
  constexpr const char* kObjectStreams =
      "objects stored in object streams may not have been read: the file's object streams or cross-reference data "
      "did not decode the same way twice";
  // The same unreadable page goes to two checks. Page-text coverage calls it a technical failure,
  // while the detector's check asks for a review.
  const auto unreadable_page = [] {
    CheckFacts f;
    f.unreadable_pages = {1};
    return f;
  };
  // Three checks treat this one flag differently: page-text coverage has its own sentence and code
  // for it, cover-without-removal takes the general amendment, and the detection profile ignores
  // it.
  const auto ambiguous = [] {
    CheckFacts f;
    f.objects_ambiguous = true;
    return f;
  };
  const Row rows[] = {
      {"an unreadable page in page-text coverage", [&] { return classify_page_text_coverage(unreadable_page()); },
       K::TechnicalFail, "content of 1 page(s) could not be read, so their text was not inspected",
       ev(R"([{"code": "page_content_unreadable", "page": 1}])")},
      {"the same page in the detection-profile check", [&] { return classify_detection_profile(unreadable_page()); },
       K::ReviewRequired,
       "the detector could not read 1 page(s) of the redacted output, so identifiers may remain there",
       ev(R"([{"code": "detector_scan_incomplete", "page": 1}])")},
      {"ambiguous objects in page-text coverage", [&] { return classify_page_text_coverage(ambiguous()); },
       K::TechnicalFail, kObjectStreams, ev(R"([{"code": "page_content_unreadable"}])")},
      {"ambiguous objects in cover-without-removal", [&] { return classify_cover_without_removal(ambiguous()); },
       K::TechnicalFail, kAmbiguity, ev(R"([{"code": "inspection_completed"}, {"code": "object_graph_ambiguous"}])")},
      {"ambiguous objects leave the detection profile alone", [&] { return classify_detection_profile(ambiguous()); },
       K::Pass, "", ev(R"([{"code": "inspection_completed"}])")},
      {"two image-only pages",
       [] {
         CheckFacts f;
         // Image-only pages were read successfully, there was just no text to read, so the result
         // is a review and not a technical failure. Each page gets an item.
         f.image_only_pages = {0, 3};
         return classify_page_text_coverage(f);
       },
       K::ReviewRequired,
       "2 page(s) are effectively image-only; this build never OCRs, so any text in those images was not read",
       ev(R"([{"code": "raster_only_page", "page": 0}, {"code": "raster_only_page", "page": 3}])")},
      {"unreadable streams, an unverified codespace and undecodable glyphs",
       [] {
         CheckFacts f;
         // The two streams share one item and the count is given only in the sentence. None of the
         // three items names a page, because these facts do not record one.
         f.unreadable_stream_count = 2;
         f.type0_codespace_unverified = true;
         f.cid_glyphs_undecodable = true;
         return classify_page_text_coverage(f);
       },
       K::TechnicalFail,
       "2 embedded content stream(s) (form objects or annotation appearances) could not be read, so text drawn by "
       "them was not inspected; a Type0 font's codespace could not be verified, so extracted text rests on an "
       "unverified split; some glyphs' CID codes have no ToUnicode entry, so their text was not read",
       ev(R"([{"code": "embedded_stream_unreadable"}, {"code": "unverified_type0_codespace"},
              {"code": "undecodable_cid_glyphs"}])")},
      {"recoverable text on page 3 and a light fill on page 5",
       [] {
         CheckFacts f;
         f.cover_recoverable_pages = {3};
         // A light or page-sized fill may be a plain background, so by itself it only needs
         // review. The recoverable text on page 3 is what makes this result unsafe.
         f.light_cover_pages = {5};
         return classify_cover_without_removal(f);
       },
       K::Unsafe,
       "text is recoverable under a painted mark on 1 page(s); text lies under a near-white or page-sized fill on 1 "
       "page(s); it may be a background rather than a redaction, so it needs review",
       ev(R"([{"code": "text_recoverable_under_cover", "page": 3},
              {"code": "text_under_light_or_page_cover", "page": 5}])")},
      {"pages that could not be checked for covered text",
       [] {
         CheckFacts f;
         // When a scan could not be made, the completed-inspection item that the clean row carries
         // must be missing, or the evidence would contradict the failure.
         f.cover_unchecked_pages = {0, 1};
         return classify_cover_without_removal(f);
       },
       K::TechnicalFail, "2 page(s) could not be checked for text under a painted mark",
       ev(R"([{"code": "survivor_scan_failed", "page": 0}, {"code": "survivor_scan_failed", "page": 1}])")},
      {"clean: cover-without-removal", [] { return classify_cover_without_removal(CheckFacts{}); }, K::Pass, "",
       ev(R"([{"code": "inspection_completed"}])")},
      // The program's own outputs are held to the rules any file is.
      {"release: text off the visible page on page 2",
       [] {
         CheckFacts f;
         // Each element pairs a zero-based page index with the kind of hidden text, so index 1
         // here is the second page, and the evidence keeps the zero-based number.
         f.hidden_text = {{1, kHiddenOffPage}};
         return classify_cover_without_removal(f, kRelease);
       },
       K::Unsafe, "text lies outside the visible page on 1 page(s)", ev(R"([{"code": "text_off_page", "page": 1}])")},
      {"release: the declared recognised-text layer on its own page is the ocr-layer check's",
       [] {
         CheckFacts f;
         f.hidden_text = {{0, kHiddenOcrLayer}, {2, kHiddenOcrLayer}};
         f.declared_ocr_layer = TextLayerDeclaration{};
         // Page 0 is excused because a layer is declared and this list names the page. Page 2 has
         // the same kind of text but is not listed, so it alone is counted and reported.
         f.ocr_layer_pages = {0};
         return classify_cover_without_removal(f, kRelease);
       },
       K::ReviewRequired,
       "1 scanned page(s) carry invisible searchable text that was not compared with the image, so it needs review",
       ev(R"([{"code": "ocr_text_layer_present", "page": 2}])")},
      {"presented: the same layer is reviewed, never compared here",
       [] {
         CheckFacts f;
         f.hidden_text = {{0, kHiddenOcrLayer}};
         f.declared_ocr_layer = TextLayerDeclaration{};
         // The facts are those of an excused page, but a presented file gets no such exemption,
         // and page 0 is reported for review.
         f.ocr_layer_pages = {0};
         return classify_cover_without_removal(f, kPresented);
       },
       K::ReviewRequired,
       "1 scanned page(s) carry invisible searchable text that was not compared with the image, so it needs review",
       ev(R"([{"code": "ocr_text_layer_present", "page": 0}])")},
      {"clean: detection profile", [] { return classify_detection_profile(CheckFacts{}); }, K::Pass, "",
       ev(R"([{"code": "inspection_completed"}])")},
      {"clean: page-text coverage", [] { return classify_page_text_coverage(CheckFacts{}); }, K::Pass, "", ev("[]")},
      {"70 residual identifiers",
       [] {
         CheckFacts f;
         // Seventy finds, all on page index 2. They are not merged by page: the sentence counts 70
         // and the evidence repeats the same item until the limit.
         f.detector_residue = std::vector<uint64_t>(70, 2);
         return classify_detection_profile(f);
       },
       K::ReviewRequired,
       "the detector still finds 70 possible identifier(s) in the redacted output, so the file needs a person's "
       "review",
       items("detector_residual_identifier", 59, true, 2), 60},
  };
  expect_rows(rows);
}

TEST(ClassifySemanticContent, PayloadsLabelsAndTheirComparison) {
  // The text counts pages from one and the evidence from zero, so "page 2" goes with index 1. A
  // release output shows this text as its detail, while a presented file gets a general sentence
  // instead.
  constexpr const char* kPayload = "page 2 still carries an inline BDC/DP /ActualText, /Alt, or /E payload";
  const auto actual_text = [] {
    CheckFacts f;
    f.semantic_payload = {SemanticPayload::State::Present, 1, kPayload};
    return f;
  };
  // Only the comparison result varies between the rows, so they show its effect alone. The total
  // of 4 is a separate fact from the list of places, and it is the total that the sentence quotes.
  const auto labels = [](LabelComparison comparison) {
    CheckFacts f;
    f.label_comparison = comparison;
    f.text_label_count = 4;
    f.text_labels = {{0}, {0}, {2}, {std::nullopt}};
    return f;
  };
  // Four labels give three items: the two on page 0 are merged, and the one without a page comes
  // first.
  constexpr const char* kLabelsEvidence = R"([{"code": "labels_present"}, {"code": "labels_present", "page": 0},
                                              {"code": "labels_present", "page": 2}])";
  const Row rows[] = {
      {"release: an /ActualText payload on page index 1",
       [&] { return classify_semantic_content(actual_text(), kRelease); }, K::Unsafe, kPayload,
       ev(R"([{"code": "semantic_text_payload_present", "page": 1}])")},
      {"presented: the same file", [&] { return classify_semantic_content(actual_text(), kPresented); },
       K::ReviewRequired, "the file carries alternate or replacement text (/ActualText, /Alt or /E)",
       ev(R"([{"code": "alternate_text_present", "page": 1}])")},
      {"release: a payload somewhere in the document",
       [] {
         CheckFacts f;
         // No page is known for this payload, so the item has none, but the result is as severe as
         // for a payload with a page.
         f.semantic_payload = {SemanticPayload::State::Present, std::nullopt, "a Form XObject carries one"};
         return classify_semantic_content(f, kRelease);
       },
       K::Unsafe, "a Form XObject carries one", ev(R"([{"code": "semantic_text_payload_present"}])")},
      {"release: 4 labels on pages 0, 0, 2 and none, compared and clean",
       [&] { return classify_semantic_content(labels(LabelComparison::NoneHoldsRemovedText), kRelease); },
       K::ReviewRequired, "4 text-bearing label(s) are present; none holds removed text", ev(kLabelsEvidence)},
      {"release: labels never compared",
       [&] { return classify_semantic_content(labels(LabelComparison::NotCompared), kRelease); }, K::Unsafe,
       "4 text-bearing label(s) are present in Veskar's output and were not compared with the removed text",
       ev(R"([{"code": "labels_present"}, {"code": "labels_present", "page": 0},
              {"code": "labels_present", "page": 2}, {"code": "label_text_not_compared"}])")},
      {"presented: labels, which the Check never compares",
       [&] { return classify_semantic_content(labels(LabelComparison::NotCompared), kPresented); }, K::ReviewRequired,
       "4 text-bearing label(s) are present", ev(kLabelsEvidence)},
      {"removed text found in a label",
       [&] { return classify_semantic_content(labels(LabelComparison::RemovedTextFound), kRelease); }, K::Unsafe,
       "text that was removed from the page survives in a label; 4 text-bearing label(s) are present",
       ev(R"([{"code": "redacted_text_in_label"}, {"code": "labels_present"}, {"code": "labels_present", "page": 0},
              {"code": "labels_present", "page": 2}])")},
      {"an incomplete comparison without labels",
       [] {
         CheckFacts f;
         // No label was reported, yet an incomplete comparison is still a failure, because the
         // missing part may have held one.
         f.label_comparison = LabelComparison::Incomplete;
         return classify_semantic_content(f, kRelease);
       },
       K::TechnicalFail, "the labels could not be fully compared with the removed text",
       ev(R"([{"code": "label_comparison_incomplete"}])")},
      {"unreadable payloads and label structure",
       [] {
         CheckFacts f;
         f.semantic_payload = {SemanticPayload::State::Unreadable, std::nullopt, "absence not proven: page 1"};
         // Two separate gaps, each with its own item, and the completed-inspection item is absent.
         // In the clean row that follows it is the only item.
         f.labels_unreadable = true;
         return classify_semantic_content(f, kRelease);
       },
       K::TechnicalFail,
       "absence not proven: page 1; part of the bookmark, form-label, tag or annotation-description structure could "
       "not be read, so the absence of labels there is not proven",
       ev(R"([{"code": "semantic_text_stream_unreadable"}, {"code": "labels_uninspectable"}])")},
      {"nothing at all", [] { return classify_semantic_content(CheckFacts{}, kRelease); }, K::Pass, "",
       ev(R"([{"code": "inspection_completed"}])")},
      {"nothing but ambiguous objects",
       [] {
         CheckFacts f;
         // The inspection item is set before the amendment, so both appear together: the
         // inspection was finished, but what it saw may not be what another reader sees.
         f.objects_ambiguous = true;
         return classify_semantic_content(f, kPresented);
       },
       K::TechnicalFail, kAmbiguity, ev(R"([{"code": "inspection_completed"}, {"code": "object_graph_ambiguous"}])")},
  };
  expect_rows(rows);
}

TEST(ClassifyOcrLayer, RuleViolationsUnreadablePagesAndConsistentLayers) {
  constexpr const char* kUnreadable =
      "declared recognised-text layer: a page could not be read, so its content is not proven";
  // Page 1 is declared but was not examined, so it gets no consistency item below. Only pages 0
  // and 2 do.
  const auto declared = [] {
    TextLayerDeclaration d;
    d.pages = {{.page = 0, .examined = true}, {.page = 1, .examined = false}, {.page = 2, .examined = true}};
    return d;
  };
  const Row rows[] = {
      {"two violations, the first on page index 0 with rule 4",
       [] {
         CheckFacts f;
         // Each element is a zero-based page index and a rule number. The sentence describes only
         // the first and counts its page from one, so {0, 4} reads "page 1, rule 4", and the other
         // violation becomes "and 1 more".
         f.ocr_rule_violations = {{0, 4}, {1, 5}};
         return classify_ocr_layer(f);
       },
       K::TechnicalFail, "declared recognised-text layer: inconsistent (page 1, rule 4), and 1 more",
       ev(R"([{"code": "ocr_layer_rule4_text_mismatch", "page": 0},
              {"code": "ocr_layer_rule5_glyph_placement", "page": 1}])")},
      {"one violation has no suffix",
       [] {
         CheckFacts f;
         f.ocr_rule_violations = {{6, 2}};
         return classify_ocr_layer(f);
       },
       K::TechnicalFail, "declared recognised-text layer: inconsistent (page 7, rule 2)",
       ev(R"([{"code": "ocr_layer_rule2_grammar", "page": 6}])")},
      {"a first violation without a page names no count",
       [] {
         CheckFacts f;
         // Three violations, but the first has no page, so the sentence stops after the rule and
         // does not say how many follow. The evidence still lists all three, in the order given
         // and not by rule number.
         f.ocr_rule_violations = {{std::nullopt, 1}, {std::nullopt, 6}, {0, 3}};
         return classify_ocr_layer(f);
       },
       K::TechnicalFail, "declared recognised-text layer: inconsistent (rule 1)",
       ev(R"([{"code": "ocr_layer_rule1_sequence_count"}, {"code": "ocr_layer_rule6_assertion_malformed"},
              {"code": "ocr_layer_rule3_assertion_mismatch", "page": 0}])")},
      {"a violation and an unreadable page",
       [] {
         CheckFacts f;
         f.ocr_rule_violations = {{0, 4}};
         // Both findings are technical failures, so the fold only joins their sentences, with the
         // inconsistency first.
         f.ocr_unreadable_pages = {3};
         return classify_ocr_layer(f);
       },
       K::TechnicalFail, std::string("declared recognised-text layer: inconsistent (page 1, rule 4); ") + kUnreadable,
       ev(R"([{"code": "ocr_layer_rule4_text_mismatch", "page": 0},
              {"code": "ocr_layer_page_unreadable", "page": 3}])")},
      {"a consistent layer declared on pages 0 and 2",
       [&] {
         CheckFacts f;
         f.declared_ocr_layer = declared();
         return classify_ocr_layer(f);
       },
       K::Pass, "", ev(R"([{"code": "declared_ocr_layer_consistent", "page": 0},
              {"code": "declared_ocr_layer_consistent", "page": 2}])")},
      {"an incomplete page tree",
       [&] {
         CheckFacts f;
         // An incomplete page tree withholds the consistency items even though a layer is
         // declared: if pages may be missing, nothing is said to agree. The item has no page
         // because none can be named.
         f.page_tree_incomplete = true;
         f.declared_ocr_layer = declared();
         return classify_ocr_layer(f);
       },
       K::TechnicalFail, kUnreadable, ev(R"([{"code": "ocr_layer_page_unreadable"}])")},
      {"unreadable streams and pages",
       [] {
         CheckFacts f;
         f.ocr_unreadable_pages = {1, 4};
         // The two streams share a single item without a page, after one item for each unreadable
         // page, and the sentence appears once for all of them.
         f.ocr_unreadable_streams = 2;
         return classify_ocr_layer(f);
       },
       K::TechnicalFail, kUnreadable,
       ev(R"([{"code": "ocr_layer_page_unreadable", "page": 1}, {"code": "ocr_layer_page_unreadable", "page": 4},
              {"code": "ocr_layer_page_unreadable"}])")},
      {"no declared layer, clean output", [] { return classify_ocr_layer(CheckFacts{}); }, K::Pass, "", ev("[]")},
      {"a consistent layer and ambiguous objects",
       [&] {
         CheckFacts f;
         f.declared_ocr_layer = declared();
         // The consistency items were already in place when the amendment came, so they stay
         // beside a failing result. They must not be read as a pass without looking at the status.
         f.objects_ambiguous = true;
         return classify_ocr_layer(f);
       },
       K::TechnicalFail, kAmbiguity, ev(R"([{"code": "declared_ocr_layer_consistent", "page": 0},
              {"code": "declared_ocr_layer_consistent", "page": 2}, {"code": "object_graph_ambiguous"}])")},
  };
  expect_rows(rows);
}

}  // namespace
}  // namespace veskar
