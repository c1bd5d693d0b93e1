/*
 * Checks a PDF under limits on time and work, writes a sealed report on it, and takes the verdict
 * from reading that report back. check_any_pdf loads the file once, gathers evidence, builds and
 * seals the report, then verifies the sealed bytes against the same file before it gives out a
 * state. Trouble with the file ends in a Cannot Verify view with a reason, not in an error. A
 * report already attached to the file may shape what the inspection expects and add a note, but it
 * does not set the verdict.
 */
#include "veskar/inspect/check_any.hpp"

#include <algorithm>
#include <cctype>
#include <exception>
#include <set>

#include "veskar/base/digest.hpp"
#include "veskar/content/model.hpp"
#include "veskar/detect/page_detect.hpp"
#include "veskar/evidence/attach.hpp"
#include "veskar/evidence/output_evidence.hpp"
#include "veskar/inspect/check_report.hpp"
#include "veskar/outputs/embedded_report.hpp"
#include "veskar/outputs/own_evidence.hpp"
#include "veskar/pdf/document.hpp"
#include "veskar/pdf/page_list.hpp"
#include "veskar/release/audit_v2_build.hpp"
#include "veskar/release/check.hpp"
#include "veskar/report/audit_v2.hpp"
#include "veskar/report/report_read.hpp"
#include "veskar/seal/constants.hpp"
#include "veskar/seal/detect.hpp"
#include "veskar/seal/mod.hpp"

