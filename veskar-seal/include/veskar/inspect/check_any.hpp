// The Check of any PDF: a three-way verdict for a person about to send a
// file ("Safe to Send", "Needs Review", "Cannot Verify"). Nothing the file
// says about itself is taken on its word: it is inspected with the evidence
// gathering that verifies the program's own outputs, a presented-mode
// version-2 report is built from that evidence, sealed, verified again as a
// reader would, and the verdict is taken from the report as re-read. A file
// that carries the program's own verifying report only tells the inspection
// what the program itself put there, and the view names that report's key.
//
// Whatever could not be read ends in Cannot Verify with a reason; a file is
// never Safe to Send because a part of it went unread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "veskar/base/deadline.hpp"
#include "veskar/base/result.hpp"
#include "veskar/base/work_meter.hpp"
#include "veskar/evidence/output_evidence.hpp"
#include "veskar/pdf/object.hpp"
#include "veskar/report/audit_v2.hpp"
#include "veskar/seal/json_seal.hpp"
#include "veskar/seal/seal_v1.hpp"
#include "veskar/views/check_result_view.hpp"

namespace veskar {

// What a presented report records beside the context.
inline constexpr std::string_view kCheckEngineVersion = "0.1.0";
inline constexpr std::string_view kPresentedFileName = "presented.pdf";

// The Check's own sentences.
inline constexpr std::string_view kCheckIncompleteSummary =
    "Veskar could not complete every check, so it cannot say whether this file is safe to send.";
inline constexpr std::string_view kCheckEncryptedReason =
    "The file is password-protected (encrypted), so its contents could not be read. Open it in Edit with its "
    "password, save a copy without a password, and check that copy.";
inline constexpr std::string_view kCheckUnreadableReason = "The file could not be read as a PDF.";
inline constexpr std::string_view kCheckSignedReason =
    "The file carries a digital signature. This version of Veskar does not give a result for a signed file.";
inline constexpr std::string_view kCheckDisagreedReason =
    "Veskar's own inspections of this file disagreed, so no result is given.";
inline constexpr std::string_view kCheckTextBoundReason =
    "Veskar did not read the text{on_pages}: there is more of it than Veskar reads on one page (more than 200000 "
    "text operators or 4000000 bytes), so it was not checked.";
inline constexpr std::string_view kCheckOwnResultUnverified = "Veskar could not verify its own result for this file.";
// kCheckTooMuchToLoadReason: the start of the reason of a file the object
// model would not load because it holds more than it reads; what it held
// too much of follows, then a full stop.
inline constexpr std::string_view kCheckTooMuchToLoadReason = "Veskar did not check this file: ";
inline constexpr std::string_view kCheckTimeReason =
    "Veskar stopped checking this file after 10 minutes, its safety bound for one check (far longer than any "
    "document it reads needs), so the file was not fully checked.";

inline constexpr std::string_view kCheckSharedContentReason =
    "The file draws the same content on many pages, more often than Veskar reads in one file, so it was not "
    "checked.";

// kCheckTimeLimit: a safety bound on the time one check may take. What a
// check reads is bounded by its work meter (work_meter.hpp), sized by the
// file, so that its verdict never depends on how busy the machine is; this
// bound lies far above what any real document needs (a manual of six
// hundred pages takes well under a minute), and only ends a check that some
// reading the meter does not count keeps going. Past it every reading stops
// and the check gives no result, saying so.
inline constexpr std::chrono::seconds kCheckTimeLimit{600};
inline constexpr std::string_view kRecheckStopped = "the check stopped before it finished";

// The five progress steps (0 to 4): before opening the file, before each of
// the inspection's three stages, before building the result.
inline constexpr uint8_t kCheckStepOpen = 0;
inline constexpr uint8_t kCheckStepBuild = 4;

// CheckContext: what describes one check. |build_sha| is the build's commit
// (40 lowercase hexadecimal characters), which only the program knows.
// |signer| (absent for an interactive check) seals the report with the
// install's keys; otherwise the one-time |check_key| seals it (version 1).
struct CheckContext {
  std::string veskar_version;
  std::string platform = std::string(kReportPlatform);
  std::string checked_at;
  std::optional<std::string> file_name;
  Ed25519SigningKey check_key;
  std::string build_sha;
  const JsonSealer* signer = nullptr;
  // The time the check may take, read by |clock| (the steady clock when
  // empty).
  std::chrono::steady_clock::duration time_limit = kCheckTimeLimit;
  DeadlineClock clock;
  // The work the check may do (see work_meter.hpp); by the file's size when
  // absent.
  std::optional<uint64_t> work_units;
  // How pages are drawn to confirm that their text shows (see
  // veskar/evidence/drawn_text.hpp).
  QpdfConfig renderer = renderer_config();
};

// check_work_reason returns the reason of a check whose work meter was
// spent, naming what the file held too much of.
std::string check_work_reason(const WorkMeter& meter);

// check_load_reason returns the reason of a check whose file the object
// model did not load with |error|: what the file held too much of when a
// bound of the reading refused it, else kCheckUnreadableReason.
std::string check_load_reason(const PdfError& error);

// PdfCheckOutcome: the result of one check. |sealed_report_bytes| is present
// only when the report was built, sealed and verified; |overall| only when a
// report was verified.
struct PdfCheckOutcome {
  CheckResultView view;
  std::optional<std::vector<uint8_t>> sealed_report_bytes;
  bool blocking = false;
  CheckState state = CheckState::CannotVerify;
  std::optional<Overall> overall;
};

// CheckCancelled: the progress callback answered stop.
struct CheckCancelled {
  bool operator==(const CheckCancelled&) const = default;
};
using CheckAnswer = std::variant<PdfCheckOutcome, CheckCancelled>;

// CheckStepProgress: called with the step index (0 to 4) before the step;
// true to go on, false to stop.
using CheckStepProgress = std::function<bool(uint8_t step)>;

// check_any_pdf checks |bytes|. Only a report that cannot be written is an
// error ("serialize report: {}"); every file, however broken, gets a view.
Result<CheckAnswer> check_any_pdf(std::span<const uint8_t> bytes, const CheckContext& context,
                                  const CheckStepProgress& progress);

// recheck_pdf is check_any_pdf without progress; a stop cannot happen, and
// would answer kRecheckStopped.
Result<PdfCheckOutcome> recheck_pdf(std::span<const uint8_t> bytes, const CheckContext& context);

// own_report_expectation: what the file's own report declares (its regions
// and its recognised-text layer) as the inspection's input, read from its
// "veskar-audit.json" as strictly as Verify reads it; none, silently, unless
// the report reads and declares a layer in form. The Check asks only when
// that report verifies against the file's seal.
std::optional<RegionEvidence> own_report_expectation(std::string_view pdf);

// presented_file_name: |name| when present and not empty, else
// "presented.pdf".
std::string presented_file_name(const std::optional<std::string>& name);

// sensitive_text_note: the information note on sensitive-looking values in
// page text, |pages| holding the 0-based page of each value; none without
// values.
std::optional<ResultNote> sensitive_text_note(std::span<const uint64_t> pages);

}  // namespace veskar
