// The result view read from reports as the builder writes them: the golden
// release and presented reports and freshly built ones. Every evidence code
// they hold must be one a view can present.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "report_fixtures.hpp"
#include "veskar/views/check_result_view.hpp"

namespace veskar {
namespace {

using report_testing::ReportArgs;

Json golden_report(const char* name) {
  std::ifstream in(std::string(VESKAR_TEST_DATA_DIR) + "/report/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  auto parsed = parse_json(text.str());
  EXPECT_TRUE(parsed.ok()) << name;
  return parsed.ok() ? *parsed : Json();
}

// view_of reads |report| as Verify does: state and blocking from its overall
// verdict, the pages read being the pages minus the unread ones.
CheckResultView view_of(const Json& report) {
  const std::string overall = report["release_check"]["overall"];
  size_t i = 0;
  while (i < kOverallNames.size() && kOverallNames[i] != overall) ++i;
  EXPECT_LT(i, kOverallNames.size()) << overall;
  const ViewVerdict verdict = view_verdict_of(static_cast<Overall>(i));
  const ReportFindings findings = collect_report_findings(report);
  const uint64_t pages = report["page_count"];
  return build_result_view({}, verdict.state, verdict.blocking, pages, pages - findings.unread_pages, findings);
}

std::vector<std::string> texts(const std::vector<ResultNote>& notes) {
  std::vector<std::string> out;
  for (const ResultNote& n : notes) out.push_back(n.text);
  return out;
}

void expect_presentable_codes(const Json& report) {
  for (const Json& check : report["release_check"]["checks"]) {
    for (const Json& item : check["evidence"]) {
      const std::string code = item["code"];
      EXPECT_EQ(presentable_evidence_code(code), code) << check["id"];
    }
  }
}

TEST(ResultViewOfReport, GoldenReports) {
  const Json release = golden_report("release.json");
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

  const Json presented = golden_report("presented.json");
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
  const CheckResultView safe = view_of(*built);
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
  expect_presentable_codes(*built);
  const CheckResultView cannot = view_of(*built);
  EXPECT_EQ(cannot.state, CheckState::CannotVerify);
  EXPECT_EQ(cannot.reasons,
            (std::vector<ResultNote>{{"Areas Veskar redacted", std::vector<uint64_t>{1}, std::nullopt}}));
}

}  // namespace
}  // namespace veskar
