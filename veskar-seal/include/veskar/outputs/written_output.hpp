// A sealed output counts as published only once the bytes that landed on disk
// prove themselves: they are the bytes written, the seal is present, valid
// over the whole file and made with the expected key, and the embedded audit
// report is the expected one and verifies. These checks only read; the
// publish routine that wrote the file reports their refusal.
//
// Beside them: the guard that keeps a certificate or printed page from
// stating any verdict but the verified one, and the small conversions the
// staging of a delivery turns its failures into refusals with.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "veskar/base/engine_error.hpp"
#include "veskar/base/result.hpp"
#include "veskar/evidence/region_record.hpp"
#include "veskar/outputs/delivery_check.hpp"
#include "veskar/pdf/page_list.hpp"
#include "veskar/release/audit_v2_build.hpp"
#include "veskar/report/audit_v2.hpp"
#include "veskar/seal/detect.hpp"
#include "veskar/views/check_release_view.hpp"
#include "veskar/views/check_result_view.hpp"

namespace veskar {

// SealedOutputExpectation: what the publisher expects the written file to
// carry. |expected_key| is the seal's key as seal_binding reports it (the
// 96-hex key id of a version-2 seal, the version-1 key as its tail writes
// it), compared byte for byte; absent, the seal is not examined.
// |expected_report| is the exact "veskar-audit.json"; absent, the report is
// not examined.
struct SealedOutputExpectation {
  std::optional<std::string> expected_key;
  std::optional<std::string> expected_report;
};

// WrittenReportV2: what a version-2 report verified under a key says.
struct WrittenReportV2 {
  CheckResultView view;
  ReleaseCheckView release_check;  // its session record included
  Overall overall = Overall::Pass;
  bool unsafe = false;                     // overall unsafe
  bool review_required_or_unsafe = false;  // overall review_required or unsafe
};

// WrittenOutputCheck: the success of verify_written_output.
struct WrittenOutputCheck {
  std::string output_sha256;  // of the bytes read back
  bool key_proved = false;
  bool report_proved = false;
  std::optional<WrittenReportV2> report_v2;
};

// WrittenOutputErrorKind: the refusals, in their fixed order.
enum class WrittenOutputErrorKind : uint8_t {
  ReadBackDiffers,
  SealMissing,
  SealInvalid,
  KeyMismatch,
  ReportMissing,
  ReportAmbiguous,  // with detail
  ReportDiffers,
  ReportInvalid,  // with detail
  CannotVerify,
  NotFinished,
};

struct WrittenOutputError {
  WrittenOutputErrorKind kind = WrittenOutputErrorKind::ReadBackDiffers;
  std::string detail;  // ReportAmbiguous and ReportInvalid only
  bool operator==(const WrittenOutputError&) const = default;
};

// written_output_error_text returns the sentence of |error|, e.g. "the audit
// report in the written file does not verify: {detail}".
std::string written_output_error_text(const WrittenOutputError& error);

// verify_written_output proves |read_back| against |written| and
// |expectation|, in this order, stopping at the first refusal: the bytes are
// the same; a seal binding a report when only a key is expected; the seal's
// presence, soundness and key; then the report's presence, uniqueness,
// bytes and verification.
Result<WrittenOutputCheck, WrittenOutputError> verify_written_output(std::span<const uint8_t> read_back,
                                                                     std::span<const uint8_t> written,
                                                                     const SealedOutputExpectation& expectation);

// verify_written_report verifies |report| (the attachment's bytes) carried by
// |pdf| under |binding|: a version-1 report through the embedded-report
// verification (no version-2 part), a version-2 report through release-mode
// validation (CannotVerify for technical_fail). Any other failure is
// ReportInvalid with its sentence.
Result<std::optional<WrittenReportV2>, WrittenOutputError> verify_written_report(
    std::string_view report, std::span<const uint8_t> pdf, const std::optional<SealBinding>& binding);

inline constexpr const char* kPrintedVerdictRefusal =
    "refusing to issue: the result to print does not state the verified verdict";

// guard_printed_verdict refuses (kPrintedVerdictRefusal) unless the state and
// blocking flag about to be printed are exactly the verified ones.
Status guard_printed_verdict(bool verified_blocking, CheckState verified_state, bool printed_blocking,
                             CheckState printed_state);

// ---- Conversions of delivery staging ---------------------------------------------

// collect_report_entries pairs |regions| with |reason_codes| in order (the
// shorter list bounds the count): each pair makes one report entry with the
// region's time, page and box and the reason code's text.
std::vector<ReportEntryInput> collect_report_entries(std::span<const RegionRecord> regions,
                                                     std::span<const std::string> reason_codes);

// json_text_or_error passes serialised report text through; a serialiser
// failure becomes "refusing to publish: the audit report could not be built
// ({description}) — nothing was written".
Result<std::string, DeliveryError> json_text_or_error(Result<std::string> text);

// built_overall_or_error passes the overall read back from the built report
// through; a failure becomes the same refusal with "built overall: {}".
Result<Overall, DeliveryError> built_overall_or_error(Result<Overall> overall);

// engine_error_to_message passes a success through; an engine error becomes
// "refusing to publish: the audit report could not be embedded ({text}) —
// nothing was written".
template <class T>
Result<T, DeliveryError> engine_error_to_message(Result<T, EngineError> value) {
  if (!value.ok()) return fail(DeliveryError{DeliveryErrorKind::Embed, engine_error_text(value.error())});
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(value).value();
  }
}

// pdf_probe_text returns "Encrypted", "Unreadable" or "Readable { page_count:
// N }", as the staging quotes a probe in "the candidate did not reload as a
// readable PDF ({})".
std::string pdf_probe_text(const PdfProbe& probe);

}  // namespace veskar
