// The version-1 audit report ("veskar.audit/v1"): the older format that
// password-protected exports still write and that files made before the
// version-2 report carry. It is read leniently (keys a record does not know
// are skipped) and written with its members in declaration order.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veskar/base/json.hpp"
#include "veskar/base/result.hpp"
#include "veskar/report/audit_v2.hpp"

namespace veskar {

inline constexpr std::string_view kAuditSchemaV1 = "veskar.audit/v1";

struct Provenance {
  std::string veskar_version;
  std::string engine_version;
  std::optional<std::string> qpdf_version;
  std::string platform;
  std::optional<std::string> build_sha;
  // Any text: older reports are not held to the version-2 channel names.
  std::optional<std::string> decision_channel;
  bool operator==(const Provenance&) const = default;
};

struct DocumentIdentity {
  std::optional<std::string> source_filename;
  std::string output_filename;
  std::string input_sha256;
  std::string output_sha256;
  std::string output_sha256_note;
  // A password-protected output's digest Verify can reproduce: the SHA-256
  // of the file as decrypt_pdf opens it with its password. Absent in every
  // other report and in those written before it was recorded; written only
  // when present, and refused unless it is 64 lowercase hexadecimal digits.
  std::optional<std::string> decrypted_output_sha256;
  bool operator==(const DocumentIdentity&) const = default;
};

// The entry records of both versions are the same.
using AuditEntry = Entry;

struct SignatureBlock {
  std::string algorithm;
  std::string public_key;
  std::string fingerprint;
  std::string covers;
  bool operator==(const SignatureBlock&) const = default;
};

struct AuditReport {
  std::string schema;
  std::string created_at;
  bool all_passed = false;
  bool metadata_scrubbed = false;
  bool metadata_preserved_by_request = false;
  Provenance provenance;
  DocumentIdentity document;
  uint64_t region_count = 0;
  uint64_t page_count = 0;
  std::map<std::string, uint64_t> summary_by_reason;
  std::vector<std::string> warnings;
  std::vector<std::string> disclosures;
  std::vector<AuditEntry> entries;
  std::optional<SignatureBlock> signature;
  bool operator==(const AuditReport&) const = default;
};

// read_schema_envelope answers the report's "schema" text; every other key of
// the document is parsed and skipped.
Result<std::string> read_schema_envelope(std::string_view bytes);

// parse_audit_v1 reads a version-1 report leniently, or answers one sentence
// ending in " at line L column C".
Result<AuditReport> parse_audit_v1(std::string_view bytes);

// read_report_signature_key answers the text of signature.public_key of a
// report of either version, skipping everything else.
Result<std::string> read_report_signature_key(std::string_view bytes);

// build_v1_report assembles a version-1 report: counts per reason code,
// distinct pages, no disclosures, no signature.
AuditReport build_v1_report(std::string created_at, bool all_passed, bool metadata_scrubbed,
                            std::vector<std::string> warnings, std::vector<AuditEntry> entries, Provenance provenance,
                            DocumentIdentity document);

// audit_entry_json is one region's entry with its members in declaration
// order; a box number that is not finite is written as null.
OrderedJson audit_entry_json(const AuditEntry& entry);

// audit_v1_json is the report as a tree with its members in declaration
// order; absent optional members are null.
OrderedJson audit_v1_json(const AuditReport& report);

// write_audit_v1 writes that tree pretty with a two-space indent.
std::string write_audit_v1(const AuditReport& report);

}  // namespace veskar
