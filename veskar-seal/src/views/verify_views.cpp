/*
 * Turns the outcome of verifying a sealed file into a CheckResultView. A file that cannot be
 * verified gets a view made from its own bytes and one fixed reason; a verified report goes
 * through check_view_from_report and then has its headline and its list of unchecked things
 * rewritten. Both paths end with the same verify note under not_checked.
 */
#include "veskar/views/verify_views.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "veskar/base/digest.hpp"
#include "veskar/views/report_view.hpp"

namespace veskar {
namespace {

// Indexed by the numeric value of UnverifiableReason, so the order here must follow the
// enumerators, and a new enumerator needs a sentence of its own.
constexpr std::array<std::string_view, 3> kUnverifiableReasonSentences = {
    "The file's seal does not verify: the file was changed after it was sealed, or its report was sealed with a "
    "different key.",
    "The file's seal was removed: it carries a sealed Veskar report but no seal, so it was re-saved or changed "
    "after it was sealed.",
    "The report sealed into this file is not one this version of Veskar can verify, or it does not match the file.",
};

std::string_view verify_views_headline(CheckState state, bool blocking) {
  switch (state) {
    case CheckState::SafeToSend:
      return "The sealed report records that every check that applies to this file passed, and the file is "
             "unchanged since it was sealed. What was and was not checked is listed below.";
    case CheckState::NeedsReview:
      return blocking ? "The sealed report records information in this file that a recipient could recover."
                      : "The sealed report records things in this file that need a person to look at them before it "
                        "is sent.";
    case CheckState::CannotVerify:
      // Leaves the switch so that the cautious sentence below also answers a state that matches no
      // case.
      break;
  }
  return "The sealed report records that Veskar could not complete every check, so it cannot say whether this file "
         "is safe to send.";
}

bool verify_views_is_limitation(const ResultNote& note) {
  // A note tied to pages or regions stays, even when its text equals a fixed limitation.
  if (note.pages || note.regions) return false;
  return std::find(kLimitationNotes.begin(), kLimitationNotes.end(), note.text) != kLimitationNotes.end();
}

ResultNote verify_note() { return ResultNote{.text = std::string(kVerifyNote)}; }

}  // namespace

std::string_view unverifiable_reason_sentence(UnverifiableReason reason) {
  return kUnverifiableReasonSentences[static_cast<size_t>(reason)];
}

CheckResultView unverifiable_report_view(std::string_view pdf, UnverifiableReason reason) {
  const FileFacts facts{.checked_at = {}, .version = {}, .sha256 = sha256_hex(pdf), .size_bytes = pdf.size()};
  CheckResultView view =
      new_check_result_view(facts, CheckState::CannotVerify, false, std::string(kUnverifiableReportSummary));
  view.reasons = {ResultNote{.text = std::string(unverifiable_reason_sentence(reason))}};
  view.not_checked = {verify_note()};
  return view;
}

CheckResultView sealed_report_view(std::string_view report, std::string_view pdf, const ValidatedAuditV2& validated) {
  ReportView built = check_view_from_report(report, pdf, validated);
  CheckResultView& view = built.view;
  // A check that did not apply is not something Verify left unchecked.
  std::erase_if(view.not_checked, [&](const ResultNote& note) {
    return std::find(built.not_applicable.begin(), built.not_applicable.end(), note) != built.not_applicable.end();
  });
  view.summary = std::string(verify_views_headline(view.state, view.blocking));
  // The fixed limitations describe a fresh inspection, which Verify does not run.
  std::erase_if(view.not_checked, verify_views_is_limitation);
  // Added after both filters, so neither can drop it and it stands last.
  view.not_checked.push_back(verify_note());
  // view is a reference into built, so without the move the return would copy it.
  return std::move(view);
}

}  // namespace veskar
