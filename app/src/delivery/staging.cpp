/*
 * Turns the engine's redacted output into a sealed delivery ready to be held for commit. The
 * output is inspected, described in a report, given that report as an attachment, sealed, and then
 * verified from the sealed bytes before a PendingDelivery is filled. The order is fixed: the
 * report describes the bytes before attachment and sealing, and the seal binds the exact report
 * text. A failure at any step returns a typed refusal and no partial delivery. The outcome's
 * removed texts are used up on the way, so each outcome can be staged once.
 */
#include "veskar/delivery/staging.hpp"

#include <chrono>
#include <exception>
#include <utility>

#include "staging_seam.hpp"
#include "veskar/base/digest.hpp"
#include "veskar/base/private_fs.hpp"
#include "veskar/config/app_context.hpp"
#include "veskar/config/build_facts.hpp"
#include "veskar/detect/profile.hpp"
#include "veskar/engine/candidate.hpp"
#include "veskar/evidence/attach.hpp"
#include "veskar/evidence/output_evidence.hpp"
#include "veskar/outputs/delivery_check.hpp"
#include "veskar/pdf/page_list.hpp"
#include "veskar/release/audit_v2_build.hpp"
#include "veskar/report/session_record.hpp"
#include "veskar/router/approved_paths.hpp"
#include "veskar/seal/constants.hpp"
#include "veskar/seal/mint.hpp"

