// The commands that hand a document to the redaction engine: redact_pdf (one
// run, staged as a sealed or password-protected delivery), and the two-run
// path of a searchable redaction: prepare_candidate keeps an engine output in
// memory for the interface to recognise, finalize_candidate redacts again
// with that recognised text as an invisible layer and stages the delivery.
// Nothing here writes to disk: a staged delivery waits in PendingDeliveries
// until the interface commits or aborts it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "veskar/base/clock.hpp"
#include "veskar/base/result.hpp"
#include "veskar/base/wiping_allocator.hpp"
#include "veskar/delivery/pending.hpp"
#include "veskar/delivery/summary.hpp"
#include "veskar/qpdf/qpdf.hpp"
#include "veskar/redaction_commands/inputs.hpp"
#include "veskar/router/approved_paths.hpp"
#include "veskar/router/command_router.hpp"
#include "veskar/router/guarded.hpp"
#include "veskar/seal/keystore.hpp"

namespace veskar {

inline constexpr std::string_view kNoRedactionRegions = "no redaction regions supplied";
inline constexpr std::string_view kSubstitutionWithoutLabels =
    "substitution regions need their replacement labels, but none were supplied";
// The report of a protected output lives beside it, unsealed: Verify checks
// the file against it, which proves the content is what the report says,
// never that the report itself is unaltered.
inline constexpr std::string_view kPasswordExportNotice =
    "This output is password-protected but NOT tamper-sealed. The record of this redaction is saved next to it as "
    "a separate, unsealed report: Verify checks the file against that report once given the password, which shows "
    "the content is what the report describes — not that the report itself is unaltered. Send both files.";
inline constexpr std::string_view kOutputSha256Note =
    "SHA-256 of the verified redacted PDF before the audit report was embedded into it. To re-verify, extract and "
    "remove the embedded veskar-audit.json, then hash the rest.";
inline constexpr std::string_view kCandidatePoisoned = "internal error: candidate state poisoned";
inline constexpr std::string_view kUnknownCandidateId =
    "no candidate with this id — it was already finalised or aborted, was superseded by a newer one, or never existed";
inline constexpr std::string_view kLayerFromOtherBytes =
    "refusing the recognised-text layer: it was read from different bytes than the candidate being finalised — "
    "nothing was prepared";
// kUnknownTimestamp: the run's time when it cannot be written.
inline constexpr std::string_view kUnknownTimestamp = "unknown";

// ---- what the regions demand ------------------------------------------------

// required_gates returns the checks a commit demands for |regions|: "OCR" or
// "OCR_CORRECTED" provenance scanned_reocr, else "REPLACE" or "NAME_LIST"
// text_survivors, else a personal-data label (in any ASCII case)
// pii_survivors; a "=>" anywhere in the code stamp_tally; a drawn text layer
// ocr_layer_bound.
RequiredGates required_gates(const std::vector<RegionInput>& regions, bool text_layer);

// scanned_region_count counts the regions of "OCR" or "OCR_CORRECTED"
// provenance, 4294967295 at most.
uint32_t scanned_region_count(const std::vector<RegionInput>& regions);

// has_substitution_region: some reason code contains "=>".
bool has_substitution_region(const std::vector<RegionInput>& regions);

// engine_timestamp writes |now| as RFC 3339 UTC text, or kUnknownTimestamp
// when it cannot be written (a year outside 0000–9999).
std::string engine_timestamp(const Rfc3339Instant& now);

// seal_key_fallback_notice: the summary's notice when a delivery was sealed
// with a one-time key after a failure of |kind|.
std::string_view seal_key_fallback_notice(SealKeyErrorKind kind);

// ---- candidates ---------------------------------------------------------------

// PreparedCandidate: one engine output kept for recognition, with what the
// second run needs to redact the same input again.
struct PreparedCandidate {
  std::vector<uint8_t> input;
  std::vector<RegionInput> regions;
  std::vector<LabelInput> labels;
  std::optional<std::string> source_filename;
  bool draw_box = false;
  bool preserve_metadata = false;
  bool remove_labels = false;
  std::vector<uint8_t> bytes;
  std::string sha256;
  uint64_t sequence = 0;
};

using CandidateStore = HeldStore<PreparedCandidate>;

// Candidates: the managed state; at most two entries after any insertion.
using Candidates = Guarded<CandidateStore>;

// ---- the commands ---------------------------------------------------------------

// RedactionServices: the states and services the commands work with. The
// clock and the seal key are given so that a test can choose the moment and
// the keyring's answer.
struct RedactionServices {
  ApprovedWritePaths& write_paths;
  PendingDeliveries& pending;
  Candidates& candidates;
  std::function<Rfc3339Instant()> now = [] { return rfc3339_instant_of(std::chrono::system_clock::now()); };
  std::function<Result<SealKeys, SealKeyError>()> seal_keys = [] { return load_or_create_seal_key(); };
  std::function<QpdfConfig()> qpdf = [] { return locate_qpdf(); };
};

// RedactRequest: the arguments of redact_pdf (prepare_candidate reads the
// same but the output path, the anchor and the password).
struct RedactRequest {
  std::vector<uint8_t> input;
  std::string output_path;
  std::optional<std::string> source_filename;
  std::vector<RegionInput> regions;
  bool draw_box = false;
  bool preserve_metadata = false;
  std::optional<bool> remove_labels;
  std::optional<std::string> anchor_tsa_url;
  std::optional<SensitiveText> encrypt_password;
  std::vector<LabelInput> labels;
};

// DeliveryReceipt: the staged delivery's id and a copy of its summary.
struct DeliveryReceipt {
  std::string delivery_id;
  RedactionSummary summary;
};

// redact_pdf checks the request, redacts the input and stages the output in
// the pending deliveries: sealed with the install's seal key (a one-time key
// and its notice when that cannot be had), or, with an encryption password,
// encrypted with a version-1 report. The password is wiped on every path.
// Failures, in order: kNoRedactionRegions, kEmptyEncryptionPassword,
// kEncryptPasswordRefusal (a line break or NUL), the write approval's
// sentence, kSubstitutionWithoutLabels, the label binding's sentences,
// check_engine_inputs' refusals, the engine's error text, the one-time key's error, the
// staging's, export's or store's refusal.
Result<DeliveryReceipt> redact_pdf(RedactionServices& services, RedactRequest request);

// CandidateReceipt: the id a prepared candidate is kept under and the
// SHA-256 of its bytes.
struct CandidateReceipt {
  std::string candidate_id;
  std::string sha256;
};

// prepare_candidate redacts without a layer and keeps the output under a
// fresh id, first dropping the oldest candidates while more than one is
// held. Failures: kNoRedactionRegions, the binding's sentences, the engine's
// error text, "candidate id: {}", kCandidatePoisoned; the store is then
// unchanged.
Result<CandidateReceipt> prepare_candidate(RedactionServices& services, RedactRequest request);

// candidate_bytes answers a copy of the candidate's bytes; the candidate
// stays. Failures: kUnknownCandidateId, kCandidatePoisoned.
Result<std::vector<uint8_t>> candidate_bytes(Candidates& candidates, std::string_view id);

// abort_candidate drops the candidate if there is one; never fails.
void abort_candidate(Candidates& candidates, std::string_view id);

// FinalizeRequest: the arguments of finalize_candidate.
struct FinalizeRequest {
  std::string candidate_id;
  std::string output_path;
  std::optional<std::string> anchor_tsa_url;
  OcrLayerInput ocr_layer;
};

// finalize_candidate takes the candidate (after the write approval, so a
// refused path leaves it in place), binds the layer to the candidate's bytes
// by digest, redacts the candidate's input again with the layer drawn and
// stages the sealed delivery. Failures: the approval's sentence,
// kCandidatePoisoned, kUnknownCandidateId, kLayerFromOtherBytes, the layer's,
// regions', labels' and engine's sentences, the staging's refusal.
Result<DeliveryReceipt> finalize_candidate(RedactionServices& services, FinalizeRequest request);

// add_redaction_commands puts "redact_pdf", "prepare_candidate",
// "candidate_bytes", "abort_candidate" and "finalize_candidate" in |router|,
// all on the main thread; the states in |services| must outlive it.
void add_redaction_commands(CommandRouter& router, RedactionServices& services);

}  // namespace veskar
