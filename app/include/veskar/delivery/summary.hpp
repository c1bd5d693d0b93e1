// What the redaction commands answer the interface: the summary of a
// prepared (and later committed) delivery and the receipt that hands its
// delivery id over. Both are compact JSON with their keys in a fixed order;
// the interface reads its tallies and sidecar paths from them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veskar/base/json.hpp"
#include "veskar/base/result.hpp"
#include "veskar/engine/engine.hpp"
#include "veskar/report/audit_v1.hpp"
#include "veskar/views/check_result_view.hpp"

namespace veskar {

// LabelTally: replacement labels placed, not encodable in the label font,
// and too wide for their region.
struct LabelTally {
  uint64_t applied = 0;
  uint64_t unencodable = 0;
  uint64_t overflow = 0;
  bool operator==(const LabelTally&) const = default;
};

// OcrLayerTally: recognised words written into the text layer, and those
// that could not be.
struct OcrLayerTally {
  uint64_t drawn = 0;
  uint64_t unencodable = 0;
  bool operator==(const OcrLayerTally&) const = default;
};

// RedactionSummary: its members in the order of its JSON keys.
// |published_sha256| is empty, |anchor_path| and |anchored| absent, until
// the delivery is committed; |ocr_layer_tally| is present only for a
// delivery that drew a recognised-text layer.
struct RedactionSummary {
  std::string output_path;
  std::string audit_log_path;
  std::string audit_html_path;
  std::string input_sha256;
  std::string output_sha256;
  std::string published_sha256;
  std::optional<std::string> signature_public_key;
  bool sealed = false;
  bool all_passed = false;
  bool metadata_scrubbed = false;
  bool metadata_preserved_by_request = false;
  std::vector<std::string> warnings;
  std::vector<std::string> disclosures;
  std::vector<AuditEntry> audit;
  std::optional<std::string> anchor_path;
  std::optional<bool> anchored;
  std::string audit_schema;
  std::optional<CheckResultView> audit_v2_view;
  LabelTally label_tally;
  std::optional<OcrLayerTally> ocr_layer_tally;
  bool operator==(const RedactionSummary&) const = default;
};

// audit_entries_of returns one entry per region record, in region order: a
// region the engine proved empty passes, any other fails with the engine's
// reason as its detail.
std::vector<AuditEntry> audit_entries_of(const std::vector<RegionRecord>& records);

// prepared_summary returns the summary of |outcome| about to be delivered at
// |output_path| from input bytes whose SHA-256 is |input_sha256|: the
// sidecar paths, the digest of the engine's output, the metadata flags, the
// disclosures, the entries and the label tally. The caller sets what
// depends on how the output is delivered (key, seal, verdict, warnings,
// schema, view, the text layer's tally).
RedactionSummary prepared_summary(const RedactionOutcome& outcome, std::string_view output_path,
                                  std::string_view input_sha256);

// redaction_summary_json returns the summary as its JSON object.
OrderedJson redaction_summary_json(const RedactionSummary& summary);

// write_redaction_summary returns the summary as compact JSON, or the JSON
// writer's error text.
Result<std::string> write_redaction_summary(const RedactionSummary& summary);

// write_delivery_receipt returns {"delivery_id", "summary"} as compact JSON
// for a staged delivery; for a command that failed, its error sentence.
Result<std::string> write_delivery_receipt(const Result<std::string>& delivery_id, const RedactionSummary& summary);

}  // namespace veskar
