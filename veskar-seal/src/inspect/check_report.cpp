/*
 * Verifies a sealed check report against the file it is said to describe. The seal is verified and
 * cut off first, then the remaining body is validated under that seal's binding, and last the
 * hashes in the body are compared with the file. Any step that fails ends the whole check with its
 * own message.
 */
#include "veskar/inspect/check_report.hpp"

#include <optional>
#include <string>
#include <string_view>

#include "veskar/base/digest.hpp"
#include "veskar/report/audit_v2.hpp"
#include "veskar/seal/constants.hpp"
#include "veskar/seal/detect.hpp"
#include "veskar/seal/json_seal.hpp"
#include "veskar/seal/mod.hpp"
#include "veskar/seal/seal_v1.hpp"

namespace veskar {

namespace {

constexpr std::string_view kCheckReportNoSeal = "the check report carries no seal";

// The report's body and the seal it is bound to.
struct SealedCheckReport {
  // Borrows from the report bytes passed in, so they have to outlive this struct.
  std::string_view body;
  SealBinding binding;
};

Result<SealedCheckReport> unseal_check_report(std::span<const uint8_t> report) {
  const std::string_view text(reinterpret_cast<const char*>(report.data()), report.size());
  // Version 2 is tried first. A version-2 seal that is found but not valid is an error and does
  // not fall through to the version-1 path; only a report without one gets there.
  if (const std::optional<SealV2Outcome> v2 = verify_json_seal(report, seal_v2::kSubjectCheckReport)) {
    if (v2->verdict != SealVerdict::valid) {
      return fail("the check report's seal does not verify: " + v2->error.value_or(""));
    }
    const std::optional<SealTail> tail = parse_seal_v2_tail(report);
    if (!tail) return fail("the check report's seal has no tail");
    return SealedCheckReport{text.substr(0, tail->region_offset),
                             SealBinding{v2->key_id.value_or(""), v2->key_fingerprint.value_or(""), true}};
  }
  const std::optional<V1SealCheck> v1 = check_v1_seal(report);
  if (!v1) return fail(std::string(kCheckReportNoSeal));
  // Takes the last marker, because the body may contain the same text earlier. Cutting at the
  // first one would shorten the body.
  const size_t marker = text.rfind(seal_v2::kV1TailMarker);
  if (marker == std::string_view::npos) return fail(std::string(kCheckReportNoSeal));
  return SealedCheckReport{text.substr(0, marker), v1_seal_binding(*v1)};
}

// Both hashes must match, as a check report has one file as input and as inspected content.
bool check_report_describes_file(const DocumentV2& document, const std::string& digest) {
  return document.input_sha256 == digest && document.inspected_content_sha256 == digest;
}

}  // namespace

Result<ValidatedAuditV2> verify_check_report(std::span<const uint8_t> report, std::span<const uint8_t> file) {
  auto sealed = unseal_check_report(report);
  if (!sealed.ok()) return fail(sealed.take_error());
  const std::string_view checked(reinterpret_cast<const char*>(file.data()), file.size());
  auto validated = validate_audit_v2(sealed->body, sealed->binding, checked, ReleaseMode::Presented);
  if (!validated.ok()) return fail(validated.take_error());
  auto parsed = parse_audit_v2(sealed->body);
  if (!parsed.ok()) return fail("parse check report: " + parsed.error());
  if (!check_report_describes_file(parsed->document, sha256_hex(file))) {
    return fail("the check report describes a different file");
  }
  return validated;
}

}  // namespace veskar