namespace veskar {
namespace {

using StagingClock = std::chrono::steady_clock;

// StagingRemovedTexts holds the removed texts for the byte search and wipes
// them however staging ends.
struct StagingRemovedTexts {
  RemovedTexts texts;
  StagingRemovedTexts() = default;
  // Without copies there is a single holder of the texts, and its destructor wipes them on early
  // refusals as well.
  StagingRemovedTexts(const StagingRemovedTexts&) = delete;
  StagingRemovedTexts& operator=(const StagingRemovedTexts&) = delete;
  ~StagingRemovedTexts() { wipe_removed_texts(texts); }
};

// StagingTimer adds the time from its creation to its end to |slot|.
struct StagingTimer {
  // Null means that nobody asked for timings, and the destructor then does nothing.
  double* slot;
  StagingClock::time_point start = StagingClock::now();
  explicit StagingTimer(double* s) : slot(s) {}
  StagingTimer(const StagingTimer&) = delete;
  StagingTimer& operator=(const StagingTimer&) = delete;
  ~StagingTimer() {
    // The time is added, not assigned, so one profile can gather several runs. The steady clock
    // keeps a change of the system time from distorting it.
    if (slot != nullptr) *slot += std::chrono::duration<double>(StagingClock::now() - start).count();
  }
};

DeliveryError staging_refusal(DeliveryErrorKind kind, std::string text) { return DeliveryError{kind, std::move(text)}; }

// staging_inspect writes the engine's output unchanged as "candidate.pdf" in
// a private folder of its own and has the output verification read it
// there; the folder goes with everything in it before this returns.
Result<OutputEvidence, DeliveryError> staging_inspect(const RedactionOutcome& outcome,
                                                      const std::vector<RegionSpec>& regions,
                                                      const RemovedTexts& removed, const QpdfConfig& qpdf) {
  // mkdtemp below the per-user folder: a name nobody can predict or plant,
  // private from its first instant.
  auto dir = make_work_dir(kInspectDirPrefix);
  if (!dir.ok()) return fail(staging_refusal(DeliveryErrorKind::Inspect, "staging dir: " + dir.error()));
  const std::string candidate = dir->file("candidate.pdf");
  if (auto written = write_new_private_file(candidate, outcome.output); !written.ok()) {
    return fail(staging_refusal(DeliveryErrorKind::Inspect, "stage candidate: " + written.error()));
  }
  auto evidence =
      verify_candidate(candidate, regions, removed, qpdf, outcome.labels, outcome.text_layer, outcome.clean_search);
  // The folder is released before the result is looked at, so the candidate goes whether the
  // inspection succeeded or failed.
  dir->release();
  if (!evidence.ok()) return fail(staging_refusal(DeliveryErrorKind::Inspect, engine_error_text(evidence.error())));
  return std::move(evidence).value();
}

// staging_built_overall reads release_check.overall back from the built
// report tree.
Result<Overall> staging_built_overall(const Json& report) {
  // The verdict is taken from the tree about to be written, not worked out again, so the later
  // check is handed what the report itself says.
  auto release = report.find("release_check");
  if (release == report.end() || !release->is_object()) return fail(std::string("no release_check"));
  auto overall = release->find("overall");
  if (overall == release->end() || !overall->is_string()) return fail(std::string("no release_check.overall"));
  const std::string& name = overall->get_ref<const std::string&>();
  // The position of a name is its enum value, so kOverallNames must keep the order of Overall. A
  // name found at index 2, for example, becomes the enumerator with value 2.
  for (size_t i = 0; i < kOverallNames.size(); ++i) {
    if (kOverallNames[i] == name) return static_cast<Overall>(i);
  }
  return fail("unknown verdict \"" + name + "\"");
}

// Called once the probe is known not to be readable, so whatever is not encrypted counts as
// unreadable.
std::string_view staging_probe_state(const PdfProbe& probe) {
  return probe.kind == PdfProbe::Kind::Encrypted ? "encrypted" : "unreadable";
}

}  // namespace

namespace staging_seam {

// |profile| may be null and |built_overall| may be empty. A caller that sets |built_overall|
// replaces the verdict handed to the final check, which lets a disagreement with the report be
// brought about.
Result<PendingDelivery, DeliveryError> stage_and_seal_v2_with(const DeliveryContext& context, RedactionOutcome& outcome,
                                                              const QpdfConfig& qpdf, const SealKeys& keys,
                                                              bool one_time, StagingProfile* profile,
                                                              const BuiltOverall& built_overall) {
  // 1. The removed texts can serve one byte search only.
  if (outcome.removed_texts_taken) {
    return fail(staging_refusal(DeliveryErrorKind::Report, std::string(kRemovedTextAlreadyTaken)));
  }
  StagingRemovedTexts removed;
  removed.texts = std::move(outcome.removed_texts);
  // A moved-from container has no promised content, so it is cleared explicitly.
  outcome.removed_texts.clear();
  // Set before any step that can fail, so a failed staging cannot be repeated with the same
  // outcome. A second run would search for an empty list of texts and find nothing left behind.
  outcome.removed_texts_taken = true;

  // 2, 3. The regions as the engine redacted them, and the output's name.
  std::vector<RegionSpec> regions;
  std::vector<ReportEntryInput> entries;
  regions.reserve(outcome.entries.size());
  entries.reserve(outcome.entries.size());
  // Both lists are filled from the same record in the same order, so index i names the same region
  // in each. The inspection gets the geometry, and the report gets the timestamp as well.
  for (const RegionRecord& r : outcome.entries) {
    regions.push_back(RegionSpec{r.page, r.x, r.y, r.width, r.height, r.reason_code});
    entries.push_back(ReportEntryInput{r.timestamp, r.reason_code, r.page, r.x, r.y, r.width, r.height});
  }
  // A path without a file name part is used whole.
  const std::string output_file = path_file_name(context.output_path).value_or(context.output_path);

  // 4-7. The output as written, inspected.
  const std::string t0 = utc_now_rfc3339();
  // The lambda limits the timer to the inspection; its destructor adds the time as the lambda
  // returns.
  Result<OutputEvidence, DeliveryError> evidence = [&] {
    StagingTimer timer(profile != nullptr ? &profile->inspect_seconds : nullptr);
    return staging_inspect(outcome, regions, removed.texts, qpdf);
  }();
  if (!evidence.ok()) return fail(evidence.take_error());
  const std::string t1 = session_time(t0);

  // 9. The output reloads as a readable PDF.
  const std::string_view output_text(reinterpret_cast<const char*>(outcome.output.data()), outcome.output.size());
  // The page count found here also goes into the report.
  const PdfProbe probe = probe_pdf(output_text);
  if (probe.kind != PdfProbe::Kind::Readable) {
    return fail(staging_refusal(DeliveryErrorKind::Inspect, "the candidate did not reload as a readable PDF (" +
                                                                std::string(staging_probe_state(probe)) + ")"));
  }

  // 10-13. The release report with its session record.
  const std::string key_id = seal_key_id_hex(keys);
  const std::string fingerprint = seal_key_fingerprint(keys);
  // The digest of the output before the report and seal are added. It differs from d.sha256 below,
  // which covers the finished file.
  const std::string output_sha256 = sha256_hex(outcome.output);
  std::string report_text;
  // Starts at a failing verdict and is replaced by the report's own; the paths that do not replace
  // it return before it is used.
  Overall built = Overall::TechnicalFail;
  {
    StagingTimer timer(profile != nullptr ? &profile->report_seconds : nullptr);
    const std::string t2 = session_time(t1);
    const ReportProvenance provenance{.veskar_version = std::string(kProgramVersion),
                                      .engine_version = std::string(kProgramVersion),
                                      .qpdf_version = context.qpdf_version,
                                      .platform = std::string(kReportPlatform),
                                      .build_sha = std::string(engine_commit()),
                                      .decision_channel = DecisionChannel::HumanDesktop};
    const DocumentV2 document{.source_filename = context.source_filename,
                              .output_filename = output_file,
                              .input_sha256 = context.input_sha256,
                              .inspected_content_sha256 = output_sha256};
    const SealDeclaration seal{
        .public_key = key_id, .fingerprint = fingerprint, .version2 = true, .one_time_key = one_time};
    auto tree = build_audit_v2(*evidence, output_text, entries, probe.page_count, outcome.engine_warnings,
                               context.timestamp, document, provenance, seal, kDeliveryProfileId, ReleaseMode::Release,
                               builtin_detection_profile(), {});
    if (!tree.ok()) return fail(staging_refusal(DeliveryErrorKind::Report, tree.take_error()));
    // The session record is derived from the finished tree and then put into it, so both steps
    // must come before the report is written out.
    auto session = build_session_record(*tree, t0, t1, t2);
    if (!session.ok()) return fail(staging_refusal(DeliveryErrorKind::Report, session.take_error()));
    (*tree)["session"] = std::move(session).value();
    auto overall = staging_built_overall(*tree);
    if (!overall.ok()) return fail(staging_refusal(DeliveryErrorKind::Report, "built overall: " + overall.error()));
    built = *overall;
    try {
      // The report is serialized once. This same text is attached, bound by the seal, checked
      // against the sealed file and kept as audit_json; writing it again later could yield other
      // bytes than the seal binds.
      report_text = write_report_json(*tree);
    } catch (const std::exception& e) {
      // An exception from the writer becomes an ordinary report refusal and does not leave this
      // function.
      return fail(staging_refusal(DeliveryErrorKind::Report, e.what()));
    }
  }

  // 14, 15. The report embedded, then the whole file sealed binding it.
  std::vector<uint8_t> sealed;
  {
    StagingTimer timer(profile != nullptr ? &profile->seal_seconds : nullptr);
    auto attached = attach_to_pdf(output_text, kAuditAttachmentName, kAuditAttachmentType, kAuditAttachmentDescription,
                                  report_text);
    if (!attached.ok()) {
      return fail(staging_refusal(DeliveryErrorKind::Embed, engine_error_text(attached.error())));
    }
    // The span borrows the attached bytes, so |attached| has to live until sealing is done.
    const std::span<const uint8_t> unsealed(reinterpret_cast<const uint8_t*>(attached->bytes.data()),
                                            attached->bytes.size());
    // The seal is made over the file with the report already inside. Attaching afterwards would
    // change bytes that were sealed.
    auto minted = mint_error_to_delivery_error(seal_pdf_v2(unsealed, keys, seal_v2::as_bytes(report_text)));
    if (!minted.ok()) return fail(minted.take_error());
    sealed = std::move(minted).value();
  }

  // 16. The sealed bytes read back as any reader reads them.
  Result<DeliveryVerification, DeliveryError> verified = [&] {
    StagingTimer timer(profile != nullptr ? &profile->self_verify_seconds : nullptr);
    // The verifier gets the verdict the report was built with, unless the caller supplied a
    // replacement.
    return verify_sealed_delivery(report_text, sealed, built_overall ? built_overall(built) : built);
  }();
  if (!verified.ok()) return fail(verified.take_error());

  // 18. The delivery.
  PendingDelivery d;
  Sealed record;
  // The view, state and blocking reasons come from reading the sealed file back, not from the
  // values gathered while building it.
  record.view = verified->view;
  record.verified_state = verified->state;
  record.verified_blocking = verified->blocking;
  record.generated = context.timestamp;
  record.output_file = output_file;
  record.source_file = context.source_filename;
  record.input_sha256 = context.input_sha256;
  record.inspected_content_sha256 = output_sha256;
  record.signing_key = key_id;
  record.key_fingerprint = fingerprint;
  record.application_version = std::string(kProgramVersion);
  record.engine_version = std::string(kProgramVersion);
  record.platform = std::string(kReportPlatform);
  // The short form of the commit goes here, while the report's provenance carries the one from
  // engine_commit().
  record.build = engine_commit_short();
  record.qpdf_version = context.qpdf_version;
  record.region_count = outcome.entries.size();
  record.one_time_key = one_time;

  d.summary = prepared_summary(outcome, context.output_path, context.input_sha256);
  d.summary.signature_public_key = key_id;
  d.summary.sealed = true;
  // Decided by the verification of the sealed bytes; any verdict other than Pass gives false.
  d.summary.all_passed = verified->overall == Overall::Pass;
  // This assignment replaces any warnings prepared_summary may have set. The engine's own warnings
  // went into the report above.
  d.summary.warnings = context.notices;
  d.summary.audit_schema = std::string(kAuditSchemaV2);
  d.summary.audit_v2_view = verified->view;
  // Without a drawn text layer the tally is not set here, so that case can be told from a layer
  // with 0 words written and 0 skipped.
  if (context.text_layer_drawn) {
    d.summary.ocr_layer_tally = OcrLayerTally{outcome.layer_words_written, outcome.layer_words_skipped};
  }
  d.report = std::move(record);
  // Hashed before the move in the next line, which takes the bytes away.
  d.sha256 = sha256_hex(sealed);
  d.bytes = std::move(sealed);
  d.output_path = context.output_path;
  d.audit_json = std::move(report_text);
  // The key used for sealing is noted as the one to expect, so a later check has something to
  // compare the file's seal with.
  d.expected_seal_key = key_id;
  d.expects_report = true;
  d.unverifiable = false;
  d.anchor_tsa_url = context.anchor_tsa_url;
  d.required_gates = context.required_gates;
  d.scanned_regions = context.scanned_regions;
  d.layer_words = context.layer_words;
  d.sequence = 0;
  return d;
}

}  // namespace staging_seam

Result<PendingDelivery> stage_and_seal_v2(const DeliveryContext& context, RedactionOutcome& outcome,
                                          const QpdfConfig& qpdf, const SealKeys& keys, bool one_time,
                                          StagingProfile* profile) {
  // The empty last argument leaves the built verdict as it is.
  auto staged = staging_seam::stage_and_seal_v2_with(context, outcome, qpdf, keys, one_time, profile, {});
  // Callers of this form get text only; the kind of refusal is known to those who use the seam
  // variant.
  if (!staged.ok()) return fail(delivery_error_text(staged.error()));
  return std::move(staged).value();
}

}  // namespace veskar
