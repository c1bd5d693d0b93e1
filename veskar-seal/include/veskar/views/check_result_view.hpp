// The result view: the one record every verdict shown to a person takes (the
// Check of any PDF, Verify, the verify answer, the delivery summary), and the
// machinery that turns the release checks of a version-2 report into it:
// findings read from the checks, the summary sentence, the decided-by lines,
// the words of every check and evidence code, and the page phrases.
//
// Nothing here reads files or fails: the checks come as the typed records the
// strict report reader (parse_audit_v2) gives, so a report it refuses never
// reaches them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "veskar/base/json.hpp"
#include "veskar/release/audit_v2_engine_warnings.hpp"
#include "veskar/release/classify.hpp"
#include "veskar/report/audit_v2.hpp"

namespace veskar {

// CheckState: the three-way verdict, shown as "Safe to Send", "Needs Review"
// or "Cannot Verify".
enum class CheckState { SafeToSend, NeedsReview, CannotVerify };
inline constexpr std::array<std::string_view, 3> kCheckStateNames = {"safe_to_send", "needs_review", "cannot_verify"};

// ResultNote: one line of a list. |pages| are counted from 1; |regions| are
// region indices as the report numbers them. An absent list equals only an
// absent list.
struct ResultNote {
  std::string text;
  std::optional<std::vector<uint64_t>> pages;
  std::optional<std::vector<uint64_t>> regions;
  bool operator==(const ResultNote&) const = default;
};

// FileFacts: what the view says about the file itself. |checked_at| is RFC
// 3339 text or empty, |version| the program version recorded for the report
// or empty, |sha256| 64 lowercase hexadecimal characters.
struct FileFacts {
  std::string checked_at;
  std::string version;
  std::string sha256;
  uint64_t size_bytes = 0;
  bool operator==(const FileFacts&) const = default;
};

// CheckResultView: its members in the order of its JSON keys.
struct CheckResultView {
  CheckState state = CheckState::CannotVerify;
  bool blocking = false;
  std::string summary;
  uint64_t pages_total = 0;
  uint64_t pages_read = 0;
  std::vector<ResultNote> checked;
  std::vector<ResultNote> not_checked;
  std::vector<ResultNote> problems;
  std::vector<ResultNote> review;
  std::vector<ResultNote> information;
  std::vector<ResultNote> decisions;
  std::vector<ResultNote> reasons;
  std::string checked_at;
  std::string veskar_version;
  std::string sha256;
  bool can_write = false;
  uint64_t size_bytes = 0;
  std::optional<std::string> producer;
  std::optional<DecisionChannel> decision_channel;
  std::vector<ResultNote> decided_by;
  std::vector<ResultNote> detection_profile;
  std::vector<ResultNote> ocr_layer;
  bool operator==(const CheckResultView&) const = default;
};

// ReportFindings: what collect_report_findings reads from a report's checks.
// |unread_pages| counts the distinct pages whose content was unreadable.
struct ReportFindings {
  std::vector<ResultNote> checked;
  std::vector<ResultNote> reasons;
  std::vector<ResultNote> problems;
  std::vector<ResultNote> review;
  std::vector<ResultNote> information;
  std::vector<ResultNote> decisions;
  std::vector<ResultNote> not_applicable;
  std::vector<ResultNote> unsearched;
  uint64_t unread_pages = 0;
  uint64_t total_checks = 0;
  uint64_t not_applicable_checks = 0;
  uint64_t unsafe_checks = 0;
  uint64_t incomplete_checks = 0;
  bool operator==(const ReportFindings&) const = default;
};

// EvidenceKind: where an evidence code's sentence goes; no_sentence codes
// say nothing on their own.
enum class EvidenceKind { Problem, Review, Information, CouldNotCheck, NoSentence };

// CheckPresentation: a release check's title and, for checks that may not
// apply, the line saying so (empty when it has none).
struct CheckPresentation {
  std::string_view id;
  std::string_view title;
  std::string_view absent_line;
};

// CheckedGroup: checks shown as one line when they all passed, or as one
// line when none applied. |ids| holds |id_count| ids.
struct CheckedGroup {
  std::array<std::string_view, 3> ids;
  size_t id_count = 0;
  std::string_view passed_line;
  std::string_view absent_line;
  std::span<const std::string_view> check_ids() const { return {ids.data(), id_count}; }
};

// EvidencePresentation: an evidence code, its kind and its sentence template
// (empty for no_sentence). Placeholders: "{on_pages}", "{count}",
// "{from_pages}", "{found_at}".
struct EvidencePresentation {
  std::string_view code;
  EvidenceKind kind = EvidenceKind::NoSentence;
  std::string_view sentence;
};

inline constexpr size_t kCheckedGroupCount = 11;
inline constexpr size_t kEvidencePresentationCount = 111;

// The title of a check id outside the registry.
inline constexpr std::string_view kUnknownCheckTitle = "A check";
// The code an evidence code nobody can present is shown as.
inline constexpr std::string_view kUnrecognizedEvidenceCode = "unrecognized_evidence_code";

// The two limitations every view states, in this order.
inline constexpr std::array<std::string_view, 2> kLimitationNotes = {
    "Text inside images is not read: this check does no OCR.",
    "Pictures under a box (a box drawn over a scanned image) are not checked."};

// The presentation tables: fifteen checks in registry order, the eleven
// checked groups in display order, the 66 evidence codes.
const std::array<CheckPresentation, 15>& check_presentation_table();
const std::array<CheckedGroup, kCheckedGroupCount>& checked_group_table();
const std::array<EvidencePresentation, kEvidencePresentationCount>& evidence_presentation_table();

// find_check_presentation and find_evidence_presentation: exact-match
// lookups; nullptr when the id or code is not in the table.
const CheckPresentation* find_check_presentation(std::string_view check_id);
const EvidencePresentation* find_evidence_presentation(std::string_view code);

// presentable_evidence_code returns |code| when a view can present it (a
// code of the evidence table, a truncation marker or one of the engine
// warning code names), else "unrecognized_evidence_code": a report from
// anyone must not put its own words in front of a person.
std::string_view presentable_evidence_code(std::string_view code);

// check_state_name returns "safe_to_send", "needs_review" or "cannot_verify".
std::string_view check_state_name(CheckState state);

// ViewVerdict: the state and blocking flag of a report's overall verdict.
struct ViewVerdict {
  CheckState state = CheckState::CannotVerify;
  bool blocking = false;
  bool operator==(const ViewVerdict&) const = default;
};
ViewVerdict view_verdict_of(Overall overall);

// new_check_result_view: the file facts, state, blocking flag and summary;
// "notChecked" holds the two limitation notes, every other list is empty,
// page counts 0, canWrite false, no producer and no decision channel.
CheckResultView new_check_result_view(const FileFacts& facts, CheckState state, bool blocking, std::string summary);

// collect_report_findings reads |checks|, the release checks of a report of
// |page_count| pages, in the report's order.
ReportFindings collect_report_findings(std::span<const Check> checks, uint64_t page_count);

// build_result_view: the summary sentence for |state| and the counts of
// |findings|, and the lists.
CheckResultView build_result_view(const FileFacts& facts, CheckState state, bool blocking, uint64_t page_count,
                                  uint64_t pages_read, const ReportFindings& findings);

// apply_decided_by sets the view's decision channel and its "decidedBy" lines
// (none for channel "none"; an absent channel says it was not recorded).
void apply_decided_by(CheckResultView& view, std::optional<DecisionChannel> channel);

// fill_placeholder replaces every occurrence of |placeholder| in |text| by
// |value| (the value itself is not searched again).
std::string fill_placeholder(std::string_view text, std::string_view placeholder, std::string_view value);

// describe_page_list: none for no pages, "page 3", "pages 2, 3 and 5" (two to
// ten, in the given order), "11 pages" (more than ten). Pages count from 1.
std::optional<std::string> describe_page_list(std::span<const uint64_t> pages);

// note_with_pages fills "{on_pages}" with " on " and the page list (nothing
// without pages); the note carries |pages| and no regions.
ResultNote note_with_pages(std::string_view text, const std::optional<std::vector<uint64_t>>& pages);

// describe_page_runs: "page 3", "pages 1–3, 5" ("Page", "Pages" when
// |capitalised|) for page indices counted from 0, in ascending order, each
// page once.
std::string describe_page_runs(std::span<const uint64_t> indices, bool capitalised);

// find_check_by_id returns the ids of |ids| that occur as the id of some
// check of |checks|, in the order of |ids|.
std::vector<std::string_view> find_check_by_id(std::span<const std::string_view> ids, std::span<const Check> checks);

// append_result_notes moves |more| onto the end of |notes|.
void append_result_notes(std::vector<ResultNote>& notes, std::vector<ResultNote>&& more);

// check_result_view_json: the view as its JSON object, members in table
// order; write_check_result_view writes it compact.
OrderedJson check_result_view_json(const CheckResultView& view);
std::string write_check_result_view(const CheckResultView& view);

// write_audit_v2_view_field puts the member "audit_v2_view" into |object|:
// the view's JSON object, or null without a view. The delivery summary and
// the verification answer write the member through it.
void write_audit_v2_view_field(OrderedJson& object, const std::optional<CheckResultView>& view);

}  // namespace veskar
