// A sealed delivery is staged only on what its sealed bytes prove when read
// back the way any reader reads them: the seal found in the file, the report
// bound to it and validated in release mode, and the verified verdict equal
// to the one the report was built with. The refusals of delivery staging are
// defined here too, with the one rendering of a seal-minting failure.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "veskar/base/result.hpp"
#include "veskar/report/audit_v2.hpp"
#include "veskar/seal/mint.hpp"
#include "veskar/views/check_result_view.hpp"
#include "veskar/views/check_validate.hpp"

namespace veskar {

// DeliveryErrorKind: why a delivery was not staged. Every kind but
// CannotVerify carries the cause's text.
enum class DeliveryErrorKind : uint8_t { Inspect, Report, Seal, Embed, SelfVerify, CannotVerify };

struct DeliveryError {
  DeliveryErrorKind kind = DeliveryErrorKind::Inspect;
  std::string text;
  friend bool operator==(const DeliveryError&, const DeliveryError&) = default;
};

// delivery_error_text returns the one sentence of |error|, e.g. "refusing to
// publish: the output could not be sealed ({}) — nothing was written".
std::string delivery_error_text(const DeliveryError& error);

// overall_display_name returns "Pass", "PassWithOperatorDecisions",
// "ReviewRequired", "Unsafe" or "TechnicalFail".
std::string_view overall_display_name(Overall overall);

// DeliveryVerification: what the sealed delivery verified as. |state| is
// never cannot_verify: a technical_fail verdict is refused instead.
struct DeliveryVerification {
  ReleaseCheckView release_check;
  CheckResultView view;
  Overall overall = Overall::TechnicalFail;
  bool blocking = false;
  CheckState state = CheckState::CannotVerify;
};

// Sealed: the report record of a sealed delivery, from which its HTML page
// is rendered. The view, state and blocking flag are the self-verification's
// until the delivery is written, then those of the file as written; the
// state and flag always state the same verdict as the view.
struct Sealed {
  CheckResultView view;
  CheckState verified_state = CheckState::CannotVerify;
  bool verified_blocking = false;
  std::string generated;  // the run's timestamp, or "unknown"
  std::string output_file;
  std::optional<std::string> source_file;
  std::string input_sha256;
  std::string inspected_content_sha256;  // before the report and the seal
  std::string signing_key;               // the seal key id, 96 hex digits
  std::string key_fingerprint;
  std::string application_version;
  std::string engine_version;
  std::string platform;
  std::optional<std::string> build;  // the source revision's first 8 hex digits
  std::optional<std::string> qpdf_version;
  uint64_t region_count = 0;
  bool one_time_key = false;
  friend bool operator==(const Sealed&, const Sealed&) = default;
};

// verify_sealed_delivery reads |sealed_pdf| back as a reader would and
// requires its seal to bind |report| (the embedded report's exact bytes),
// the report to validate in release mode against the file, and the verified
// verdict to equal |built|. Refusals: SelfVerify with the validation's
// sentence or the verdict mismatch, CannotVerify for technical_fail.
Result<DeliveryVerification, DeliveryError> verify_sealed_delivery(std::string_view report,
                                                                   std::span<const uint8_t> sealed_pdf, Overall built);

// mint_error_to_delivery_error passes a minted value through unchanged, and
// turns a minting failure into the Seal refusal carrying its display
// (mint_error_text).
template <class T>
Result<T, DeliveryError> mint_error_to_delivery_error(MintResult<T> minted) {
  if (!minted.ok()) return fail(DeliveryError{DeliveryErrorKind::Seal, mint_error_text(minted.error())});
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(minted).value();
  }
}

}  // namespace veskar
