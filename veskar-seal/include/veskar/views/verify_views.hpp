// The cards Verify shows of a sealed file: the same result card as the
// Check, but built from what the sealed report records rather than from a
// fresh inspection. A report that cannot be trusted gets a card saying only
// why; a report that validated gets its own card with the verify headline.
// Every card ends its not-checked list with the note that Verify re-runs
// nothing.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "veskar/views/check_release_view.hpp"
#include "veskar/views/check_result_view.hpp"
#include "veskar/views/check_validate.hpp"

namespace veskar {

inline constexpr std::string_view kVerifyNote =
    "Verify does not re-run the checks. It confirms the file is unchanged since it was sealed and shows what the "
    "sealed report records.";

inline constexpr std::string_view kUnverifiableReportSummary =
    "Veskar could not verify the report sealed into this file, so it cannot say whether this file is safe to send.";

// UnverifiableReason: why a sealed report cannot be shown.
enum class UnverifiableReason : uint8_t { invalid_seal = 0, removed_seal = 1, unverifiable_report = 2 };

// unverifiable_reason_sentence returns the one sentence a card gives for
// |reason|.
std::string_view unverifiable_reason_sentence(UnverifiableReason reason);

// unverifiable_report_view returns the card of a sealed file whose report
// cannot be trusted: cannot_verify, not blocking, the file's digest and
// size, the reason as its one reason and the Verify note as its one
// not-checked note.
CheckResultView unverifiable_report_view(std::string_view pdf, UnverifiableReason reason);

// sealed_report_view returns the card of |report| (the embedded report's
// bytes) sealed into |pdf|, whose validation gave |validated|: the card the
// report itself yields, with the verify headline for its state, without the
// lines of checks that did not apply and without the two fixed limitations
// in "notChecked", which ends with the Verify note.
CheckResultView sealed_report_view(std::string_view report, std::string_view pdf, const ValidatedAuditV2& validated);

// release_check_view returns the release checks of a validated report, as
// validation built them: nothing is recomputed.
inline ReleaseCheckView release_check_view(const ValidatedAuditV2& validated) { return validated.release_check; }

}  // namespace veskar
