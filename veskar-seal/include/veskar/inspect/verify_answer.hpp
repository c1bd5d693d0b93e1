// The verification answer: what Verify says of any PDF a person hands in,
// and optionally the document it was made from. It finds the seal, reads the
// embedded report, believes the report only through the seal, decides the
// two cases the seal services leave open (a seal this build cannot check, a
// sealed report whose seal was removed) and writes the AuditVerification as
// one compact JSON object, its members in a fixed order. It reads only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "veskar/base/json.hpp"
#include "veskar/base/result.hpp"
#include "veskar/outputs/embedded_report.hpp"
#include "veskar/seal/detect.hpp"
#include "veskar/views/check_release_view.hpp"

namespace veskar {

// The label of a version-2 seal whose verdict is unsupported.
inline constexpr std::string_view kUnsupportedSealV2Label = "v2+";

inline constexpr std::string_view kSealRemovedLine =
    "UNVERIFIED: the tamper-evidence seal was removed — this file carries a sealed Veskar report but no seal, so it "
    "was re-saved or changed after sealing and the reported verdict cannot be trusted";

// verify_pdf_audit answers what |pdf| carries and proves, comparing the
// recorded input with |source| when given and the comparison proves
// something. Fails only with the sentence of a report that cannot be parsed
// at all; every other defect is told inside the answer.
Result<AuditVerification> verify_pdf_audit(std::string_view pdf, std::optional<std::string_view> source);

// apply_seal_removed_rule marks |verification| of |pdf|, whose detected seal
// is |seal|, as a sealed report whose seal was removed: only when no seal
// at all was found but a report was. A version-2 report then shows the
// removed-seal card; a version-1 report's invalid-seal warning becomes the
// removed-seal warning in the same place.
void apply_seal_removed_rule(AuditVerification& verification, const DetectedSeal& seal, std::string_view pdf);

// release_check_view_json: the validated release checks as the answer
// writes them; optional members only when they have a value.
OrderedJson release_check_view_json(const ReleaseCheckView& view);

// audit_verification_json: the answer's object, members in their fixed
// order; the always-written ones as null when absent, the others left out.
OrderedJson audit_verification_json(const AuditVerification& verification);

// write_audit_verification writes the answer as compact JSON.
std::string write_audit_verification(const AuditVerification& verification);

}  // namespace veskar
