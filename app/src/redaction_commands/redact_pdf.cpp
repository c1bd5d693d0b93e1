/*
 * Redacts one document and stages the result for delivery, sealed or encrypted with a password,
 * and holds the steps that the candidate commands share. redact_pdf refuses what it can, derives
 * the required gates from the reason codes, calls run_engine and then takes one of two ways:
 * redact_password_path, or stage_with_install_keys for a sealed output. Both end in
 * stage_with_receipt, which puts the delivery among the pending ones. The engine's outcome is
 * passed along by reference and carries the removed texts, so it has to be wiped before it goes.
 */
#include <algorithm>
#include <limits>
#include <utility>

#include "redaction_commands_internal.hpp"
#include "veskar/base/digest.hpp"
#include "veskar/base/engine_error.hpp"
#include "veskar/delivery/decrypt.hpp"
#include "veskar/delivery/legacy_export.hpp"
#include "veskar/delivery/staging.hpp"
#include "veskar/detect/detectors.hpp"
#include "veskar/redaction_commands/redaction_commands.hpp"
#include "veskar/report/audit_v1.hpp"
#include "veskar/report/reason_code.hpp"
#include "veskar/seal/keys.hpp"

namespace veskar {
namespace {

// Used for both the gate and the count, so ScannedReocr is required exactly when
// scanned_region_count is above zero. The match minds letter case.
bool redact_is_scanned(std::string_view provenance) { return provenance == "OCR" || provenance == "OCR_CORRECTED"; }

// Changes only A to Z and ignores the locale; bytes of non-ASCII text pass through as they are.
char redact_ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The pattern file writes its labels as "email" or "Medicare" while reason
// codes carry them as "EMAIL|PII": either spelling names the same personal
// data, and must demand the same gate.
bool redact_is_pii_provenance(std::string_view provenance) {
  // The whole label must match, not just its start: "email" equals "EMAIL" but not "EMAILS".
  const auto& labels = pii_label_set();
  return std::any_of(labels.begin(), labels.end(), [provenance](const std::string& label) {
    return std::ranges::equal(label, provenance,
                              [](char a, char b) { return redact_ascii_lower(a) == redact_ascii_lower(b); });
  });
}

}  // namespace

// A region's provenance adds at most one of the first three gates, and an unknown provenance adds
// none. The stamp gate is judged apart from that: a REPLACE region whose code holds "=>" requires
// both TextSurvivors and StampTally. The text_layer argument must agree with the text_layer_drawn
// flag set in the delivery context.
RequiredGates required_gates(const std::vector<RegionInput>& regions, bool text_layer) {
  RequiredGates gates;
  for (const RegionInput& r : regions) {
    const std::string_view p = parse_reason_code(r.reason_code).provenance;
    if (redact_is_scanned(p)) {
      gates.insert(GateKind::ScannedReocr);
    } else if (p == "REPLACE" || p == "NAME_LIST") {
      gates.insert(GateKind::TextSurvivors);
    } else if (redact_is_pii_provenance(p)) {
      gates.insert(GateKind::PiiSurvivors);
    }
    // Searches the whole reason code and not just its provenance. has_substitution_region makes
    // the same test, and the two must change together, or a delivery could require a stamp tally
    // without having been asked for labels.
    if (r.reason_code.find("=>") != std::string::npos) gates.insert(GateKind::StampTally);
  }
  if (text_layer) gates.insert(GateKind::OcrLayerBound);
  return gates;
}

// A count too large for 32 bits stays at the largest value and does not wrap to a small one.
uint32_t scanned_region_count(const std::vector<RegionInput>& regions) {
  const auto n = std::count_if(regions.begin(), regions.end(), [](const RegionInput& r) {
    return redact_is_scanned(parse_reason_code(r.reason_code).provenance);
  });
  return saturating_u32(static_cast<uint64_t>(n));
}

bool has_substitution_region(const std::vector<RegionInput>& regions) {
  return std::any_of(regions.begin(), regions.end(),
                     [](const RegionInput& r) { return r.reason_code.find("=>") != std::string::npos; });
}

// A time that cannot be formatted does not stop the redaction; a fixed text takes its place.
std::string engine_timestamp(const Rfc3339Instant& now) {
  auto text = format_rfc3339_utc(now);
  return text.ok() ? std::move(*text) : std::string(kUnknownTimestamp);
}

std::string_view seal_key_fallback_notice(SealKeyErrorKind kind) { return one_time_key_warning(kind); }

namespace redaction_commands_detail {

// redact_password_path calls the same wipe directly while redact_pdf still holds its guard, so
// wiping texts that are already wiped has to do no harm.
void OutcomeWipe::release() { wipe_removed_texts(outcome.removed_texts); }

// Labels are bound and inputs checked before the engine starts, so those refusals cost no run. The
// bound labels hold indexes into regions, so the same unchanged list must go to redact_document. A
// null layer means that no text layer is drawn.
Result<EngineRun> run_engine(RedactionServices& services, const QpdfConfig& qpdf, std::span<const uint8_t> input,
                             const std::vector<RegionInput>& regions, const std::vector<LabelInput>& labels,
                             const EngineOptions& options, const TextLayerSpec* layer) {
  auto bound = bind_replacement_labels(regions, labels);
  if (!bound) return fail(bound.take_error());
  if (Status usable = check_engine_inputs(input, regions, layer); !usable) return fail(usable.take_error());
  EngineRun run;
  // The clock is read once, and the text travels with the outcome, so the engine and the delivery
  // record the same moment.
  run.timestamp = engine_timestamp(services.now());
  auto outcome = redact_document(input, regions, qpdf, run.timestamp, options, *bound, layer);
  if (!outcome) return fail(engine_error_text(outcome.error()));
  run.outcome = std::move(outcome).value();
  return run;
}

// The summary is copied first because staging takes the delivery away. If staging fails, the
// caller gets the error and no receipt.
Result<DeliveryReceipt> stage_with_receipt(PendingDeliveries& pending, PendingDelivery delivery) {
  RedactionSummary summary = delivery.summary;
  auto id = stage_delivery(pending, std::move(delivery));
  if (!id) return fail(id.take_error());
  return DeliveryReceipt{std::move(*id), std::move(summary)};
}

Result<DeliveryReceipt> stage_with_install_keys(RedactionServices& services, const QpdfConfig& qpdf,
                                                RedactionOutcome& outcome, DeliveryContext context) {
  // The install's key when it can be had; otherwise the output is still
  // sealed, with a key nobody keeps, and the summary says why.
  bool one_time = false;
  // Optional so that the keys can be destroyed at a chosen point and not just at the end of the
  // function.
  std::optional<SealKeys> keys;
  {
    auto install = services.seal_keys();
    if (install.ok()) {
      keys.emplace(std::move(install).value());
    } else {
      // Failing to get the install's key is survivable, but failing to make a fresh one is not:
      // nothing is staged without a seal on this path.
      auto fresh = new_seal_keys();
      if (!fresh.ok()) return fail(fresh.take_error());
      keys.emplace(std::move(fresh).value());
      one_time = true;
      // The notice has to be in the context before sealing, since stage_and_seal_v2 is the call
      // that reads it.
      context.notices.emplace_back(seal_key_fallback_notice(install.error().kind));
    }
  }
  auto staged = stage_and_seal_v2(context, outcome, qpdf, *keys, one_time);
  // The keys go as soon as sealing is over, ahead of the error check, so they are gone on success
  // and failure alike before anything becomes pending.
  keys.reset();
  if (!staged.ok()) return fail(staged.take_error());
  return stage_with_receipt(services.pending, std::move(staged).value());
}

}  // namespace redaction_commands_detail

namespace {

using redaction_commands_detail::OutcomeWipe;

// The password must be present, as it is dereferenced without a test; redact_pdf calls this only
// after checking. The result carries a version-1 report.
Result<DeliveryReceipt> redact_password_path(RedactionServices& services, const RedactRequest& request,
                                             const QpdfConfig& qpdf, RedactionOutcome& outcome,
                                             const std::string& timestamp, const std::string& input_sha256,
                                             const RequiredGates& gates, uint32_t scanned) {
  // No version-1 signing key is asked for: nothing seals an encrypted
  // output, and the notice already says so.
  const std::string output_sha256 = sha256_hex(outcome.output);
  // This digest is of the engine's output before encryption, while d.sha256 below is of the
  // encrypted file, so the two are not interchangeable. If no file name can be taken from the
  // output path, the whole path is used.
  DocumentIdentity document{request.source_filename, path_file_name(request.output_path).value_or(request.output_path),
                            input_sha256, output_sha256, std::string(kOutputSha256Note)};
  AuditReport report = build_v1_report(timestamp, outcome.all_passed, outcome.metadata_scrubbed, outcome.warnings,
                                       audit_entries_of(outcome.entries), legacy_report_provenance(qpdf_version(qpdf)),
                                       std::move(document));
  report.metadata_preserved_by_request = outcome.metadata_preserved_by_request;
  report.disclosures = outcome.disclosures;
  auto legacy =
      finish_legacy_output(outcome.output, std::move(report), *request.encrypt_password, qpdf, outcome.warnings);
  // Wiped before the result is looked at, so an error return leaves no removed text behind either.
  // Code that needs those texts must run above this line.
  wipe_removed_texts(outcome.removed_texts);
  if (!legacy.ok()) return fail(legacy.take_error());
  if (auto recorded = record_decrypted_digest(*legacy, *request.encrypt_password, qpdf); !recorded.ok())
    return fail(recorded.take_error());

  PendingDelivery d;
  // The shared summary is filled first, and the lines after it then set what holds for an unsealed
  // version-1 delivery: no public key and no version-2 view.
  d.summary = prepared_summary(outcome, request.output_path, input_sha256);
  d.summary.all_passed = outcome.all_passed;
  d.summary.warnings = outcome.warnings;
  d.summary.audit_schema = std::string(kAuditSchemaV1);
  d.summary.sealed = false;
  d.summary.signature_public_key.reset();
  d.summary.audit_v2_view.reset();
  d.report = Legacy{std::move(legacy->report)};
  d.unverifiable = true;
  // The digest must be taken before the next line moves the bytes out.
  d.sha256 = sha256_hex(legacy->pdf);
  d.bytes = std::move(legacy->pdf);
  d.audit_json = std::move(legacy->audit_json);
  d.output_path = request.output_path;
  d.anchor_tsa_url = request.anchor_tsa_url;
  d.required_gates = gates;
  d.scanned_regions = scanned;
  d.layer_words = 0;
  return redaction_commands_detail::stage_with_receipt(services.pending, std::move(d));
}

}  // namespace

// Cheap refusals come first, so a bad password, path or label list is reported without waiting for
// the engine.
Result<DeliveryReceipt> redact_pdf(RedactionServices& services, RedactRequest request) {
  if (request.regions.empty()) return fail(std::string(kNoRedactionRegions));
  // An empty user password would give a file anyone opens, labelled
  // password-protected.
  if (request.encrypt_password && request.encrypt_password->empty()) return fail(std::string(kEmptyEncryptionPassword));
  // qpdf would refuse it only after the engine's whole run.
  if (request.encrypt_password && !password_fits_one_line(request.encrypt_password->view()))
    return fail(std::string(kEncryptPasswordRefusal));
  if (Status approved = approve_write(services.write_paths, request.output_path); !approved)
    return fail(approved.take_error());
  // Fetched once, so the run, the sealing or encryption and the recorded version all refer to the
  // same qpdf.
  const QpdfConfig qpdf = services.qpdf();
  const RequiredGates gates = required_gates(request.regions, false);
  const uint32_t scanned = scanned_region_count(request.regions);
  if (has_substitution_region(request.regions) && request.labels.empty())
    return fail(std::string(kSubstitutionWithoutLabels));
  auto run = redaction_commands_detail::run_engine(
      services, qpdf, request.input, request.regions, request.labels,
      engine_options(request.draw_box, request.preserve_metadata, request.remove_labels), nullptr);
  if (!run) return fail(run.take_error());
  // The outcome and the timestamp are references into run, so run must stay in place until the
  // function returns. The guard is declared after run and is therefore destroyed before it.
  RedactionOutcome& outcome = run->outcome;
  const std::string& timestamp = run->timestamp;
  OutcomeWipe wipe(outcome);
  // Added before the paths part, because redact_password_path copies the warnings into both the
  // report and the summary.
  if (request.encrypt_password) outcome.warnings.emplace_back(kPasswordExportNotice);
  const std::string input_sha256 = sha256_hex(request.input);

  if (request.encrypt_password)
    return redact_password_path(services, request, qpdf, outcome, timestamp, input_sha256, gates, scanned);

  // From here on the output is sealed. No text layer was given to the engine, so the word count is
  // zero and text_layer_drawn is false, in step with the false passed to required_gates.
  DeliveryContext context;
  context.output_path = request.output_path;
  context.source_filename = request.source_filename;
  context.input_sha256 = input_sha256;
  context.timestamp = timestamp;
  context.anchor_tsa_url = request.anchor_tsa_url;
  context.required_gates = gates;
  context.scanned_regions = scanned;
  context.layer_words = 0;
  context.text_layer_drawn = false;
  context.qpdf_version = qpdf_version(qpdf);
  return redaction_commands_detail::stage_with_install_keys(services, qpdf, outcome, std::move(context));
}

}  // namespace veskar
