// The manifest's one written form and its strict reader. Writing goes through
// the shared ordered writer, reading through the shared strict reader: the
// JSON grammar, UTF-8, duplicate keys (compared after unescaping), the depth
// bound and the number kinds are theirs; this file adds the record shapes.
#include "batch_manifest/manifest_internal.hpp"

#include <array>
#include <initializer_list>

#include "veskar/base/json.hpp"

namespace veskar::batch {

namespace {

constexpr std::array<std::string_view, 4> kRunStatusNames = {"in_progress", "complete", "incomplete", "cancelled"};
constexpr std::array<std::string_view, 8> kDispositionNames = {
    "produced",      "already_produced",  "no_occurrences", "not_searchable",
    "unresolved",    "skipped_encrypted", "failed",         "cancelled",
};
constexpr std::array<std::string_view, 23> kReasonCodeNames = {
    "pages_unreadable",     "pages_without_text",  "password_protected",   "plan_blockers",
    "labels_unencodable",   "survivors_remaining", "terms_unlocated",      "source_check_threw",
    "survivor_check_threw", "labels_short",        "read_failed",          "analyse_failed",
    "prepare_failed",       "commit_failed",       "destination_exists",   "sidecar_exists",
    "cancelled",            "pages_with_images",   "attachments_present",  "terms_in_annotations",
    "terms_in_form_fields", "terms_in_metadata",   "terms_in_outline",
};

// ---- Writing ---------------------------------------------------------------------

OrderedJson row_json(const FileRow& row) {
  OrderedJson source = OrderedJson::object();
  source["name"] = row.source.name;
  source["sha256"] = json_or_null(row.source.sha256);
  source["bytes"] = json_or_null(row.source.bytes);
  source["pages"] = json_or_null(row.source.pages);

  OrderedJson reason(nullptr);
  if (row.reason) {
    reason = OrderedJson::object();
    reason["code"] = reason_code_name(row.reason->code);
    reason["count"] = json_or_null(row.reason->count);
  }

  OrderedJson output(nullptr);
  if (row.output) {
    const Output& o = *row.output;
    output = OrderedJson::object();
    output["name"] = o.name;
    output["sha256"] = o.sha256;
    output["sealed"] = o.sealed;
    output["all_passed"] = o.all_passed;
    output["audit_schema"] = o.audit_schema;
    output["audit_log"] = o.audit_log;
    output["seal_public_key"] = json_or_null(o.seal_public_key);
    output["warnings_count"] = o.warnings_count;
    output["occurrences_removed"] = o.occurrences_removed;
    output["labels_applied"] = o.labels_applied;
    output["sidecars_missing"] = o.sidecars_missing;
  }

  OrderedJson out = OrderedJson::object();
  out["index"] = row.index;
  out["source"] = std::move(source);
  out["disposition"] = disposition_name(row.disposition);
  out["reason"] = std::move(reason);
  out["output"] = std::move(output);
  out["bates"] = nullptr;
  return out;
}

// ---- Reading ---------------------------------------------------------------------

// Decode failures carry no detail: every one of them is NotSchema.
struct Refused {};

// has_exact_keys: as many members as |keys| and every key among them.
bool has_exact_keys(const Json& value, std::initializer_list<std::string_view> keys) {
  if (!value.is_object() || value.size() != keys.size()) return false;
  for (std::string_view key : keys) {
    if (!value.contains(key)) return false;
  }
  return true;
}

void require_keys(const Json& value, std::initializer_list<std::string_view> keys) {
  if (!has_exact_keys(value, keys)) throw Refused{};
}

std::string text_of(const Json& value) {
  if (!value.is_string()) throw Refused{};
  return value.get<std::string>();
}

// Only the reader's unsigned kind is a u64: a negative integer is signed, and
// a fraction, an exponent form or a value past 2^64 - 1 is a float.
uint64_t u64_of(const Json& value) {
  if (!value.is_number_unsigned()) throw Refused{};
  return value.get<uint64_t>();
}

bool bool_of(const Json& value) {
  if (!value.is_boolean()) throw Refused{};
  return value.get<bool>();
}

std::optional<std::string> optional_text_of(const Json& value) {
  if (value.is_null()) return std::nullopt;
  return text_of(value);
}

std::optional<uint64_t> optional_u64_of(const Json& value) {
  if (value.is_null()) return std::nullopt;
  return u64_of(value);
}

template <class E, size_t N>
E enum_of(const Json& value, const std::array<std::string_view, N>& names) {
  const std::string text = text_of(value);
  for (size_t i = 0; i < N; ++i) {
    if (names[i] == text) return static_cast<E>(i);
  }
  throw Refused{};
}

Run run_of(const Json& v) {
  require_keys(v, {"id", "started_at", "finished_at", "status", "app_version", "engine_commit", "decision_channel",
                   "one_time_key", "files_planned", "resumes"});
  Run run;
  run.id = text_of(v["id"]);
  run.started_at = text_of(v["started_at"]);
  run.finished_at = optional_text_of(v["finished_at"]);
  run.status = enum_of<RunStatus>(v["status"], kRunStatusNames);
  run.app_version = text_of(v["app_version"]);
  run.engine_commit = text_of(v["engine_commit"]);
  run.decision_channel = text_of(v["decision_channel"]);
  run.one_time_key = bool_of(v["one_time_key"]);
  run.files_planned = u64_of(v["files_planned"]);
  run.resumes = optional_text_of(v["resumes"]);
  return run;
}

Terms terms_of(const Json& v) {
  require_keys(v, {"count", "case_sensitive", "whole_word", "substitutions", "mac"});
  Terms terms;
  terms.count = u64_of(v["count"]);
  terms.case_sensitive = bool_of(v["case_sensitive"]);
  terms.whole_word = bool_of(v["whole_word"]);
  terms.substitutions = u64_of(v["substitutions"]);
  terms.mac = optional_text_of(v["mac"]);
  return terms;
}

Naming naming_of(const Json& v) {
  require_keys(v, {"template", "pinned_date"});
  return Naming{text_of(v["template"]), text_of(v["pinned_date"])};
}

Output output_of(const Json& v) {
  require_keys(v, {"name", "sha256", "sealed", "all_passed", "audit_schema", "audit_log", "seal_public_key",
                   "warnings_count", "occurrences_removed", "labels_applied", "sidecars_missing"});
  Output o;
  o.name = text_of(v["name"]);
  o.sha256 = text_of(v["sha256"]);
  o.sealed = bool_of(v["sealed"]);
  o.all_passed = bool_of(v["all_passed"]);
  o.audit_schema = text_of(v["audit_schema"]);
  o.audit_log = text_of(v["audit_log"]);
  o.seal_public_key = optional_text_of(v["seal_public_key"]);
  o.warnings_count = u64_of(v["warnings_count"]);
  o.occurrences_removed = u64_of(v["occurrences_removed"]);
  o.labels_applied = u64_of(v["labels_applied"]);
  o.sidecars_missing = bool_of(v["sidecars_missing"]);
  return o;
}

FileRow row_of(const Json& v) {
  require_keys(v, {"index", "source", "disposition", "reason", "output", "bates"});
  FileRow row;
  row.index = u64_of(v["index"]);
  const Json& source = v["source"];
  require_keys(source, {"name", "sha256", "bytes", "pages"});
  row.source.name = text_of(source["name"]);
  row.source.sha256 = optional_text_of(source["sha256"]);
  row.source.bytes = optional_u64_of(source["bytes"]);
  row.source.pages = optional_u64_of(source["pages"]);
  row.disposition = enum_of<Disposition>(v["disposition"], kDispositionNames);
  if (const Json& reason = v["reason"]; !reason.is_null()) {
    require_keys(reason, {"code", "count"});
    row.reason = Reason{enum_of<ReasonCode>(reason["code"], kReasonCodeNames), optional_u64_of(reason["count"])};
  }
  if (const Json& output = v["output"]; !output.is_null()) row.output = output_of(output);
  if (!v["bates"].is_null()) throw Refused{};
  return row;
}

Totals totals_of(const Json& v) {
  require_keys(v, {"files", "produced", "already_produced", "no_occurrences", "not_searchable", "unresolved",
                   "skipped_encrypted", "failed", "cancelled", "needs_you"});
  Totals t;
  t.files = u64_of(v["files"]);
  t.produced = u64_of(v["produced"]);
  t.already_produced = u64_of(v["already_produced"]);
  t.no_occurrences = u64_of(v["no_occurrences"]);
  t.not_searchable = u64_of(v["not_searchable"]);
  t.unresolved = u64_of(v["unresolved"]);
  t.skipped_encrypted = u64_of(v["skipped_encrypted"]);
  t.failed = u64_of(v["failed"]);
  t.cancelled = u64_of(v["cancelled"]);
  t.needs_you = u64_of(v["needs_you"]);
  return t;
}

BatchManifest manifest_of(const Json& v) {
  require_keys(v, {"schema", "run", "source_dir", "output_dir", "terms", "naming", "files", "totals"});
  BatchManifest m;
  m.schema = text_of(v["schema"]);
  m.run = run_of(v["run"]);
  m.source_dir = text_of(v["source_dir"]);
  m.output_dir = text_of(v["output_dir"]);
  m.terms = terms_of(v["terms"]);
  m.naming = naming_of(v["naming"]);
  const Json& files = v["files"];
  if (!files.is_array()) throw Refused{};
  m.files.reserve(files.size());
  for (const Json& row : files) m.files.push_back(row_of(row));
  m.totals = totals_of(v["totals"]);
  return m;
}

}  // namespace

std::string_view run_status_name(RunStatus status) { return kRunStatusNames.at(static_cast<size_t>(status)); }
std::string_view disposition_name(Disposition disposition) {
  return kDispositionNames.at(static_cast<size_t>(disposition));
}
std::string_view reason_code_name(ReasonCode code) { return kReasonCodeNames.at(static_cast<size_t>(code)); }

bool is_settled(Disposition disposition) {
  return disposition == Disposition::produced || disposition == Disposition::already_produced ||
         disposition == Disposition::no_occurrences;
}

std::string manifest_seal_error_text(const ManifestSealError& error) {
  switch (error.kind) {
    case ManifestSealError::Kind::NoSeal: return "the manifest carries no seal";
    case ManifestSealError::Kind::SealInvalid: return "the manifest's seal is not valid: " + error.seal_reason;
    case ManifestSealError::Kind::NotSchema: return "the manifest is not an " + std::string(kManifestSchema) + " document";
    case ManifestSealError::Kind::Contradiction: return "the manifest contradicts itself: " + error.rule;
  }
  return "the manifest is not an " + std::string(kManifestSchema) + " document";
}

OrderedJson manifest_json(const BatchManifest& m) {
  OrderedJson run = OrderedJson::object();
  run["id"] = m.run.id;
  run["started_at"] = m.run.started_at;
  run["finished_at"] = json_or_null(m.run.finished_at);
  run["status"] = run_status_name(m.run.status);
  run["app_version"] = m.run.app_version;
  run["engine_commit"] = m.run.engine_commit;
  run["decision_channel"] = m.run.decision_channel;
  run["one_time_key"] = m.run.one_time_key;
  run["files_planned"] = m.run.files_planned;
  run["resumes"] = json_or_null(m.run.resumes);

  OrderedJson terms = OrderedJson::object();
  terms["count"] = m.terms.count;
  terms["case_sensitive"] = m.terms.case_sensitive;
  terms["whole_word"] = m.terms.whole_word;
  terms["substitutions"] = m.terms.substitutions;
  terms["mac"] = json_or_null(m.terms.mac);

  OrderedJson naming = OrderedJson::object();
  naming["template"] = m.naming.template_;
  naming["pinned_date"] = m.naming.pinned_date;

  OrderedJson files = OrderedJson::array();
  for (const FileRow& row : m.files) files.push_back(row_json(row));

  const Totals& t = m.totals;
  OrderedJson totals = OrderedJson::object();
  totals["files"] = t.files;
  totals["produced"] = t.produced;
  totals["already_produced"] = t.already_produced;
  totals["no_occurrences"] = t.no_occurrences;
  totals["not_searchable"] = t.not_searchable;
  totals["unresolved"] = t.unresolved;
  totals["skipped_encrypted"] = t.skipped_encrypted;
  totals["failed"] = t.failed;
  totals["cancelled"] = t.cancelled;
  totals["needs_you"] = t.needs_you;

  OrderedJson doc = OrderedJson::object();
  doc["schema"] = m.schema;
  doc["run"] = std::move(run);
  doc["source_dir"] = m.source_dir;
  doc["output_dir"] = m.output_dir;
  doc["terms"] = std::move(terms);
  doc["naming"] = std::move(naming);
  doc["files"] = std::move(files);
  doc["totals"] = std::move(totals);
  return doc;
}

std::string render_manifest_json(const BatchManifest& m) {
  std::string text = write_json_pretty_ordered(manifest_json(m));
  text += '\n';
  return text;
}

Result<Json, JsonError> parse_manifest_text(std::string_view text) {
  // The shared reader's defaults are this format's rules: repeated keys
  // refused after unescaping, at most 127 levels, only JSON whitespace around
  // the value (a byte-order mark starts no value).
  return parse_json(text);
}

Result<BatchManifest, ManifestSealError> read_batch_manifest_json(std::string_view text) {
  auto value = parse_manifest_text(text);
  if (!value) return fail(ManifestSealError::not_schema());
  try {
    return manifest_of(*value);
  } catch (const Refused&) {
    return fail(ManifestSealError::not_schema());
  }
}

Result<BatchManifest, ManifestSealError> read_batch_manifest_json(std::span<const uint8_t> text) {
  return read_batch_manifest_json(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
}

}  // namespace veskar::batch
