// The one gate through which a version-2 audit report is believed. A report
// comes from anyone: a seal only proves a file matches the key it carries.
// Validation therefore ties the report's recorded key to the file's seal,
// reads it strictly within fixed bounds, checks every rule between its
// members, recomputes its verdict and session record, and finally recomputes
// each check's applicability from the delivered PDF itself. It never repairs
// a report: the first rule that fails ends it with one sentence.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "veskar/base/result.hpp"
#include "veskar/report/audit_v2.hpp"
#include "veskar/report/report_read.hpp"  // kAuditReportMaxBytes: the longest report text read at all
#include "veskar/seal/detect.hpp"
#include "veskar/views/check_release_view.hpp"

namespace veskar {

// ReportKeyRefusal: why a report's recorded key is not tied to the seal.
enum class ReportKeyRefusal { NoSeal, SealInvalid, Unreadable, KeyMismatch };

struct ReportKeyFailure {
  ReportKeyRefusal kind = ReportKeyRefusal::NoSeal;
  std::string message;
  bool operator==(const ReportKeyFailure&) const = default;
};

// check_report_key_matches_seal succeeds when |binding| is a seal that
// verifies (and binds the report) and the report's "signature"."public_key"
// is byte for byte the seal's key; only that member is read, every other one
// is skipped unread. Otherwise one of the four refusals and its sentence.
Result<void, ReportKeyFailure> check_report_key_matches_seal(std::string_view report,
                                                             const std::optional<SealBinding>& binding);

// ValidatedAuditV2: what an accepted report may be shown and certified from.
struct ValidatedAuditV2 {
  ReleaseCheckView release_check;
  std::string input_sha256;
  Overall overall = Overall::Pass;
};

// validate_audit_v2 validates |report| (its UTF-8 JSON text) carried by the
// delivered file |pdf| whose seal gives |binding|, expecting |mode|: release
// for reports embedded in redaction outputs, presented for saved check
// reports. It reads no file and may run on any thread.
Result<ValidatedAuditV2> validate_audit_v2(std::string_view report, const std::optional<SealBinding>& binding,
                                           std::string_view pdf, ReleaseMode mode);

}  // namespace veskar
