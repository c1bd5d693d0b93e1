// What the benchmarks that build a release report feed it: the evidence the
// engine reports of an output that kept nothing (every check clear, no
// regions: a benchmark that measures regions adds them and the sweep of
// their removed text), and the provenance of a desktop build.
#pragma once

#include "veskar/evidence/output_evidence.hpp"
#include "veskar/release/audit_v2_build.hpp"

namespace veskar_bench {

inline veskar::OutputEvidence clean_evidence() {
  veskar::OutputEvidence e;
  e.metadata_absent = true;
  e.piece_info_absent = true;
  e.optional_content.kind = veskar::OptionalContentEvidence::Kind::clean;
  e.attachments_state = veskar::kTriStateClear;
  e.annotations_state = veskar::kTriStateClear;
  e.actions_state = veskar::kTriStateClear;
  e.revisions_state = veskar::kTriStateClear;
  e.semantic_text.kind = veskar::SemanticTextState::Kind::clean;
  e.label_sources.incomplete = false;
  e.label_match = veskar::kLabelMatchClean;
  return e;
}

inline veskar::ReportProvenance bench_provenance() {
  return {"0.9.0", "0.9.0", "11.9.0", "linux", "unknown", veskar::DecisionChannel::HumanDesktop};
}

}  // namespace veskar_bench
