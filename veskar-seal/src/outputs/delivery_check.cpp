/*
 * Checks a sealed PDF before delivery by validating its audit report against the sealed bytes and
 * comparing the resulting overall with the one the caller built. The bytes go through detect_seal
 * and seal_binding, the binding goes with the report into validate_audit_v2, and only a validated,
 * agreeing report is turned into a view. A failure leaves as a DeliveryError, whose kind picks the
 * refusal sentence shown to the user.
 */
#include "veskar/outputs/delivery_check.hpp"

#include <array>
#include <optional>

#include "veskar/seal/constants.hpp"
#include "veskar/seal/detect.hpp"
#include "veskar/views/report_view.hpp"

namespace veskar {

namespace {

// Indexed by the numeric value of Overall, so the entries must stay in enumerator order and a new
// enumerator needs its name here.
constexpr std::array<std::string_view, 5> kOverallDisplayNames = {"Pass", "PassWithOperatorDecisions", "ReviewRequired",
                                                                  "Unsafe", "TechnicalFail"};

// Begins with the parenthesis that closes the one opened before the error text.
constexpr std::string_view kDeliveryNothingWritten = ") — nothing was written";

}  // namespace

std::string_view overall_display_name(Overall overall) { return kOverallDisplayNames[static_cast<size_t>(overall)]; }

std::string delivery_error_text(const DeliveryError& error) {
  const auto sentence = [&](std::string_view what) {
    return "refusing to publish: " + std::string(what) + " (" + error.text + std::string(kDeliveryNothingWritten);
  };
  switch (error.kind) {
    case DeliveryErrorKind::Inspect:
      return sentence("the output could not be inspected");
    case DeliveryErrorKind::Report:
      return sentence("the audit report could not be built");
    case DeliveryErrorKind::Seal:
      return sentence("the output could not be sealed");
    case DeliveryErrorKind::Embed:
      return sentence("the audit report could not be embedded");
    case DeliveryErrorKind::SelfVerify:
      return sentence("Veskar could not verify its own result for this output");
    // Leaves the switch for the fixed text below, which does not use error.text.
    case DeliveryErrorKind::CannotVerify:
      break;
  }
  return "refusing to publish: Veskar could not complete every check, so it cannot say whether this file is safe "
         "to send. Nothing was written.";
}

Result<DeliveryVerification, DeliveryError> verify_sealed_delivery(std::string_view report,
                                                                   std::span<const uint8_t> sealed_pdf, Overall built) {
  const std::string_view pdf(reinterpret_cast<const char*>(sealed_pdf.data()), sealed_pdf.size());
  std::optional<SealBinding> binding;
  {
    // The detected seal is needed only for the binding.
    const DetectedSeal seal = detect_seal(sealed_pdf);
    binding = seal_binding(seal, seal_v2::as_bytes(report));
  }
  auto validated = validate_audit_v2(report, binding, pdf, ReleaseMode::Release);
  if (!validated.ok()) return fail(DeliveryError{DeliveryErrorKind::SelfVerify, validated.error()});
  const Overall verified = validated->overall;
  // A report that validates is still refused when its overall is not the built one: built Pass
  // against verified ReviewRequired gives SelfVerify with both names in the text.
  if (verified != built) {
    return fail(DeliveryError{DeliveryErrorKind::SelfVerify,
                              "the verified overall (" + std::string(overall_display_name(verified)) +
                                  ") differs from the built one (" + std::string(overall_display_name(built)) + ")"});
  }
  // Tested after the comparison, so CannotVerify comes out only when both sides agree on
  // TechnicalFail; a disagreement has already left as SelfVerify.
  if (verified == Overall::TechnicalFail) return fail(DeliveryError{DeliveryErrorKind::CannotVerify, {}});

  // Built from the whole validated result, so this must come before release_check is moved out of
  // it.
  ReportView seen = check_view_from_report(report, pdf, *validated);
  const ViewVerdict verdict = view_verdict_of(verified);
  DeliveryVerification out;
  out.release_check = std::move(validated->release_check);
  out.view = std::move(seen.view);
  out.overall = verified;
  out.blocking = verdict.blocking;
  out.state = verdict.state;
  return out;
}

}  // namespace veskar
