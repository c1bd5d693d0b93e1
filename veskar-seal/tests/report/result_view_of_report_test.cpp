// The result view read from reports as the builder writes them: the golden
// release and presented reports and freshly built ones, read back by the
// strict reader as every view reads them. Every evidence code they hold must
// be one a view can present, and what the reader refuses never reaches a view.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "report_fixtures.hpp"
#include "veskar/views/check_result_view.hpp"

namespace veskar {
namespace {

using report_testing::ReportArgs;

std::string golden_text(const char* name) {
  std::ifstream in(std::string(VESKAR_TEST_DATA_DIR) + "/report/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

AuditV2 read_back(const std::string& text) {
  auto read = parse_audit_v2(text);
  EXPECT_TRUE(read.ok()) << read.error();
  return read.ok() ? *read : AuditV2{};
}

// view_of reads |report| as Verify does: state and blocking from its overall
// verdict, the pages read being the pages minus the unread ones.
CheckResultView view_of(const AuditV2& report) {
  const ViewVerdict verdict = view_verdict_of(report.release_check.overall);
  const ReportFindings findings = collect_report_findings(report.release_check.checks, report.page_count);
  const uint64_t pages = report.page_count;
  return build_result_view({}, verdict.state, verdict.blocking, pages, pages - findings.unread_pages, findings);
}

std::vector<std::string> texts(const std::vector<ResultNote>& notes) {
  std::vector<std::string> out;
  for (const ResultNote& n : notes) out.push_back(n.text);
  return out;
}

void expect_presentable_codes(const AuditV2& report) {
  for (const Check& check : report.release_check.checks) {
    for (const Evidence& item : check.evidence) EXPECT_EQ(presentable_evidence_code(item.code), item.code) << check.id;
  }
}

TEST(ResultViewOfReport, GoldenReports) {
  const AuditV2 release = read_back(golden_text("release.json"));
  expect_presentable_codes(release);
  const CheckResultView r = view_of(release);
  EXPECT_EQ(r.state, CheckState::CannotVerify);
  EXPECT_EQ(r.summary,
            "Veskar could not complete every check, so it cannot say whether this file is safe to send. 2 of the 15 "
            "checks could not be completed.");
  EXPECT_EQ(
      texts(r.checked),
      (std::vector<std::string>{
          "No text found under any black or white box (3 pages)", "No hidden layers, embedded files or comments",
          "Single version: no earlier saves recoverable", "No scripts, automatic actions or page thumbnails",
          "Document properties and metadata read", "Searchable text on scanned pages matches the sealed report"}));
  // The engine's own warning on the regions check has no words of its own:
  // the check's title stands for it, on its page.
  EXPECT_EQ(r.reasons, (std::vector<ResultNote>{{"Areas Veskar redacted", std::vector<uint64_t>{3}, std::nullopt},
                                                {"Removed text was not searched for in some areas on page 3.",
                                                 std::vector<uint64_t>{3}, std::nullopt}}));
  EXPECT_EQ(texts(r.review),
            (std::vector<std::string>{"Page content is an image only on page 3, so any text there was not read.",
                                      "Veskar's detector still finds possible identifiers in the redacted file on "
                                      "page 2 (1 value). A person needs to review the file before it is sent."}));
  EXPECT_EQ(r.information.size(), 1u);

  const AuditV2 presented = read_back(golden_text("presented.json"));
  expect_presentable_codes(presented);
  const CheckResultView p = view_of(presented);
  EXPECT_EQ(p.state, CheckState::NeedsReview);
  EXPECT_FALSE(p.blocking);
  EXPECT_EQ(p.summary,
            "No problems found, but 1 item needs a person to look at it before this file is sent. 1 page checked.");
  EXPECT_EQ(texts(p.review), std::vector<std::string>{"The file has comments or other markup annotations."});
}

TEST(ResultViewOfReport, BuiltReports) {
  ReportArgs clean;
  auto built = report_testing::build(clean);
  ASSERT_TRUE(built.ok());
  const CheckResultView safe = view_of(read_back(write_report_json(*built)));
  EXPECT_EQ(safe.state, CheckState::SafeToSend);
  EXPECT_EQ(safe.summary,
            "Every mandatory check that applies to this file passed. 1 page checked. 6 of the 15 checks did not apply "
            "to this file (below).");
  EXPECT_EQ(safe.not_checked.size(), 7u);
  EXPECT_EQ(safe.not_checked[2].text, "Removed-text search: only applies to files Veskar redacted");

  ReportArgs warned;
  warned.regions(1);
  warned.warnings = {EngineWarning{0, "unparseable", EngineWarningKind::engine_content_unparseable}};
  built = report_testing::build(warned);
  ASSERT_TRUE(built.ok());
  const AuditV2 warned_report = read_back(write_report_json(*built));
  expect_presentable_codes(warned_report);
  const CheckResultView cannot = view_of(warned_report);
  EXPECT_EQ(cannot.state, CheckState::CannotVerify);
  EXPECT_EQ(cannot.reasons,
            (std::vector<ResultNote>{{"Areas Veskar redacted", std::vector<uint64_t>{1}, std::nullopt}}));
}

// What the views once read leniently (a member missing or of the wrong kind
// read as empty, an element that is not a record skipped) the reader refuses,
// so such a report is never shown: Verify and the delivery check have already
// refused it, and the view of a report refused anyway shows nothing of it.
TEST(ResultViewOfReport, TheReaderRefusesWhatAViewOnceReadAsAbsent) {
  const Json golden = *parse_json(golden_text("release.json"));
  ASSERT_TRUE(parse_audit_v2(write_report_json(golden)).ok());
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
    std::string sentence;  // how the refusal begins
  };
  const auto at = [](const char* pointer, Json value) {
    return [pointer, value](Json& t) { t[Json::json_pointer(pointer)] = value; };
  };
  const auto without = [](const char* parent, const char* key) {
    return [parent, key](Json& t) { t[Json::json_pointer(parent)].erase(key); };
  };
  const char* first_check = "/release_check/checks/0";
  const std::vector<Case> cases = {
      {"release_check a number", at("/release_check", 3), "invalid type: integer `3`, expected struct ReleaseCheck"},
      {"checks an object", at("/release_check/checks", Json::object()), "invalid type: map, expected a sequence"},
      {"a check that is text", at(first_check, "not a check"), "invalid type: string"},
      {"a check id that is a number", at("/release_check/checks/0/id", 3),
       "invalid type: integer `3`, expected a string"},
      {"an empty status", at("/release_check/checks/0/status", ""), "unknown variant ``"},
      {"a status outside the names", at("/release_check/checks/0/status", "mystery"), "unknown variant `mystery`"},
      {"a status that is a number", at("/release_check/checks/0/status", 1), "invalid type: integer `1`"},
      {"no status", without(first_check, "status"), "missing field `status`"},
      {"an unknown check member", at("/release_check/checks/0/note", "x"), "unknown field `note`"},
      {"evidence that is text", at("/release_check/checks/0/evidence", "none"), "invalid type: string"},
      {"an evidence item that is a number", at("/release_check/checks/0/evidence/0", 4), "invalid type: integer `4`"},
      {"a negative page", at("/release_check/checks/0/evidence/0/page", -1),
       "invalid value: integer `-1`, expected u64"},
      {"a fractional page", at("/release_check/checks/0/evidence/0/page", 1.5), "invalid type: floating point `1.5`"},
      {"a page that is text", at("/release_check/checks/0/evidence/0/page", "2"), "invalid type: string"},
      {"a code that is a number", at("/release_check/checks/0/evidence/0/code", 7), "invalid type: integer `7`"},
      {"an unknown evidence member", at("/release_check/checks/0/evidence/0/pages", 1), "unknown field `pages`"},
      {"page_count that is text", at("/page_count", "3"), "invalid type: string"},
      {"no page_count", without("", "page_count"), "missing field `page_count`"},
      {"created_at a number", at("/created_at", 20240229), "invalid type: integer `20240229`"},
      {"layer pages an object", at("/declared_ocr_layer/pages", Json::object()), "invalid type: map"},
      {"no recogniser", without("/declared_ocr_layer", "asserted"), "missing field `asserted`"},
      {"min_confidence negative", at("/declared_ocr_layer/asserted/min_confidence", -1), "invalid value: integer `-1`"},
      {"examined that is text", at("/declared_ocr_layer/pages/0/examined", "yes"), "invalid type: string"},
      {"a reason that is a number", at("/declared_ocr_layer/pages/0/reason", 3), "invalid type: integer `3`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json tree = golden;
    c.change(tree);
    auto read = parse_audit_v2(write_report_json(tree));
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().rfind(c.sentence, 0), 0u) << read.error();
  }
}

}  // namespace
}  // namespace veskar
