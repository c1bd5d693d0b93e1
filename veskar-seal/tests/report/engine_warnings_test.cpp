// Engine warnings in the report: the code names and routes, the fold into
// the checks (status, detail, evidence and its bound), its refusals, and the
// report's "warnings" array.
#include <gtest/gtest.h>

#include <set>

#include "report_fixtures.hpp"
#include "veskar/release/audit_v2_engine_warnings.hpp"
#include "veskar/release/check.hpp"

namespace veskar {
namespace {

using K = EngineWarningKind;
using S = CheckStatus;

// Every warning made here carries the same text. None of the expected details contain it, so the
// tests show that only the kind, the page and the number of warnings reach a check.
EngineWarning warning(K kind, std::optional<uint32_t> page = std::nullopt) {
  return EngineWarning{page, "sentence", kind};
}

// passing_records: the fifteen checks, all passing with no evidence.
CheckRecords passing_records() {
  // Records are filled by index in registry order, so r[i] stands for check_registry()[i]. The
  // tests below rely on this when they pick a check by position.
  CheckRecords out;
  for (size_t i = 0; i < kReleaseCheckCount; ++i) {
    const RegistryRow& row = check_registry()[i];
    out[i].json = {{"id", std::string(row.id)}, {"status", "pass"}, {"evidence", Json::array()}};
    out[i].status = S::Pass;
    // The advisory flag is held outside the JSON and has to agree with the class in the registry
    // row.
    out[i].advisory = row.check_class == CheckClass::AdvisoryJudgment;
  }
  return out;
}

// Works because the region-emptiness check is the first registry row, as the refusal messages in
// FoldRefusals confirm. Reordering the registry would break this helper.
CheckRecord& region_check(CheckRecords& r) { return r[0]; }

// Spelled out instead of taken from engine_warning_code, so a changed code string makes the fold
// tests fail.
constexpr const char* kFont = "engine_font_resources_unresolved";

// Without a page the key is left out altogether, not set to null. The JSON comparisons tell the
// two apart.
Json item(const char* code, std::optional<uint64_t> page = std::nullopt) {
  Json out = {{"code", code}};
  if (page) out["page"] = *page;
  return out;
}

// n counts the warnings folded into the check, not the evidence items: four warnings on two pages
// read "4 engine finding(s)" beside two items.
std::string sentence(size_t n) {
  return std::to_string(n) +
         " engine finding(s) from the redaction run that the output alone cannot prove (codes in evidence)";
}

TEST(EngineWarnings, CodesAndRoutes) {
  std::set<std::string_view> codes;
  std::vector<int> unsafe;
  // Walks the kinds as the integers 0 to kEngineWarningKindCount - 1, so the enum values must stay
  // contiguous from zero.
  for (size_t k = 0; k < kEngineWarningKindCount; ++k) {
    const auto kind = static_cast<K>(k);
    codes.insert(engine_warning_code(kind));
    const auto route = engine_warning_route(kind);
    // An assertion, not an expectation, because the next lines dereference the route and so does
    // the later loop over the five unrouted checks.
    ASSERT_TRUE(route);
    EXPECT_NE(registry_row(route->check_id, 1), nullptr) << route->check_id;
    EXPECT_TRUE(route->status == S::TechnicalFail || route->status == S::Unsafe);
    if (route->status == S::Unsafe) unsafe.push_back(int(k));
  }
  // The set drops duplicates, so equal sizes prove that no two kinds share a code.
  EXPECT_EQ(codes.size(), kEngineWarningKindCount);
  // Pins by number the kinds that route to unsafe; the others route to technical_fail. Inserting a
  // kind in the middle of the enum shifts these numbers and the ones in the byte-survivor loop
  // below.
  EXPECT_EQ(unsafe, (std::vector<int>{8, 9, 16, 22}));
  EXPECT_EQ(engine_warning_code(K::engine_hidden_content_thumbnails), "engine_hidden_content_thumbnails");
  EXPECT_EQ(engine_warning_code(K::engine_page_tree_unreadable), "engine_page_tree_unreadable");
  EXPECT_EQ(engine_warning_route(K::engine_semantic_text_unremovable)->check_id, "veskar.check.semantic-content");
  EXPECT_EQ(engine_warning_route(K::engine_hidden_content_signature_identity)->check_id, "veskar.check.metadata");
  // No route to these five checks.
  for (const char* id :
       {"veskar.check.form-values", "veskar.check.page-text-coverage", "veskar.check.detection-profile",
        "veskar.check.cover-without-removal", "veskar.check.ocr-layer"}) {
    for (size_t k = 0; k < kEngineWarningKindCount; ++k) EXPECT_NE(engine_warning_route(K(k))->check_id, id);
  }
  // A kind outside the 24 has no route and no name of its own.
  EXPECT_FALSE(engine_warning_route(K(24)));
  EXPECT_EQ(engine_warning_code(K(200)), "engine_warning_unknown");

  for (size_t k = 0; k < kEngineWarningKindCount; ++k) {
    const std::vector<EngineWarning> one = {warning(K(k))};
    // Each kind is tried alone, so the four numbers are the exact set. Being unsafe is a separate
    // matter: 9 is in both sets, while 18, 20 and 21 only give technical_fail.
    EXPECT_EQ(any_warning_routes_to_byte_survivor(one), k == 9 || k == 18 || k == 20 || k == 21) << k;
  }
  EXPECT_FALSE(any_warning_routes_to_byte_survivor({}));
}

// Three warnings give two codes: the two unresolvable-object warnings differ only in their page,
// which plays no part here, and the result is ordered by code although the input is not.
TEST(EngineWarnings, WarningsArrayIsSortedAndDistinct) {
  EXPECT_TRUE(engine_warning_codes({}).empty());
  const std::vector<EngineWarning> w = {warning(K::engine_xobject_unresolvable), warning(K::engine_content_unparseable),
                                        warning(K::engine_xobject_unresolvable, 3)};
  EXPECT_EQ(engine_warning_codes(w),
            (std::vector<std::string>{"engine_content_unparseable", "engine_xobject_unresolvable"}));
}

struct FoldCase {
  const char* name;
  S before;
  // When empty, the record starts with no "detail" key, and the fold's sentence stands alone
  // instead of following "; ".
  std::optional<std::string> detail_before;
  std::vector<EngineWarning> warnings;
  S after;
  std::string detail;
  // The evidence array's items: a Json here, given one item in braces, would
  // be that item or an array of it depending on the compiler.
  std::vector<Json> evidence;
};

TEST(EngineWarnings, FoldIntoTheRegionCheck) {
  const auto font = [](uint32_t page) { return warning(K::engine_font_resources_unresolved, page); };
  std::vector<EngineWarning> nine;
  // The decrement happens inside the condition, so this pushes pages 8 down to 0 and stops without
  // using a wrapped value. The descending order makes the fold sort them.
  for (uint32_t p = 9; p-- > 0;) nine.push_back(font(p));
  std::vector<Json> seven;
  // Nine distinct pairs exceed the eight places the fold may fill. Pages 0 to 6 stay, the marker
  // takes the eighth place, and pages 7 and 8 are dropped from evidence but still counted in the
  // detail.
  for (uint64_t p = 0; p < 7; ++p) seven.push_back(item(kFont, p));
  seven.push_back(item("engine_evidence_truncated"));

  // Expected evidence is distinct by code and page, ordered by code and then by page. The status
  // only moves towards the worse one: a technical_fail route raises pass and review_required but
  // leaves unsafe alone.
  const FoldCase cases[] = {
      {"three on page 2 and one on page 5",
       S::Pass,
       std::nullopt,
       {font(2), font(5), font(2), font(2)},
       S::TechnicalFail,
       sentence(4),
       {item(kFont, 2), item(kFont, 5)}},
      {"review_required is raised",
       S::ReviewRequired,
       "needs a look",
       {font(2)},
       S::TechnicalFail,
       "needs a look; " + sentence(1),
       {item(kFont, 2)}},
      {"kinds 16 and 12 make it unsafe",
       S::Pass,
       std::nullopt,
       {warning(K::engine_font_resources_unresolved, 0), warning(K::engine_appearance_under_region, 0)},
       S::Unsafe,
       sentence(2),
       {item("engine_appearance_under_region", 0), item(kFont, 0)}},
      {"unsafe stays unsafe",
       S::Unsafe,
       "region 1 failed",
       {font(1)},
       S::Unsafe,
       "region 1 failed; " + sentence(1),
       {item(kFont, 1)}},
      {"no page sorts first",
       S::Pass,
       std::nullopt,
       {font(4), warning(K::engine_font_resources_unresolved)},
       S::TechnicalFail,
       sentence(2),
       {item(kFont), item(kFont, 4)}},
      {"nine pairs give seven and the marker", S::Pass, std::nullopt, nine, S::TechnicalFail, sentence(9), seven},
  };
  for (const FoldCase& c : cases) {
    SCOPED_TRACE(c.name);
    CheckRecords r = passing_records();
    set_check_status(region_check(r), c.before);
    if (c.detail_before) region_check(r).json["detail"] = *c.detail_before;
    // An empty optional means the fold succeeded; a refusal comes back as its message.
    ASSERT_EQ(fold_engine_warnings(r, c.warnings), std::nullopt);
    EXPECT_EQ(region_check(r).status, c.after);
    // The status is held twice, in the record's field and in its JSON, and the fold must change
    // both.
    EXPECT_EQ(region_check(r).json["status"], enum_name(kCheckStatusNames, c.after));
    EXPECT_EQ(region_check(r).json["detail"], c.detail);
    EXPECT_EQ(region_check(r).json["evidence"], Json(c.evidence));
    // Starts at 1 because the region check is the one expected to change. The other fourteen must
    // equal a fresh set of records.
    for (size_t i = 1; i < r.size(); ++i) EXPECT_EQ(r[i].json, passing_records()[i].json);
  }
  // No warnings: nothing changes.
  CheckRecords r = passing_records();
  EXPECT_EQ(fold_engine_warnings(r, {}), std::nullopt);
  for (size_t i = 0; i < r.size(); ++i) EXPECT_EQ(r[i].json, passing_records()[i].json);
}

// Each block damages one precondition of the fold. A warning that cannot be recorded on its check
// yields a message instead of being dropped.
TEST(EngineWarnings, FoldRefusals) {
  {
    CheckRecords r = passing_records();
    set_check_status(region_check(r), S::NotApplicable);
    EXPECT_EQ(fold_engine_warnings(r, std::vector{warning(K::engine_font_resources_unresolved, 1)}),
              "engine finding engine_font_resources_unresolved routes to veskar.check.region-emptiness, which the "
              "report says is not applicable");
  }
  {
    // Two checks missing: the smallest check id is named, with its group's
    // first warning.
    CheckRecords r = passing_records();
    // A record is found by the "id" in its JSON, so erasing that makes the check missing even
    // though the record keeps its position.
    r[0].json.erase("id");
    r[7].json.erase("id");
    // The thumbnails warning leads the list, yet the message is about the region check. Within
    // that check's group the unparseable-content warning comes before the font one, so its code is
    // quoted.
    EXPECT_EQ(fold_engine_warnings(
                  r, std::vector{warning(K::engine_hidden_content_thumbnails), warning(K::engine_content_unparseable),
                                 warning(K::engine_font_resources_unresolved)}),
              "engine finding engine_content_unparseable routes to veskar.check.region-emptiness, which is not in "
              "the report");
  }
  {
    CheckRecords r = passing_records();
    // A string in place of the array: the fold refuses instead of replacing it.
    region_check(r).json["evidence"] = "none";
    EXPECT_EQ(fold_engine_warnings(r, std::vector{warning(K::engine_font_resources_unresolved)}),
              "veskar.check.region-emptiness has no evidence array");
  }
  {
    CheckRecords r = passing_records();
    // This kind has no code of its own, so the message gives its number.
    EXPECT_EQ(fold_engine_warnings(r, std::vector{warning(K(31))}),
              "engine finding of kind 31 routes to no release check");
  }
}

// Every check's evidence at its cap, and every routed check taking its eight
// items from engine warnings: the report stays within validation's 1,024.
TEST(EngineWarnings, EvidenceAtEveryCapStaysWithinTheReportBound) {
  // Five items over the limit, so evidence_json cuts each check's list to its cap of 60 before the
  // fold adds anything.
  std::vector<Evidence> full(EVIDENCE_LIMIT + 5, Evidence{.code = "x", .page = 1});
  CheckRecords r = passing_records();
  for (CheckRecord& c : r) c.json["evidence"] = evidence_json(full);
  std::vector<EngineWarning> all;
  for (size_t k = 0; k < kEngineWarningKindCount; ++k) {
    // Nine pages for each kind give every routed check at least nine distinct pairs, enough to
    // fill its eight places and bring in the marker.
    for (uint32_t p = 0; p < 9; ++p) all.push_back(warning(K(k), p));
  }
  ASSERT_EQ(fold_engine_warnings(r, all), std::nullopt);
  size_t items = 0;
  size_t routed = 0;
  for (const CheckRecord& c : r) {
    items += c.json["evidence"].size();
    // Only the fold can take a list past 60, so this picks out the routed checks: 60 items of
    // their own plus 8 from warnings make 68.
    if (c.json["evidence"].size() > 60) {
      ++routed;
      EXPECT_EQ(c.json["evidence"].size(), 68u);
      EXPECT_EQ(c.json["evidence"].back(), item("engine_evidence_truncated"));
    }
  }
  EXPECT_EQ(routed, 10u);
  // Ten routed checks with 68 items and five others with 60: 680 + 300 = 980. A new route to one
  // of the five would add 8.
  EXPECT_EQ(items, 980u);
  EXPECT_LE(items, 1024u);
}

// A warning that concerns a surface the file does not have refuses the report.
TEST(EngineWarnings, WarningOnACheckTheReportRulesOutRefusesTheReport) {
  report_testing::ReportArgs a;
  a.regions(1);
  a.evidence = report_testing::with_removed_text(a.evidence, 0);
  a.warnings = {warning(K::engine_semantic_text_unremovable, 0)};
  auto r = report_testing::build(a);
  ASSERT_FALSE(r.ok());
  // The fold's message becomes the error of the whole build, without the "refusing to build"
  // prefix that the surface refusals carry.
  EXPECT_EQ(r.error(),
            "engine finding engine_semantic_text_unremovable routes to veskar.check.semantic-content, which the report "
            "says is not applicable");
  // On a file with a semantic surface the same warning makes the check unsafe.
  a.pdf = report_testing::tagged_pdf();
  auto tagged = report_testing::build(a);
  ASSERT_TRUE(tagged.ok()) << tagged.error();
  const Json& semantic = report_testing::check_of(*tagged, "veskar.check.semantic-content");
  EXPECT_EQ(semantic["status"], "unsafe");
  // Looks at the last item because the fold appends after whatever the check's own classifier
  // recorded.
  EXPECT_EQ(semantic["evidence"].back(), item("engine_semantic_text_unremovable", 0));
  EXPECT_EQ((*tagged)["warnings"], Json::array({"engine_semantic_text_unremovable"}));
  EXPECT_EQ((*tagged)["release_check"]["overall"], "unsafe");
}

}  // namespace
}  // namespace veskar