namespace veskar {
namespace {

constexpr std::string_view kCheckAuditAttachment = "veskar-audit.json";
// The reason sentences are fixed text that quotes these limits, so changing a limit without
// rewording its sentence stops the build instead of misinforming the reader.
static_assert(kMaxPageTextOperators == 200'000 && kMaxPageTextBytes == 4'000'000,
              "kCheckTextBoundReason names the page text bounds");
static_assert(kCheckTimeLimit == std::chrono::minutes(10), "kCheckTimeReason names the Check's time limit");

// The result borrows the caller's memory and is usable only as long as those bytes live.
std::string_view check_any_text(std::span<const uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The answer for a file the Check gives no result for.
PdfCheckOutcome check_any_no_result(const FileFacts& facts, std::string_view reason, uint64_t page_total) {
  // Only the view is filled in. No sealed report bytes are set, so a caller has no report to hand
  // on for such a file.
  PdfCheckOutcome out;
  out.view = new_check_result_view(facts, CheckState::CannotVerify, false, std::string(kCheckIncompleteSummary));
  out.view.pages_total = page_total;
  out.view.reasons = {ResultNote{.text = std::string(reason)}};
  return out;
}

// The verdict a file's own report records, as the own-report note words it;
// none for a version-2 report without a user verdict.
std::optional<std::string_view> check_any_recorded_verdict(const AuditVerification& verification) {
  if (!verification.audit_v2_recognized) {
    return verification.all_passed ? std::string_view("all redactions verified")
                                   : std::string_view("not every redaction verified");
  }
  if (!verification.user_verdict) return std::nullopt;
  switch (*verification.user_verdict) {
    case CheckState::SafeToSend:
      return std::string_view("Safe to Send");
    case CheckState::NeedsReview:
      return std::string_view("Needs Review");
    case CheckState::CannotVerify:
      return std::string_view("Cannot Verify");
  }
  // Reached only if the verdict holds a value outside the three states; the note is then left out
  // like any other failure.
  return std::nullopt;
}

// own_report_note: the note naming the key and recorded verdict of the
// file's own report, only for a report that verifies against the file's
// seal. Every failure on the way leaves the note out, silently: the note is
// information, never a finding.
std::optional<ResultNote> own_report_note(std::span<const uint8_t> bytes) {
  const DetectedSeal seal = detect_seal(bytes);
  // This comes before the attachment is read, so nothing from a report that fails against the seal
  // can reach the note's text.
  if (!embedded_report_verifies(seal, bytes)) return std::nullopt;
  const std::string_view pdf = check_any_text(bytes);
  const AttachmentRead read = read_attachment(pdf, kCheckAuditAttachment);
  const auto* report = std::get_if<AttachmentBytes>(&read);
  if (report == nullptr) return std::nullopt;
  const std::optional<SealBinding> binding = seal_binding(seal, seal_v2::as_bytes(report->data));
  if (!binding) return std::nullopt;
  // There is no source document to compare with here, hence the empty third argument.
  auto verified = verify_embedded_report(report->data, pdf, std::nullopt, binding);
  if (!verified.ok()) return std::nullopt;
  const std::optional<std::string_view> verdict = check_any_recorded_verdict(*verified);
  if (!verdict) return std::nullopt;
  // The fingerprint comes from the file; only its own alphabet reaches the
  // sentence.
  std::string key;
  // Any character other than a hex digit or a colon is dropped, not replaced: "ab:<1" would come
  // out as "ab:1". The cast is needed because isxdigit is undefined for negative char values.
  for (char c : binding->key_fingerprint) {
    if (std::isxdigit(static_cast<unsigned char>(c)) != 0 || c == ':') key.push_back(c);
  }
  std::string text = "This file carries a Veskar report (veskar-audit.json) sealed with key ";
  text += key;
  text += ". The report records: ";
  text += *verdict;
  text +=
      ". A seal shows the file is unchanged since it was sealed, not who sealed it, so check that key is the "
      "sender's before relying on the report.";
  return ResultNote{.text = std::move(text)};
}

}  // namespace

// Turns the entries of the file's own report into the regions the inspection should expect,
// together with the text layer the report declares. It does not check the seal itself, so the
// caller has to establish first that the report verifies. A missing, oversized, unparsable or
// other-schema report gives no expectation.
std::optional<RegionEvidence> own_report_expectation(std::string_view pdf) {
  const AttachmentRead read = read_attachment(pdf, kCheckAuditAttachment);
  const auto* found = std::get_if<AttachmentBytes>(&read);
  // The size is bounded before parsing, so an oversized attachment costs no parse.
  if (found == nullptr || found->data.size() > kAuditReportMaxBytes) return std::nullopt;
  // Read as Verify reads it: a report Verify would refuse declares nothing.
  auto report = parse_audit_v2(found->data);
  if (!report.ok() || report->schema != kAuditSchemaV2) return std::nullopt;
  std::optional<TextLayerDeclaration> layer = declared_text_layer(*report);
  // Regions are handed over only along with a declared text layer. A report that has entries but
  // declares no layer leaves the inspection without any expectation.
  if (!layer) return std::nullopt;
  RegionEvidence expectation;
  for (const Entry& e : report->entries) {
    expectation.regions.push_back(RegionSpec{.page = static_cast<size_t>(e.page),
                                             .x = e.bbox.x,
                                             .y = e.bbox.y,
                                             .width = e.bbox.width,
                                             .height = e.bbox.height,
                                             .reason_code = e.reason_code});
  }
  expectation.declared_text_layer = std::move(layer);
  return expectation;
}

namespace {

// States in the report body which key will seal it, so it must choose between signer and check key
// by the same test as seal_check_json. If the two differed, the report would name a key other than
// the one that sealed it.
SealDeclaration check_seal_declaration(const CheckContext& context) {
  SealDeclaration seal;
  if (context.signer != nullptr) {
    const SealKeyId key_id = context.signer->sealer_key_id();
    seal.public_key = hex_lower(key_id);
    seal.fingerprint = digest_fingerprint(key_id);
    seal.version2 = true;
    seal.one_time_key = context.signer->uses_one_time_keys();
  } else {
    seal.public_key = hex_lower(context.check_key.public_key());
    seal.fingerprint = ed25519_key_fingerprint(context.check_key.public_key());
    seal.version2 = false;
  }
  return seal;
}

// seal_check_json seals the written report; an empty answer (a signer that
// failed) fails the read-back that follows.
std::vector<uint8_t> seal_check_json(const std::string& json, const CheckContext& context) {
  const std::span<const uint8_t> body = seal_v2::as_bytes(json);
  if (context.signer != nullptr) {
    auto sealed = context.signer->seal_check_report(body);
    if (!sealed.ok()) return {};
    return std::move(sealed).value();
  }
  return append_v1_seal(body, context.check_key);
}

// Guards the unsigned subtraction: 10 pages with 3 unread gives 7, while 12 unread out of 10 gives
// 0 instead of wrapping round to a huge count.
uint64_t check_pages_read(uint64_t total, const ReportFindings& findings) {
  return findings.unread_pages > total ? 0 : total - findings.unread_pages;
}

}  // namespace

std::string check_work_reason(const WorkMeter& meter) {
  std::string reason = work_meter_refusal(meter) + ", so it was not checked.";
  // The refusal text is used as the start of a sentence, so its first letter is raised. Indexing
  // is valid even if that text were empty, because the suffix is already appended.
  reason[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(reason[0])));
  return reason;
}

std::string check_load_reason(const PdfError& error) {
  // A bound the reading met is what the file held too much of: it is no
  // sign that the file is not a PDF.
  if (error.kind != PdfErrorKind::Limit) return std::string(kCheckUnreadableReason);
  return std::string(kCheckTooMuchToLoadReason) + error.detail + ".";
}

// An empty name counts as no name, so the report and the view do not end up with a blank file
// name.
std::string presented_file_name(const std::optional<std::string>& name) {
  return name && !name->empty() ? *name : std::string(kPresentedFileName);
}

// Takes one zero-based page per hit, repeats included. For pages {0, 0, 2} the count is "3 values"
// and the pages named are 1 and 3. Without hits, or without a presentation row for the code, there
// is no note.
std::optional<ResultNote> sensitive_text_note(std::span<const uint64_t> pages) {
  if (pages.empty()) return std::nullopt;
  const EvidencePresentation* row = find_evidence_presentation("sensitive_text_visible");
  if (row == nullptr) return std::nullopt;
  // The set removes repeats and also puts the page numbers in ascending order.
  const std::set<uint64_t> distinct(pages.begin(), pages.end());
  std::vector<uint64_t> numbered;
  for (uint64_t p : distinct) numbered.push_back(p + 1);
  const std::string count = std::to_string(pages.size()) + (pages.size() == 1 ? " value" : " values");
  ResultNote note = note_with_pages(row->sentence, numbered);
  note.text = fill_placeholder(note.text, "{count}", count);
  return note;
}

// Runs the whole check. A progress callback that returns false ends it as CheckCancelled, and an
// error result comes back only when the report cannot be serialized. After each long step the work
// and time limits are asked before the step's result is used, since a reading cut short by a limit
// may look like a damaged file or an incomplete finding.
Result<CheckAnswer> check_any_pdf(std::span<const uint8_t> bytes, const CheckContext& context,
                                  const CheckStepProgress& progress) {
  const std::string_view pdf = check_any_text(bytes);
  const FileFacts facts{.checked_at = context.checked_at,
                        .version = context.veskar_version,
                        .sha256 = sha256_hex(bytes),
                        .size_bytes = bytes.size()};
  if (!progress(kCheckStepOpen)) return CheckAnswer(CheckCancelled{});
  // Every reading below stops once the time is up; whatever it then gave
  // is not a result.
  const WorkDeadline deadline(context.time_limit, context.clock);
  // And no reading goes past the work a file of this size may ask for.
  const WorkMeter meter(context.work_units.value_or(work_meter_units(bytes.size())));

  // One load serves the probe and the inspection: a file is read once.
  auto document = Document::load(pdf);
  const PdfProbe probe = probe_loaded(pdf, document);
  // Encryption found in a document that loaded is reported at once. If the load failed, the limits
  // below are asked first, because the failure may be theirs.
  if (probe.kind == PdfProbe::Kind::Encrypted && document.ok())
    return CheckAnswer(check_any_no_result(facts, kCheckEncryptedReason, 0));
  auto too_much = [&](uint64_t pages) {
    return CheckAnswer(check_any_no_result(facts, check_work_reason(meter), pages));
  };
  auto out_of_time = [&](uint64_t pages) { return CheckAnswer(check_any_no_result(facts, kCheckTimeReason, pages)); };
  if (meter.spent()) return too_much(0);
  if (deadline.passed()) return out_of_time(0);
  if (probe.kind == PdfProbe::Kind::Encrypted) return CheckAnswer(check_any_no_result(facts, kCheckEncryptedReason, 0));
  // Reads document.error(), so an Unreadable probe has to go with a failed load. Past this point
  // the document is dereferenced freely, which needs every remaining probe kind to mean that it
  // loaded.
  if (probe.kind == PdfProbe::Kind::Unreadable)
    return CheckAnswer(check_any_no_result(facts, check_load_reason(document.error()), 0));
  const uint64_t page_total = probe.page_count;

  const SealAttachmentCheck own = seal_attachment_intact(bytes);
  RegionEvidence expectation;
  // The file's own declarations count only once its report verifies. Otherwise the expectation
  // stays empty and the file is inspected as one that declares nothing.
  if (own.report_verifies) {
    if (auto declared = own_report_expectation(pdf)) expectation = std::move(*declared);
  }

  // Measured before the evidence is gathered, so a file over the shared content limit is turned
  // away before the main inspection starts.
  if (measure_shared_content(*document).over) {
    return CheckAnswer(check_any_no_result(facts, kCheckSharedContentReason, page_total));
  }
  if (meter.spent()) return too_much(page_total);
  if (deadline.passed()) return out_of_time(page_total);
  // The gathering numbers its stages from its own start, and they are passed on one higher: its
  // stage 0 reaches the caller as step 1. A false answer from the callback comes back as
  // EvidenceStopped.
  EvidenceGathering gathered = gather_output_evidence(
      pdf, *document, expectation, {}, own.region_intact, own.report_verifies,
      [&progress](uint8_t stage) { return progress(static_cast<uint8_t>(stage + 1)); }, context.renderer);
  // Cancellation is looked at before the limits, so a user who stops the check is not told that
  // the time ran out.
  if (std::holds_alternative<EvidenceStopped>(gathered)) return CheckAnswer(CheckCancelled{});
  if (meter.spent()) return too_much(page_total);
  if (deadline.passed()) return out_of_time(page_total);
  if (std::holds_alternative<EngineError>(gathered)) {
    return CheckAnswer(check_any_no_result(facts, kCheckUnreadableReason, page_total));
  }
  const OutputEvidence& evidence = std::get<OutputEvidence>(gathered);
  if (!progress(kCheckStepBuild)) return CheckAnswer(CheckCancelled{});

  const std::string file_name = presented_file_name(context.file_name);
  DocumentV2 document_facts;
  // The checked file is both input and output here, so both names and both hashes are the same.
  // verify_check_report later compares both hashes with the file, and a difference in either would
  // make it refuse the report.
  document_facts.source_filename = file_name;
  document_facts.output_filename = file_name;
  document_facts.input_sha256 = facts.sha256;
  document_facts.inspected_content_sha256 = facts.sha256;
  ReportProvenance provenance;
  provenance.veskar_version = context.veskar_version;
  provenance.engine_version = std::string(kCheckEngineVersion);
  provenance.platform = context.platform;
  provenance.build_sha = context.build_sha;
  provenance.decision_channel = DecisionChannel::None;
  // The report is built in Presented mode, which is also the mode verify_check_report validates
  // against; the two have to change together.
  auto built =
      build_audit_v2(evidence, pdf, {}, page_total, {}, context.checked_at, document_facts, provenance,
                     check_seal_declaration(context), kCheckProfileId, ReleaseMode::Presented, std::nullopt, {});
  // A report that cannot be built is explained by the signature dictionary when the file has one,
  // and by disagreement otherwise.
  if (!built.ok()) {
    return CheckAnswer(check_any_no_result(
        facts, evidence.has_signature_dictionary ? kCheckSignedReason : kCheckDisagreedReason, page_total));
  }

  std::string json;
  try {
    json = write_report_json_compact(*built);
  } catch (const std::exception& e) {
    return fail(std::string("serialize report: ") + e.what());
  }
  // Sealing works on the exact JSON text that is parsed below, so the findings shown and the
  // sealed report come from the same bytes.
  std::vector<uint8_t> sealed = seal_check_json(json, context);

  // The findings are read back from the report as written, by the reader
  // every verifier uses; a report it refuses gives no result.
  auto written = parse_audit_v2(json);
  if (!written.ok()) return CheckAnswer(check_any_no_result(facts, kCheckOwnResultUnverified, page_total));
  ReportFindings findings = collect_report_findings(written->release_check.checks, written->page_count);
  // The sweep already counts such a page unread; this says why, first.
  if (!evidence.text_bound_pages.empty()) {
    std::vector<uint64_t> numbered;
    // Evidence pages count from zero and the sentence counts from one, so page 0 is shown as 1.
    for (uint64_t p : evidence.text_bound_pages) numbered.push_back(p + 1);
    findings.reasons.insert(findings.reasons.begin(), note_with_pages(kCheckTextBoundReason, numbered));
  }
  if (auto note = sensitive_text_note(evidence.visible_detector_hit_pages))
    findings.information.push_back(std::move(*note));
  if (auto note = own_report_note(bytes)) findings.information.push_back(std::move(*note));
  const uint64_t pages_read = check_pages_read(page_total, findings);

  // Reads the sealed bytes back against the file. The verdict further down comes from this
  // verified copy, not from the report as built, so a state is given out only if the sealed report
  // supports it.
  auto verified = verify_check_report(sealed, bytes);
  PdfCheckOutcome out;
  if (!verified.ok()) {
    // The findings stay visible although the verdict is withheld. The reasons are rebuilt so that
    // the failed read-back comes first and the findings' own reasons follow, and the list of
    // things not checked is reset to the standing limitation notes. The sealed bytes are not
    // returned.
    out.view = build_result_view(facts, CheckState::CannotVerify, false, page_total, pages_read, findings);
    out.view.summary = std::string(kCheckIncompleteSummary);
    out.view.reasons.clear();
    out.view.reasons.push_back(ResultNote{.text = std::string(kCheckOwnResultUnverified)});
    out.view.reasons.insert(out.view.reasons.end(), findings.reasons.begin(), findings.reasons.end());
    out.view.not_checked.clear();
    for (std::string_view note : kLimitationNotes)
      out.view.not_checked.push_back(ResultNote{.text = std::string(note)});
    return CheckAnswer(std::move(out));
  }
  const ViewVerdict verdict = view_verdict_of(verified->overall);
  out.view = build_result_view(facts, verdict.state, verdict.blocking, page_total, pages_read, findings);
  apply_decided_by(out.view, verified->release_check.decision_channel);
  out.sealed_report_bytes = std::move(sealed);
  out.blocking = verdict.blocking;
  out.state = verdict.state;
  out.overall = verified->overall;
  return CheckAnswer(std::move(out));
}

// Runs the same check without a listener. Its callback asks for no stop, but a cancelled answer is
// still turned into an error so that the std::get below cannot meet the wrong alternative.
Result<PdfCheckOutcome> recheck_pdf(std::span<const uint8_t> bytes, const CheckContext& context) {
  auto answer = check_any_pdf(bytes, context, [](uint8_t) { return true; });
  if (!answer.ok()) return fail(answer.take_error());
  if (std::holds_alternative<CheckCancelled>(*answer)) return fail(std::string(kRecheckStopped));
  return std::get<PdfCheckOutcome>(std::move(*answer));
}

}  // namespace veskar
