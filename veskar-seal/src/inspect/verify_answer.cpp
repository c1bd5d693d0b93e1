/*
 * Judges the report attached to a PDF together with the PDF's seal, and writes the outcome as JSON
 * with a fixed key order. verify_pdf_audit finds the seal first, because its kind decides whether
 * the report is read at all, then verifies the report, adds the seal's status and last applies the
 * rule for a missing seal. The JSON functions only translate the result and judge nothing. A
 * reader of the answer has to tell two kinds of absence apart: some keys are present with null,
 * others are left out.
 */
#include "veskar/inspect/verify_answer.hpp"

#include <algorithm>
#include <span>
#include <utility>
#include <variant>

#include "veskar/detect/text_string.hpp"
#include "veskar/evidence/attach.hpp"
#include "veskar/seal/constants.hpp"
#include "veskar/seal/mod.hpp"
#include "veskar/views/check_result_view.hpp"
#include "veskar/views/verify_views.hpp"

namespace veskar {
namespace {

std::string answer_check_status(CheckStatus status) { return std::string(enum_name(kCheckStatusNames, status)); }

std::string answer_overall(Overall overall) { return std::string(enum_name(kOverallNames, overall)); }

// An empty list is written as an empty array, so the key keeps its type for the reader.
OrderedJson answer_text_list(const std::vector<std::string>& items) {
  OrderedJson list = OrderedJson::array();
  for (const std::string& item : items) list.push_back(item);
  return list;
}

OrderedJson answer_seal_legs(const std::vector<LegOutcome>& legs) {
  OrderedJson list = OrderedJson::array();
  for (const LegOutcome& leg : legs) {
    OrderedJson item = OrderedJson::object();
    item["alg_id"] = leg.alg_id;
    item["result"] = leg_result_name(leg.result);
    list.push_back(std::move(item));
  }
  return list;
}

// The page and region index of an evidence item are left out when unknown, so a reader cannot
// mistake a missing page for page 0.
OrderedJson answer_check(const CheckView& check) {
  OrderedJson o = OrderedJson::object();
  o["id"] = check.id;
  o["version"] = check.version;
  o["class"] = enum_name(kCheckClassNames, check.check_class);
  o["status"] = answer_check_status(check.status);
  OrderedJson applicability = OrderedJson::object();
  applicability["state"] = enum_name(kApplicabilityStateNames, check.state);
  applicability["evidence_code"] = check.evidence_code;
  o["applicability"] = std::move(applicability);
  OrderedJson evidence = OrderedJson::array();
  for (const EvidenceView& item : check.evidence) {
    OrderedJson e = OrderedJson::object();
    e["code"] = item.code;
    if (item.page) e["page"] = *item.page;
    if (item.region_index) e["region_index"] = *item.region_index;
    evidence.push_back(std::move(e));
  }
  o["evidence"] = std::move(evidence);
  return o;
}

OrderedJson answer_decision(const OperatorDecisionView& decision) {
  OrderedJson o = OrderedJson::object();
  o["check_id"] = decision.check_id;
  o["check_version"] = decision.check_version;
  o["actor"] = enum_name(kDecisionChannelNames, decision.actor);
  o["decided_at"] = decision.decided_at;
  o["overridden_status"] = answer_check_status(decision.overridden_status);
  o["evidence_count"] = decision.evidence_count;
  return o;
}

// An unknown profile keeps the "recognised" key with null beside its hash. That differs from a
// report without a profile, where release_check_view_json leaves out the whole object.
OrderedJson answer_detection_profile(const DetectionProfileView& profile) {
  OrderedJson o = OrderedJson::object();
  o["content_sha256"] = json_or_null(profile.content_sha256);
  if (profile.recognised) {
    OrderedJson recognised = OrderedJson::object();
    recognised["id"] = std::string(profile.recognised->id);
    recognised["revision"] = profile.recognised->revision;
    recognised["name"] = std::string(profile.recognised->name);
    o["recognised"] = std::move(recognised);
  } else {
    o["recognised"] = nullptr;
  }
  return o;
}

// Operations keep their recorded order, and one without a time, such as sealing, has no "at" key.
// The profile hash in the finalisation is likewise written only when recorded.
OrderedJson answer_session_record(const SessionRecordView& record) {
  OrderedJson operations = OrderedJson::array();
  for (const SessionOperationView& operation : record.operations) {
    OrderedJson op = OrderedJson::object();
    op["op"] = operation.kind;
    if (operation.at) op["at"] = *operation.at;
    operations.push_back(std::move(op));
  }
  const Finalisation& f = record.finalisation;
  OrderedJson finalisation = OrderedJson::object();
  finalisation["region_emptiness"] = answer_check_status(f.region_emptiness);
  finalisation["removed_byte_survivor"] = answer_check_status(f.removed_byte_survivor);
  finalisation["removed_content"] = enum_name(kFoundStateNames, f.removed_content);
  if (f.detection_profile_sha256) finalisation["detection_profile_sha256"] = *f.detection_profile_sha256;
  OrderedJson o = OrderedJson::object();
  o["operations"] = std::move(operations);
  o["finalisation"] = std::move(finalisation);
  return o;
}

// The version token a seal this build cannot check is labelled with, or
// none for a seal it can check (or no seal).
std::optional<std::string> uncheckable_seal_label(const DetectedSeal& seal) {
  // A version-2 seal that is invalid but supported gets no label: it can be judged, so the normal
  // path reports its failure. An unsupported one gets a fixed label, and an unrecognised one is
  // labelled with the version it carries itself.
  if (const auto* v2 = std::get_if<V2Seal>(&seal)) {
    if (v2->outcome.verdict == SealVerdict::unsupported) return std::string(kUnsupportedSealV2Label);
    return std::nullopt;
  }
  if (const auto* unknown = std::get_if<UnrecognisedSeal>(&seal)) return unknown->version;
  return std::nullopt;
}

}  // namespace

// Marks a PDF that still carries a report but no longer a seal. It changes the verification in
// place and leaves it alone when a seal is found or when there is no report. Recognised version-2
// reports have their view replaced, while older reports get a changed warning line.
void apply_seal_removed_rule(AuditVerification& verification, const DetectedSeal& seal, std::string_view pdf) {
  if (!std::holds_alternative<NoSeal>(seal) || !verification.found_report) return;
  // The comparison with true covers an unset value as well as false, so a report whose seal was
  // not judged is treated like one whose seal failed.
  if (verification.audit_v2_recognized && verification.audit_v2_seal_valid != true) {
    verification.seal_removed = true;
    verification.audit_v2_view = unverifiable_report_view(pdf, UnverifiableReason::removed_seal);
    return;
  }
  // A schema made up only of white space counts as unnamed. Such a report, one with an unsupported
  // schema, or one whose own seal is valid is not called seal-removed.
  const bool named_schema = verification.report_schema && !trim_white_space(*verification.report_schema).empty();
  if (!named_schema || !verification.schema_supported || verification.seal_valid) return;
  verification.seal_removed = true;
  // The general line is overwritten where it stands, so the warnings keep their order and the
  // reader does not get two lines about the same seal. If the line is not there, nothing is added,
  // but seal_removed stays set.
  auto untrusted = std::find(verification.warnings.begin(), verification.warnings.end(), kUntrustedSealLine);
  if (untrusted != verification.warnings.end()) *untrusted = std::string(kSealRemovedLine);
}

// Returns an error only when verifying the attached report fails outright. A PDF without a report
// still gets an answer, with the seal's status applied to an otherwise default verification. The
// source is optional and is passed on to the report's verification.
Result<AuditVerification> verify_pdf_audit(std::string_view pdf, std::optional<std::string_view> source) {
  const DetectedSeal seal = detect_seal(seal_v2::as_bytes(pdf));
  const AttachmentRead report = read_attachment(pdf, kAuditAttachmentName);
  const auto* report_bytes = std::get_if<AttachmentBytes>(&report);

  if (std::optional<std::string> label = uncheckable_seal_label(seal)) {
    // Nothing the report says is read under a seal nobody here can judge.
    AuditVerification unchecked;
    // Whether a report exists is still recorded, but its fields keep their defaults. Returning
    // here also skips the removed-seal rule, which concerns PDFs without any seal.
    unchecked.found_report = report_bytes != nullptr;
    unchecked.unsupported_seal_version = std::move(label);
    return apply_seal_v2_status(std::move(unchecked), seal, report);
  }

  AuditVerification verification;
  if (report_bytes != nullptr) {
    // The binding ties this report's bytes to the seal that was found. It may be empty, and the
    // report is verified even then.
    const std::optional<SealBinding> binding = seal_binding(seal, seal_v2::as_bytes(report_bytes->data));
    auto verified = verify_embedded_report(report_bytes->data, pdf, source, binding);
    if (!verified.ok()) return fail(verified.take_error());
    verification = std::move(verified).value();
  }
  verification = apply_seal_v2_status(std::move(verification), seal, report);
  // Comes last because it reads the verified fields and may replace the view or a warning;
  // verifying the report after it would overwrite those changes.
  apply_seal_removed_rule(verification, seal, pdf);
  return verification;
}

// Checks and operator decisions are always written, as empty arrays if there are none. The
// decision channel, detection profile and session record appear only when the view has them.
OrderedJson release_check_view_json(const ReleaseCheckView& view) {
  OrderedJson o = OrderedJson::object();
  o["profile_version"] = view.profile_version;
  o["mode"] = enum_name(kReleaseModeNames, view.mode);
  o["overall"] = answer_overall(view.overall);
  OrderedJson checks = OrderedJson::array();
  for (const CheckView& check : view.checks) checks.push_back(answer_check(check));
  o["checks"] = std::move(checks);
  OrderedJson decisions = OrderedJson::array();
  for (const OperatorDecisionView& decision : view.operator_decisions) decisions.push_back(answer_decision(decision));
  o["operator_decisions"] = std::move(decisions);
  if (view.decision_channel) o["decision_channel"] = enum_name(kDecisionChannelNames, *view.decision_channel);
  if (view.detection_profile) o["detection_profile"] = answer_detection_profile(*view.detection_profile);
  if (view.session_record) o["session_record"] = answer_session_record(*view.session_record);
  return o;
}

// The order of the statements is the order of the keys in the answer, so moving a line changes the
// output bytes. Fields that go through json_or_null keep their key when there is no value, while
// those behind an if disappear. Changing one form into the other changes what readers of the
// answer receive.
OrderedJson audit_verification_json(const AuditVerification& v) {
  OrderedJson o = OrderedJson::object();
  o["found_report"] = v.found_report;
  o["report_schema"] = json_or_null(v.report_schema);
  o["schema_supported"] = v.schema_supported;
  o["seal_valid"] = v.seal_valid;
  o["seal_fingerprint"] = json_or_null(v.seal_fingerprint);
  o["all_passed"] = v.all_passed;
  o["metadata_scrubbed"] = v.metadata_scrubbed;
  o["metadata_preserved_by_request"] = v.metadata_preserved_by_request;
  o["decision_channel"] = json_or_null(v.decision_channel);
  o["region_count"] = v.region_count;
  o["page_count"] = v.page_count;
  o["warnings"] = answer_text_list(v.warnings);
  o["report_warnings"] = answer_text_list(v.report_warnings);
  // std::map orders its keys by unsigned bytes: the order the answer needs.
  OrderedJson reasons = OrderedJson::object();
  for (const auto& [reason, count] : v.summary_by_reason) reasons[reason] = count;
  o["summary_by_reason"] = std::move(reasons);
  o["created_at"] = v.created_at;
  o["source_filename"] = json_or_null(v.source_filename);
  o["output_filename"] = v.output_filename;
  o["input_sha256"] = v.input_sha256;
  o["output_sha256"] = v.output_sha256;
  o["signature_public_key"] = json_or_null(v.signature_public_key);
  o["veskar_version"] = v.veskar_version;
  o["engine_version"] = v.engine_version;
  o["input_matches_source"] = json_or_null(v.input_matches_source);
  o["unsupported_seal_version"] = json_or_null(v.unsupported_seal_version);
  o["legacy_unbound_verdict"] = v.legacy_unbound_verdict;
  o["audit_v2_recognized"] = v.audit_v2_recognized;
  o["audit_v2_validation_error"] = json_or_null(v.audit_v2_validation_error);
  // Each field from here on that sits behind an if is dropped when unset. An explicit false, as
  // for audit_v2_seal_valid or blocking, is still written, because the test asks whether there is
  // a value and not whether it is true.
  if (v.audit_v2_overall) o["audit_v2_overall"] = answer_overall(*v.audit_v2_overall);
  if (v.audit_v2_seal_valid) o["audit_v2_seal_valid"] = *v.audit_v2_seal_valid;
  if (v.user_verdict) o["user_verdict"] = check_state_name(*v.user_verdict);
  if (v.blocking) o["blocking"] = *v.blocking;
  if (v.audit_v2_release_check) o["audit_v2_release_check"] = release_check_view_json(*v.audit_v2_release_check);
  if (v.audit_v2_view) write_audit_v2_view_field(o, v.audit_v2_view);
  if (v.reliance_not_safe) o["reliance_not_safe"] = *v.reliance_not_safe;
  if (v.seal_version) o["seal_version"] = *v.seal_version;
  if (v.seal_verdict) o["seal_verdict"] = seal_verdict_name(*v.seal_verdict);
  if (v.seal_legs) o["seal_legs"] = answer_seal_legs(*v.seal_legs);
  if (v.policy_epoch) o["policy_epoch"] = *v.policy_epoch;
  // Written without a condition among the optional fields, so false states that the removed-seal
  // rule did not apply.
  o["seal_removed"] = v.seal_removed;
  if (v.seal_era_label) o["seal_era_label"] = *v.seal_era_label;
  return o;
}

// Uses the ordered writer so that the key order set above survives into the text.
std::string write_audit_verification(const AuditVerification& verification) {
  return write_json_compact_ordered(audit_verification_json(verification));
}

}  // namespace veskar
