// The production manifest: the one record a folder run keeps of itself,
// "production-manifest.json" in the output folder. It names the run, its
// search settings and naming, one row per planned input in order, and the
// totals over the rows; it never holds the search terms themselves.
//
// The core writes it in exactly one textual form (render_manifest_json) and
// accepts none that has not passed the strict reader (read_batch_manifest_json)
// and the consistency rules (check_manifest_consistency). Every failure of
// reading or checking a manifest is one ManifestSealError.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "veskar/base/json.hpp"
#include "veskar/base/result.hpp"
#include "veskar/seal/verify.hpp"

namespace veskar::batch {

// Every record written now is a version-2 record: the version-1 shape and,
// in each output, its own verdict (null when it was never recorded).
inline constexpr std::string_view kManifestSchema = "veskar.batch/v2";
// Version-1 records stay readable as they were written: outputs without a
// verdict, or, from the builds that kept one under this identifier, with it.
inline constexpr std::string_view kManifestSchemaV1 = "veskar.batch/v1";
inline constexpr std::string_view kManifestFileName = "production-manifest.json";
// The only decision channel a version-1 record carries.
inline constexpr std::string_view kHumanDesktopChannel = "human-desktop";

// ---- Enumerations, written as their names below ----------------------------------

enum class RunStatus : uint8_t { in_progress, complete, incomplete, cancelled };

// The first three are settled; the other five need the user.
enum class Disposition : uint8_t {
  produced,
  already_produced,
  no_occurrences,
  not_searchable,
  unresolved,
  skipped_encrypted,
  failed,
  cancelled,
};

enum class ReasonCode : uint8_t {
  pages_unreadable,
  pages_without_text,
  password_protected,
  plan_blockers,
  labels_unencodable,
  survivors_remaining,
  terms_unlocated,
  source_check_threw,
  survivor_check_threw,
  labels_short,
  read_failed,
  analyse_failed,
  prepare_failed,
  commit_failed,
  destination_exists,
  sidecar_exists,
  cancelled,
  pages_with_images,
  attachments_present,
  terms_in_annotations,
  terms_in_form_fields,
  terms_in_metadata,
  terms_in_outline,
};

// An output's own verdict, as its sealed report states it: only the first
// lets it be sent without the user's review.
enum class OutputVerdict : uint8_t { safe_to_send, needs_review, unsafe };

std::string_view output_verdict_name(OutputVerdict verdict);
std::string_view run_status_name(RunStatus status);
std::string_view disposition_name(Disposition disposition);
std::string_view reason_code_name(ReasonCode code);

// is_settled: produced, already_produced and no_occurrences.
bool is_settled(Disposition disposition);

// ---- Records, members in the order they are written ------------------------------

struct Run {
  std::string id;
  std::string started_at;
  std::optional<std::string> finished_at;
  RunStatus status = RunStatus::in_progress;
  std::string app_version;
  std::string engine_commit;
  std::string decision_channel;
  bool one_time_key = false;
  uint64_t files_planned = 0;
  std::optional<std::string> resumes;
  friend bool operator==(const Run&, const Run&) = default;
};

struct Terms {
  uint64_t count = 0;
  bool case_sensitive = false;
  bool whole_word = false;
  uint64_t substitutions = 0;
  std::optional<std::string> mac;
  friend bool operator==(const Terms&, const Terms&) = default;
};

struct Naming {
  std::string template_;  // written as "template"
  std::string pinned_date;
  friend bool operator==(const Naming&, const Naming&) = default;
};

struct Source {
  std::string name;
  std::optional<std::string> sha256;
  std::optional<uint64_t> bytes;
  std::optional<uint64_t> pages;
  friend bool operator==(const Source&, const Source&) = default;
};

struct Reason {
  ReasonCode code = ReasonCode::read_failed;
  std::optional<uint64_t> count;
  friend bool operator==(const Reason&, const Reason&) = default;
};

struct Output {
  std::string name;
  std::string sha256;
  bool sealed = false;
  bool all_passed = false;
  std::string audit_schema;
  std::string audit_log;
  std::optional<std::string> seal_public_key;
  uint64_t warnings_count = 0;
  uint64_t occurrences_removed = 0;
  uint64_t labels_applied = 0;
  bool sidecars_missing = false;
  // Absent in records written before outputs kept their verdict. A version-2
  // record always has the member (null when absent); a version-1 record has
  // it only when it was read with it.
  std::optional<OutputVerdict> verdict;
  friend bool operator==(const Output&, const Output&) = default;
};

// Bates numbering is reserved: the member is always written null and has no
// content of its own.
struct Bates {
  friend bool operator==(const Bates&, const Bates&) = default;
};

struct FileRow {
  uint64_t index = 0;
  Source source;
  Disposition disposition = Disposition::produced;
  std::optional<Reason> reason;
  std::optional<Output> output;
  Bates bates;
  friend bool operator==(const FileRow&, const FileRow&) = default;
};

struct Totals {
  uint64_t files = 0;
  uint64_t produced = 0;
  uint64_t already_produced = 0;
  uint64_t no_occurrences = 0;
  uint64_t not_searchable = 0;
  uint64_t unresolved = 0;
  uint64_t skipped_encrypted = 0;
  uint64_t failed = 0;
  uint64_t cancelled = 0;
  uint64_t needs_you = 0;
  friend bool operator==(const Totals&, const Totals&) = default;
};

struct BatchManifest {
  std::string schema;
  Run run;
  std::string source_dir;
  std::string output_dir;
  Terms terms;
  Naming naming;
  std::vector<FileRow> files;
  Totals totals;
  friend bool operator==(const BatchManifest&, const BatchManifest&) = default;
};

// ---- The one failure of reading and checking ----------------------------------------

struct ManifestSealError {
  enum class Kind : uint8_t { NoSeal, SealInvalid, NotSchema, Contradiction };
  Kind kind = Kind::NotSchema;
  // SealInvalid: the seal verifier's reason (empty when it gave none) and verdict.
  std::string seal_reason;
  SealVerdict verdict = SealVerdict::invalid;
  // Contradiction: the message of the first rule that failed.
  std::string rule;

