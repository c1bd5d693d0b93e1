#include <algorithm>
#include <utility>

#include "redaction_commands_internal.hpp"
#include "veskar/base/digest.hpp"
#include "veskar/base/engine_error.hpp"
#include "veskar/redaction_commands/redaction_commands.hpp"

namespace veskar {
namespace {

char candidates_ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

std::string candidates_lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), candidates_ascii_lower);
  return out;
}

}  // namespace

Result<CandidateReceipt> prepare_candidate(RedactionServices& services, RedactRequest request) {
  const QpdfConfig qpdf = services.qpdf();
  if (request.regions.empty()) return fail(std::string(kNoRedactionRegions));
  // Substitution regions without labels are refused at finalisation, which
  // stages the delivery; this run only shows the interface what to read.
  auto run = redaction_commands_detail::run_engine(
      services, qpdf, request.input, request.regions, request.labels,
      engine_options(request.draw_box, request.preserve_metadata, request.remove_labels), nullptr);
  if (!run) return fail(run.take_error());

  PreparedCandidate candidate;
  {
    redaction_commands_detail::OutcomeWipe wipe(run->outcome);
    candidate.bytes = std::move(run->outcome.output);
  }
  candidate.sha256 = sha256_hex(candidate.bytes);
  candidate.input = std::move(request.input);
  candidate.regions = std::move(request.regions);
  candidate.labels = std::move(request.labels);
  candidate.source_filename = std::move(request.source_filename);
  candidate.draw_box = request.draw_box;
  candidate.preserve_metadata = request.preserve_metadata;
  candidate.remove_labels = request.remove_labels.value_or(false);

  auto id = new_random_id("candidate id");
  if (!id) return fail(id.take_error());
  CandidateReceipt receipt{*id, candidate.sha256};
  const bool held = services.candidates.with([&](CandidateStore& store) {
    // The newest older candidate survives beside the new one, so that an
    // interface finishing one document while preparing the next loses
    // nothing; anything older goes.
    store.admit(*id, std::move(candidate), 2);
  });
  if (!held) return fail(std::string(kCandidatePoisoned));
  return receipt;
}

Result<std::vector<uint8_t>> candidate_bytes(Candidates& candidates, std::string_view id) {
  return held_bytes(candidates, id, kCandidatePoisoned, kUnknownCandidateId);
}

void abort_candidate(Candidates& candidates, std::string_view id) { drop_held(candidates, id); }

Result<DeliveryReceipt> finalize_candidate(RedactionServices& services, FinalizeRequest request) {
  // A refused path or qpdf leaves the candidate in place for a retry.
  if (Status approved = approve_write(services.write_paths, request.output_path); !approved)
    return fail(approved.take_error());
  const QpdfConfig qpdf = services.qpdf();

  auto taken = take_held(services.candidates, request.candidate_id, kCandidatePoisoned, kUnknownCandidateId);
  if (!taken) return fail(taken.take_error());
  PreparedCandidate candidate = std::move(taken).value();

  // The text must have been read from exactly the bytes the interface was
  // given; the digest is compared without regard to letter case and kept in
  // lower case, the form the layer's declaration records.
  std::string& asserted = request.ocr_layer.asserted.candidate_sha256;
  if (asserted.size() != candidate.sha256.size() || candidates_lower(asserted) != candidates_lower(candidate.sha256))
    return fail(std::string(kLayerFromOtherBytes));
  asserted = candidates_lower(asserted);

  auto layer = text_layer_spec(request.ocr_layer);
  if (!layer) return fail(layer.take_error());
  if (candidate.regions.empty()) return fail(std::string(kNoRedactionRegions));
  const RequiredGates gates = required_gates(candidate.regions, true);
  const uint32_t scanned = scanned_region_count(candidate.regions);
  if (has_substitution_region(candidate.regions) && candidate.labels.empty())
    return fail(std::string(kSubstitutionWithoutLabels));
  auto run = redaction_commands_detail::run_engine(
      services, qpdf, candidate.input, candidate.regions, candidate.labels,
      engine_options(candidate.draw_box, candidate.preserve_metadata, candidate.remove_labels), &*layer);
  if (!run) return fail(run.take_error());
  RedactionOutcome& outcome = run->outcome;
  redaction_commands_detail::OutcomeWipe wipe(outcome);

  DeliveryContext context;
  context.output_path = request.output_path;
  context.source_filename = candidate.source_filename;
  context.input_sha256 = sha256_hex(candidate.input);
  context.timestamp = run->timestamp;
  context.anchor_tsa_url = request.anchor_tsa_url;
  context.required_gates = gates;
  context.scanned_regions = scanned;
  context.layer_words = saturating_u32(outcome.layer_words_written);
  context.text_layer_drawn = true;
  context.qpdf_version = qpdf_version(qpdf);
  return redaction_commands_detail::stage_with_install_keys(services, qpdf, outcome, std::move(context));
}

}  // namespace veskar
