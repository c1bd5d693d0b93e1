// The manifest's one written form and its strict reader. Writing goes through
// the shared ordered writer, reading through the one strict record reader
// (json_record): the JSON grammar, UTF-8, duplicate keys (compared after
// unescaping), the depth bound and the number kinds are its; this file adds
// the record shapes: objects only, every key required, no other key. The
// manifest the interface composes reads by the same records with two
// allowances (see ManifestForm).
#include "batch_manifest/manifest_internal.hpp"

#include <array>
#include <functional>
#include <initializer_list>

#include "veskar/base/json.hpp"
#include "veskar/base/json_record.hpp"

namespace veskar::batch {

namespace {

constexpr std::array<std::string_view, 3> kOutputVerdictNames = {"safe_to_send", "needs_review", "unsafe"};
constexpr std::array<std::string_view, 4> kRunStatusNames = {"in_progress", "complete", "incomplete", "cancelled"};
constexpr std::array<std::string_view, 8> kDispositionNames = {
    "produced",   "already_produced",  "no_occurrences", "not_searchable",
    "unresolved", "skipped_encrypted", "failed",         "cancelled",
};
constexpr std::array<std::string_view, 23> kReasonCodeNames = {
    "pages_unreadable",     "pages_without_text", "password_protected", "plan_blockers",        "labels_unencodable",
    "survivors_remaining",  "terms_unlocated",    "source_check_threw", "survivor_check_threw", "labels_short",
    "read_failed",          "analyse_failed",     "prepare_failed",     "commit_failed",        "destination_exists",
    "sidecar_exists",       "cancelled",          "pages_with_images",  "attachments_present",  "terms_in_annotations",
    "terms_in_form_fields", "terms_in_metadata",  "terms_in_outline",
};

// ---- Writing ---------------------------------------------------------------------

// row_json writes one row; |verdict_member| is whether every output has the
// `verdict` member (version 2) or only one that holds a verdict (version 1, as
// the builds that kept it there wrote it).
OrderedJson row_json(const FileRow& row, bool verdict_member) {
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
    if (o.verdict) {
      output["verdict"] = output_verdict_name(*o.verdict);
    } else if (verdict_member) {
      output["verdict"] = nullptr;
    }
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

using json_record::Field;
using json_record::Read;
using json_record::Reader;
using json_record::take;

// ManifestForm: the written manifest is objects only with every key. The
// one the interface composes is built by script, where a value left
// undefined drops its key: a member that may be null may be left out there
// (read as absent), and a record may also come as the array of its values
// in declaration order.
enum class ManifestForm { written, composed };

// ManifestMembers: a record's keys as each form requires them.
template <size_t N>
struct ManifestMembers {
  std::array<Field, N> written;
  std::array<Field, N> composed;
};

// manifest_members: a record's keys, every one required when written; in a
// composed record the members at |nullable| may be left out.
template <size_t N>
constexpr ManifestMembers<N> manifest_members(const std::string_view (&keys)[N],
                                              std::initializer_list<size_t> nullable = {}) {
  ManifestMembers<N> members{};
  for (size_t i = 0; i < N; ++i) members.written[i] = members.composed[i] = Field{keys[i], true};
  for (size_t i : nullable) members.composed[i].required = false;
  return members;
}

// read_manifest_record reads one record of the manifest: an object with
// exactly |members| as keys, in any order, and no other key; a composed one
// may also be the array form.
template <size_t N>
Read<void> read_manifest_record(Reader& rd, ManifestForm form, std::string_view name, const ManifestMembers<N>& members,
                                const std::function<Read<void>(size_t)>& member) {
  const bool written = form == ManifestForm::written;
  auto given = rd.record({name, written ? members.written : members.composed, true, written}, member);
  if (!given) return fail(given.take_error());
  return {};
}

// read_manifest_enum reads one of |names| as a string; no other form.
template <class E, size_t N>
Read<E> read_manifest_enum(Reader& rd, const std::array<std::string_view, N>& names) {
  auto text = rd.text();
  if (!text) return fail(text.take_error());
  for (size_t i = 0; i < N; ++i) {
    if (names[i] == *text) return static_cast<E>(i);
  }
  return rd.invalid(rd.cursor().last(),
                    "unknown variant `" + *text + "`, expected " + json_record::expected_list(names));
}

// read_nullable reads null, or a value |read_one| reads into |out|.
template <class T, class F>
Read<void> read_nullable(Reader& rd, std::optional<T>& out, F read_one) {
  auto null = rd.null();
  if (!null) return fail(null.take_error());
  if (*null) return {};
  return take(read_one(rd), out.emplace());
}

Read<Run> read_run(Reader& rd, ManifestForm form) {
  static constexpr auto kFields =
      manifest_members({"id", "started_at", "finished_at", "status", "app_version", "engine_commit", "decision_channel",
                        "one_time_key", "files_planned", "resumes"},
                       {2, 9});
  Run run;
  auto r = read_manifest_record(rd, form, "struct Run", kFields, [&](size_t i) -> Read<void> {
    switch (i) {
      case 0:
        return take(rd.text(), run.id);
      case 1:
        return take(rd.text(), run.started_at);
      case 2:
        return take(rd.optional_text(), run.finished_at);
      case 3:
        return take(read_manifest_enum<RunStatus>(rd, kRunStatusNames), run.status);
      case 4:
        return take(rd.text(), run.app_version);
      case 5:
        return take(rd.text(), run.engine_commit);
      case 6:
        return take(rd.text(), run.decision_channel);
      case 7:
        return take(rd.flag(), run.one_time_key);
      case 8:
        return take(rd.count(), run.files_planned);
      default:
        return take(rd.optional_text(), run.resumes);
    }
  });
  if (!r) return fail(r.take_error());
  return run;
}

Read<Terms> read_terms(Reader& rd, ManifestForm form) {
  static constexpr auto kFields =
      manifest_members({"count", "case_sensitive", "whole_word", "substitutions", "mac"}, {4});
  Terms terms;
  auto r = read_manifest_record(rd, form, "struct Terms", kFields, [&](size_t i) -> Read<void> {
    switch (i) {
      case 0:
        return take(rd.count(), terms.count);
      case 1:
        return take(rd.flag(), terms.case_sensitive);
      case 2:
        return take(rd.flag(), terms.whole_word);
      case 3:
        return take(rd.count(), terms.substitutions);
      default:
        return take(rd.optional_text(), terms.mac);
    }
  });
  if (!r) return fail(r.take_error());
  return terms;
}

Read<Naming> read_naming(Reader& rd, ManifestForm form) {
  static constexpr auto kFields = manifest_members({"template", "pinned_date"});
  Naming naming;
  auto r = read_manifest_record(rd, form, "struct Naming", kFields, [&](size_t i) -> Read<void> {
    return take(rd.text(), i == 0 ? naming.template_ : naming.pinned_date);
  });
  if (!r) return fail(r.take_error());
  return naming;
}

Read<Source> read_source(Reader& rd, ManifestForm form) {
  static constexpr auto kFields = manifest_members({"name", "sha256", "bytes", "pages"}, {1, 2, 3});
  Source source;
  auto r = read_manifest_record(rd, form, "struct Source", kFields, [&](size_t i) -> Read<void> {
    switch (i) {
      case 0:
        return take(rd.text(), source.name);
      case 1:
        return take(rd.optional_text(), source.sha256);
      case 2:
        return take(rd.optional_count(), source.bytes);
      default:
        return take(rd.optional_count(), source.pages);
    }
  });
  if (!r) return fail(r.take_error());
  return source;
}

Read<Reason> read_reason(Reader& rd, ManifestForm form) {
  static constexpr auto kFields = manifest_members({"code", "count"}, {1});
  Reason reason;
  auto r = read_manifest_record(rd, form, "struct Reason", kFields, [&](size_t i) -> Read<void> {
    if (i == 0) return take(read_manifest_enum<ReasonCode>(rd, kReasonCodeNames), reason.code);
    return take(rd.optional_count(), reason.count);
  });
  if (!r) return fail(r.take_error());
  return reason;
}

// read_output reads one output; the member `verdict` may be missing here (a
// version-1 record), and |without_verdict| counts the outputs that miss it so
// that the whole record can be held to its schema once that is known.
Read<Output> read_output(Reader& rd, ManifestForm form, size_t& without_verdict) {
  static constexpr auto kFields = [] {
    auto members =
        manifest_members({"name", "sha256", "sealed", "all_passed", "audit_schema", "audit_log", "seal_public_key",
                          "warnings_count", "occurrences_removed", "labels_applied", "sidecars_missing", "verdict"},
                         {6, 11});
    members.written[11].required = false;
    return members;
  }();
  Output o;
  bool verdict_given = false;
  auto r = read_manifest_record(rd, form, "struct Output", kFields, [&](size_t i) -> Read<void> {
    switch (i) {
      case 0:
        return take(rd.text(), o.name);
      case 1:
        return take(rd.text(), o.sha256);
      case 2:
        return take(rd.flag(), o.sealed);
      case 3:
        return take(rd.flag(), o.all_passed);
      case 4:
        return take(rd.text(), o.audit_schema);
      case 5:
        return take(rd.text(), o.audit_log);
      case 6:
        return take(rd.optional_text(), o.seal_public_key);
      case 7:
        return take(rd.count(), o.warnings_count);
      case 8:
        return take(rd.count(), o.occurrences_removed);
      case 9:
        return take(rd.count(), o.labels_applied);
      case 10:
        return take(rd.flag(), o.sidecars_missing);
      default:
        verdict_given = true;
        return read_nullable(rd, o.verdict,
                             [](Reader& r) { return read_manifest_enum<OutputVerdict>(r, kOutputVerdictNames); });
    }
  });
  if (!r) return fail(r.take_error());
  if (!verdict_given) ++without_verdict;
  return o;
}

Read<FileRow> read_row(Reader& rd, ManifestForm form, size_t& without_verdict) {
  static constexpr auto kFields =
      manifest_members({"index", "source", "disposition", "reason", "output", "bates"}, {3, 4});
  FileRow row;
  auto r = read_manifest_record(rd, form, "struct FileRow", kFields, [&](size_t i) -> Read<void> {
    switch (i) {
      case 0:
        return take(rd.count(), row.index);
      case 1:
        return take(read_source(rd, form), row.source);
      case 2:
        return take(read_manifest_enum<Disposition>(rd, kDispositionNames), row.disposition);
      case 3:
        return read_nullable(rd, row.reason, [form](Reader& r) { return read_reason(r, form); });
      case 4:
        return read_nullable(rd, row.output,
                             [form, &without_verdict](Reader& r) { return read_output(r, form, without_verdict); });
      default: {
        // Bates numbering is reserved: null is its only value.
        auto null = rd.null();
        if (!null) return fail(null.take_error());
        if (!*null) return rd.invalid_type("null");
        return {};
      }
    }
  });
  if (!r) return fail(r.take_error());
  return row;
}

Read<Totals> read_totals(Reader& rd, ManifestForm form) {
  static constexpr auto kFields =
      manifest_members({"files", "produced", "already_produced", "no_occurrences", "not_searchable", "unresolved",
                        "skipped_encrypted", "failed", "cancelled", "needs_you"});
  static constexpr uint64_t Totals::*kMembers[] = {
      &Totals::files,          &Totals::produced,   &Totals::already_produced,  &Totals::no_occurrences,
      &Totals::not_searchable, &Totals::unresolved, &Totals::skipped_encrypted, &Totals::failed,
      &Totals::cancelled,      &Totals::needs_you,
  };
  Totals t;
  auto r = read_manifest_record(rd, form, "struct Totals", kFields,
                                [&](size_t i) -> Read<void> { return take(rd.count(), t.*kMembers[i]); });
  if (!r) return fail(r.take_error());
  return t;
}

// read_manifest reads the whole record; |without_verdict| counts its outputs
// that have no `verdict` member.
Read<BatchManifest> read_manifest(Reader& rd, ManifestForm form, size_t& without_verdict) {
  static constexpr auto kFields =
      manifest_members({"schema", "run", "source_dir", "output_dir", "terms", "naming", "files", "totals"});
  BatchManifest m;
  auto r = read_manifest_record(rd, form, "struct BatchManifest", kFields, [&](size_t i) -> Read<void> {
    switch (i) {
      case 0:
        return take(rd.text(), m.schema);
      case 1:
        return take(read_run(rd, form), m.run);
      case 2:
        return take(rd.text(), m.source_dir);
      case 3:
        return take(rd.text(), m.output_dir);
      case 4:
        return take(read_terms(rd, form), m.terms);
      case 5:
        return take(read_naming(rd, form), m.naming);
      case 6:
        return json_record::take_list(
            rd, m.files, [form, &without_verdict](Reader& r) { return read_row(r, form, without_verdict); });
      default:
        return take(read_totals(rd, form), m.totals);
    }
  });
  if (!r) return fail(r.take_error());
  if (auto end = rd.finish(); !end) return fail(end.take_error());
  return m;
}

}  // namespace

std::string_view output_verdict_name(OutputVerdict verdict) {
  return kOutputVerdictNames.at(static_cast<size_t>(verdict));
}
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
    case ManifestSealError::Kind::NoSeal:
      return "the manifest carries no seal";
    case ManifestSealError::Kind::SealInvalid:
      return "the manifest's seal is not valid: " + error.seal_reason;
    case ManifestSealError::Kind::NotSchema:
      return "the manifest is not an " + std::string(kManifestSchema) + " document";
    case ManifestSealError::Kind::Contradiction:
      return "the manifest contradicts itself: " + error.rule;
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
  const bool verdict_member = m.schema != kManifestSchemaV1;
  for (const FileRow& row : m.files) files.push_back(row_json(row, verdict_member));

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
  json_record::Reader rd(text);
  auto value = rd.cursor().value();
  if (!value) return value;
  if (auto end = rd.finish(); !end) return fail(end.take_error());
  return value;
}

Result<BatchManifest, ManifestSealError> read_batch_manifest_json(std::string_view text) {
  // Every fault, of the JSON or of a record's shape, is the one sentence.
  json_record::Reader rd(text);
  size_t without_verdict = 0;
  auto manifest = read_manifest(rd, ManifestForm::written, without_verdict);
  if (!manifest) return fail(ManifestSealError::not_schema());
  // Only a version-1 record may leave the member out; every other record is
  // held to the full key set (another schema is refused by the rules).
  if (without_verdict > 0 && manifest->schema != kManifestSchemaV1) return fail(ManifestSealError::not_schema());
  return std::move(*manifest);
}

Result<BatchManifest, ManifestSealError> read_batch_manifest_json(std::span<const uint8_t> text) {
  return read_batch_manifest_json(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
}

Result<BatchManifest> read_composed_manifest(std::string_view text) {
  json_record::Reader rd(text);
  size_t without_verdict = 0;  // a composed record may leave any nullable member out
  auto manifest = read_manifest(rd, ManifestForm::composed, without_verdict);
  if (!manifest) return fail(json_record::sentence(manifest.error()));
  return std::move(*manifest);
}

}  // namespace veskar::batch