  static ManifestSealError no_seal() { return {Kind::NoSeal}; }
  static ManifestSealError seal_invalid(std::string reason, SealVerdict verdict) {
    return {Kind::SealInvalid, std::move(reason), verdict, {}};
  }
  static ManifestSealError not_schema() { return {Kind::NotSchema}; }
  static ManifestSealError contradiction(std::string rule) {
    return {Kind::Contradiction, {}, SealVerdict::invalid, std::move(rule)};
  }
  friend bool operator==(const ManifestSealError&, const ManifestSealError&) = default;
};

// manifest_seal_error_text is what the user reads: "the manifest carries no
// seal", "the manifest's seal is not valid: {reason}", "the manifest is not an
// veskar.batch/v1 document", "the manifest contradicts itself: {rule}".
std::string manifest_seal_error_text(const ManifestSealError& error);

// ---- The written form and the strict reader -----------------------------------------

// manifest_json gives |manifest| as a JSON value: members in declaration
// order at every level, every key present, absent optional values and every
// row's `bates` as null. The written form and the commands' answers use it.
OrderedJson manifest_json(const BatchManifest& manifest);

// render_manifest_json writes |manifest| in the one form the core writes: every
// member on its own line in declaration order, two spaces per level, "/" and
// non-ASCII unescaped, one line feed after the final "}". Cannot fail.
std::string render_manifest_json(const BatchManifest& manifest);

// read_batch_manifest_json reads |text| strictly: one JSON object (whitespace
// around it, no byte-order mark), no repeated key at any depth, fewer than 128
// levels of nesting, exactly the key set of every record, the JSON type of
// every member, enumeration names exactly, u64 as a non-negative integer that
// fits 64 bits, `bates` null. Any failure is NotSchema; nothing is partially
// returned. A version-2 record's outputs must each have `verdict` (null or a
// verdict name); a version-1 record's outputs may have it or not. The schema
// value and every other rule are check_manifest_consistency's.
Result<BatchManifest, ManifestSealError> read_batch_manifest_json(std::span<const uint8_t> text);
Result<BatchManifest, ManifestSealError> read_batch_manifest_json(std::string_view text);

// read_composed_manifest reads the manifest the interface composed by the
// same records, key names, types and enumeration names, except that a member
// that may be null may be left out (read as absent) and a record may also be
// written as the array of its values in declaration order (its trailing
// members that may be null left out). Failure: the first fault's sentence,
// positioned ("… at line L column C").
Result<BatchManifest> read_composed_manifest(std::string_view text);

// ---- Consistency ---------------------------------------------------------------------

// tally_file_rows counts |files| by disposition; needs_you counts the rows that
// need the user.
Totals tally_file_rows(const std::vector<FileRow>& files);

// check_manifest_consistency decides whether |manifest| is a record the program
// stands behind: NotSchema for a schema identifier other than the current or
// the version-1 one, otherwise the
// Contradiction of the first rule that fails, in a fixed order. Pure.
Result<void, ManifestSealError> check_manifest_consistency(const BatchManifest& manifest);

// kCompleteWithUnsafeOutput: a record about to be sealed calls its run
// complete although an output's own verdict is not Safe to Send.
inline constexpr const char* kCompleteWithUnsafeOutput =
    "the run is recorded as complete but an output is not Safe to Send";

// check_new_manifest decides whether |manifest| may be sealed now: the
// consistency rules, only the current schema (NotSchema for a version-1
// record: it has no place for the verdicts), and a run whose outputs are not
// all Safe to Send is incomplete (kCompleteWithUnsafeOutput). Records sealed
// before that rule called such a run complete; check_manifest_consistency
// still reads them.
Result<void, ManifestSealError> check_new_manifest(const BatchManifest& manifest);

// The forms the rules use.

// is_lowercase_uuid_v4: 36 characters, hyphens at 8, 13, 18 and 23, "4" at 14,
// one of "89ab" at 19, lowercase hexadecimal elsewhere.
bool is_lowercase_uuid_v4(std::string_view text);
// is_lowercase_hex_digest: 64 lowercase hexadecimal characters.
bool is_lowercase_hex_digest(std::string_view text);
// is_calendar_date: "YYYY-MM-DD", a Gregorian date of 2020 or later.
bool is_calendar_date(std::string_view text);
// is_rfc3339_utc: a calendar date, "T", hh:mm:ss with an optional fraction of
// 1 to 9 digits, "Z"; no leap second, no other offset.
bool is_rfc3339_utc(std::string_view text);
// is_plain_name: a file or folder name, never a path: not empty, not "." or
// "..", no "/", "\" or ":", no control character and none of the invisible or
// direction-changing characters. Must be valid UTF-8.
bool is_plain_name(std::string_view text);
// finished_not_before_started compares two valid RFC 3339 UTC times: equal
// up to the second, the fractions are compared padded to nine digits.
bool finished_not_before_started(std::string_view finished, std::string_view started);

}  // namespace veskar::batch
