/*
 * Turns a redaction outcome into a summary record and writes that record as compact JSON.
 * prepared_summary fills in the paths, digests, tallies and audit entries that the outcome already
 * settles; fields it does not touch keep their defaults. Both writers build on
 * redaction_summary_json, so the summary inside a delivery receipt has the same keys in the same
 * order as one written alone.
 */
#include "veskar/delivery/summary.hpp"

#include <exception>
#include <utility>

#include "veskar/base/digest.hpp"

namespace veskar {
namespace {

OrderedJson summary_texts_json(const std::vector<std::string>& texts) {
  OrderedJson out = OrderedJson::array();
  for (const std::string& t : texts) out.push_back(t);
  return out;
}

}  // namespace

std::vector<AuditEntry> audit_entries_of(const std::vector<RegionRecord>& records) {
  std::vector<AuditEntry> entries;
  entries.reserve(records.size());
  for (const RegionRecord& r : records) {
    AuditEntry e;
    e.page = r.page;
    e.bbox = BBox{r.x, r.y, r.width, r.height};
    e.timestamp = r.timestamp;
    e.reason_code = r.reason_code;
    // Only a record with a failure sets a verification here; without one the entry keeps the value
    // AuditEntry starts with.
    if (r.failure) e.verification = Verification{StepResult::Fail, *r.failure};
    entries.push_back(std::move(e));
  }
  return entries;
}

RedactionSummary prepared_summary(const RedactionOutcome& outcome, std::string_view output_path,
                                  std::string_view input_sha256) {
  RedactionSummary s;
  s.output_path = std::string(output_path);
  // The suffix goes after the whole output path, extension included: "/d/a.pdf" gives
  // "/d/a.pdf.audit.json".
  s.audit_log_path = s.output_path + ".audit.json";
  s.audit_html_path = s.output_path + ".audit.html";
  s.input_sha256 = std::string(input_sha256);
  // Hashed from the bytes as they are now, so a later change to outcome.output is not reflected
  // here.
  s.output_sha256 = sha256_hex(outcome.output);
  s.metadata_scrubbed = outcome.metadata_scrubbed;
  s.metadata_preserved_by_request = outcome.metadata_preserved_by_request;
  s.disclosures = outcome.disclosures;
  s.audit = audit_entries_of(outcome.entries);
  s.label_tally = LabelTally{outcome.labels_placed, outcome.labels_unencodable, outcome.labels_unfit};
  return s;
}

OrderedJson redaction_summary_json(const RedactionSummary& s) {
  OrderedJson o = OrderedJson::object();
  o["output_path"] = s.output_path;
  o["audit_log_path"] = s.audit_log_path;
  o["audit_html_path"] = s.audit_html_path;
  o["input_sha256"] = s.input_sha256;
  o["output_sha256"] = s.output_sha256;
  o["published_sha256"] = s.published_sha256;
  // An absent optional is written as null, so the key is present either way; anchor_path and
  // anchored below do the same.
  o["signature_public_key"] = json_or_null(s.signature_public_key);
  o["sealed"] = s.sealed;
  o["all_passed"] = s.all_passed;
  o["metadata_scrubbed"] = s.metadata_scrubbed;
  o["metadata_preserved_by_request"] = s.metadata_preserved_by_request;
  o["warnings"] = summary_texts_json(s.warnings);
  o["disclosures"] = summary_texts_json(s.disclosures);
  OrderedJson audit = OrderedJson::array();
  for (const AuditEntry& e : s.audit) audit.push_back(audit_entry_json(e));
  o["audit"] = std::move(audit);
  o["anchor_path"] = json_or_null(s.anchor_path);
  o["anchored"] = json_or_null(s.anchored);
  o["audit_schema"] = s.audit_schema;
  write_audit_v2_view_field(o, s.audit_v2_view);
  o["label_tally"] = OrderedJson::object();
  o["label_tally"]["applied"] = s.label_tally.applied;
  o["label_tally"]["unencodable"] = s.label_tally.unencodable;
  o["label_tally"]["overflow"] = s.label_tally.overflow;
  // This key is left out when there is no tally, not written as null.
  if (s.ocr_layer_tally) {
    o["ocr_layer_tally"] = OrderedJson::object();
    o["ocr_layer_tally"]["drawn"] = s.ocr_layer_tally->drawn;
    o["ocr_layer_tally"]["unencodable"] = s.ocr_layer_tally->unencodable;
  }
  return o;
}

Result<std::string> write_redaction_summary(const RedactionSummary& summary) {
  try {
    return write_json_compact_ordered(redaction_summary_json(summary));
  } catch (const std::exception& e) {
    // An exception from building or writing the JSON becomes an error with its own text, so
    // callers have one failure path.
    return fail(std::string(e.what()));
  }
}

Result<std::string> write_delivery_receipt(const Result<std::string>& delivery_id, const RedactionSummary& summary) {
  // The id comes in as a Result so that its failure is passed on before anything is built.
  if (!delivery_id.ok()) return fail(delivery_id.error());
  try {
    OrderedJson o = OrderedJson::object();
    o["delivery_id"] = *delivery_id;
    o["summary"] = redaction_summary_json(summary);
    return write_json_compact_ordered(o);
  } catch (const std::exception& e) {
    return fail(std::string(e.what()));
  }
}

}  // namespace veskar
