#include "veskar/inspect/check_report.hpp"

#include <optional>
#include <string>
#include <string_view>

#include "veskar/base/digest.hpp"
#include "veskar/base/json.hpp"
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
  std::string_view body;
  SealBinding binding;
};

Result<SealedCheckReport> unseal_check_report(std::span<const uint8_t> report) {
  const std::string_view text(reinterpret_cast<const char*>(report.data()), report.size());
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
  const size_t marker = text.rfind(seal_v2::kV1TailMarker);
  if (marker == std::string_view::npos) return fail(std::string(kCheckReportNoSeal));
  return SealedCheckReport{text.substr(0, marker), v1_seal_binding(*v1)};
}

bool check_report_describes_file(const Json& document, const std::string& digest) {
  for (const char* key : {"input_sha256", "inspected_content_sha256"}) {
    const auto it = document.is_object() ? document.find(key) : document.end();
    if (it == document.end() || !it->is_string() || it->get_ref<const std::string&>() != digest) return false;
  }
  return true;
}

}  // namespace

Result<ValidatedAuditV2> verify_check_report(std::span<const uint8_t> report, std::span<const uint8_t> file) {
  auto sealed = unseal_check_report(report);
  if (!sealed.ok()) return fail(sealed.take_error());
  const std::string_view checked(reinterpret_cast<const char*>(file.data()), file.size());
  auto validated = validate_audit_v2(sealed->body, sealed->binding, checked, ReleaseMode::Presented);
  if (!validated.ok()) return fail(validated.take_error());
  auto tree = parse_json(sealed->body);
  if (!tree.ok()) return fail("parse check report: " + json_error_text(tree.error()));
  const Json* document = tree->is_object() && tree->contains("document") ? &tree->at("document") : nullptr;
  if (document == nullptr || !check_report_describes_file(*document, sha256_hex(file))) {
    return fail("the check report describes a different file");
  }
  return validated;
}

}  // namespace veskar
