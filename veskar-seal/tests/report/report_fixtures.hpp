// Shared pieces of the report-builder tests: evidence of a clean output,
// small real PDFs for the applicability registry, the builder's arguments
// with their usual values, and a structural check of a built report against
// the version-2 field tables.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "veskar/base/json.hpp"
#include "veskar/release/audit_v2_build.hpp"

namespace veskar::report_testing {

// clean_evidence: an output with |regions| regions, each passing, none having
// removed text, and nothing found anywhere else.
OutputEvidence clean_evidence(size_t regions);

// with_removed_text marks region |i| as having removed text that was searched
// and not found, and the string sweep and label match as clean.
OutputEvidence with_removed_text(OutputEvidence e, size_t i);

// one_page_pdf: one Letter page drawing |content| with the font /F1
// (Helvetica) and no XObject, the catalog holding |catalog_extra|, and
// |extra| objects numbered from 6 on.
std::string one_page_pdf(std::string_view content, std::string_view catalog_extra = {},
                         const std::vector<std::string>& extra = {});
inline constexpr std::string_view kHelloContent = "BT /F1 12 Tf 72 700 Td (Hello report) Tj ET";

// plain_pdf: one page of text with no form, semantic or text-layer surface.
const std::string& plain_pdf();
// tagged_pdf: the same page with a structure tree (a semantic surface).
const std::string& tagged_pdf();

// ReportArgs: build_audit_v2's arguments; defaults are a release delivery of
// plain_pdf() without regions.
struct ReportArgs {
  OutputEvidence evidence = clean_evidence(0);
  std::string pdf = plain_pdf();
  std::vector<ReportEntryInput> entries;
  uint64_t page_count = 1;
  std::vector<EngineWarning> warnings;
  std::string created_at = "2026-12-14T10:00:00.000Z";
  DocumentV2 document;
  ReportProvenance provenance;
  SealDeclaration seal;
  std::string profile_id = std::string(kDeliveryProfileId);
  ReleaseMode mode = ReleaseMode::Release;
  std::optional<DetectionProfile> profile;
  std::vector<OperatorDecisionInput> decisions;

  ReportArgs();
  // regions sets |n| entries (reason "PII", page 0) and evidence to match.
  ReportArgs& regions(size_t n);
  ReportArgs& presented();
};

// build builds the report of |args|; every report it builds is also written
// as its delivery or Check keeps it and must validate against its own PDF
// with the same overall (expect_validates).
Result<Json> build(const ReportArgs& args);

// sealed_text writes |report| as it is kept: a release report with its
// session record (fixed step times) and indented, a presented one compact.
std::string sealed_text(const Json& report, ReleaseMode mode);

// expect_validates fails the test unless sealed_text of |report| validates
// against |args|' PDF, bound to a seal of |args|' key, in |args|' mode, with
// the report's own overall.
void expect_validates(const Json& report, const ReportArgs& args);

// check_of returns the check |id| of a built report (null when missing).
const Json& check_of(const Json& report, std::string_view id);

// field_table_faults returns the faults of |report| against the version-2
// field tables as the builder must write them: every key known, required
// keys present, each value of its JSON type, the always-written optional
// members present (null where allowed), "no_removed_text" only true, and no
// check "reason_code" nor applicability "detail". Empty when none.
std::vector<std::string> field_table_faults(const Json& report);

// evidence_item_count returns the number of evidence items over every check
// of |report|.
size_t evidence_item_count(const Json& report);

}  // namespace veskar::report_testing
