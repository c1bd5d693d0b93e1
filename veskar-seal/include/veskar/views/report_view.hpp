// The view a person is shown of a sealed file once its embedded version-2
// report has been validated against it: the facts, findings and summary are
// taken from the report itself, the state from the validated verdict, and two
// kinds of lines only a report carries are added: the detection profile it
// names and the recognised-text layer it declares. The report is read by the
// strict reader that validated it; nothing here fails.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "veskar/report/audit_v2.hpp"
#include "veskar/views/check_result_view.hpp"
#include "veskar/views/check_validate.hpp"

namespace veskar {

// ReportView: the view, and beside it a copy of the lines for the checks that
// did not apply (the Verify view tells them apart inside "notChecked").
struct ReportView {
  CheckResultView view;
  std::vector<ResultNote> not_applicable;
};

// check_view_from_report returns the view of |report| (the embedded report's
// bytes) for the sealed file |pdf|, whose validation gave |validated|.
// Bytes the strict reader refuses read as an empty report: the view then has
// no facts from the report, no checks, no pages and no layer lines, and its
// state is still the validated verdict.
ReportView check_view_from_report(std::string_view report, std::string_view pdf, const ValidatedAuditV2& validated);

// recorded_version returns |text| when it is a version this view shows: 1 to
// 64 bytes, three dot-separated runs of ASCII digits, optionally followed by
// "-" and one or more ASCII letters, digits, "." or "-". Else "".
std::string recorded_version(std::string_view text);

// detection_profile_lines returns the lines on the detection profile the
// validated report names (none when it names none).
std::vector<ResultNote> detection_profile_lines(const ReleaseCheckView& release_check);

// ocr_layer_lines returns the lines on the recognised-text layer |layer| a
// report declares, worded by the report's ocr-layer check among |checks|
// (none when it declares none, or its recogniser is not in the allowed form).
std::vector<ResultNote> ocr_layer_lines(const std::optional<DeclaredOcrLayerV2>& layer, std::span<const Check> checks);

}  // namespace veskar
