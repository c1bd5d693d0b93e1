// Reading an embedded audit report ("veskar-audit.json") by its schema: the
// one entry point through which delivery checks, embedded-report
// verification and the audit certificate read a report's bytes. A
// version-1 report comes back as its complete record; any other schema,
// the current version-2 report included, comes back as its schema text for
// the caller to judge.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include "veskar/base/result.hpp"
#include "veskar/report/audit_v1.hpp"

namespace veskar {

// Larger attachments are refused before any parsing, so an oversized one
// costs nothing.
inline constexpr size_t kAuditReportMaxBytes = 16 * 1024 * 1024;
// A schema identifier is 1 to this many bytes.
inline constexpr size_t kAuditSchemaMaxBytes = 256;

struct ParsedReport {
  // Other: a schema that is not version 1, unexamined beyond its text.
  struct Other {
    std::string schema;
    bool operator==(const Other&) const = default;
  };
  std::variant<AuditReport, Other> value;

  const AuditReport* v1() const { return std::get_if<AuditReport>(&value); }
  const Other* other() const { return std::get_if<Other>(&value); }
  bool operator==(const ParsedReport&) const = default;
};

// parse_audit_report reads |bytes| first as an envelope (an object whose one
// `schema` text is read, every other member skipped, nothing after it), then,
// for "veskar.audit/v1" only, a second time as the version-1 record. It
// answers one of:
//   "audit report exceeds 16777216-byte limit"
//   "parse audit report envelope: <reader fault>"
//   "audit report schema identifier has invalid length"
//   "parse v1 audit report: <reader fault>"
// Nesting deeper than the shared reader's limit is a reader fault, wherever
// it stands.
Result<ParsedReport> parse_audit_report(std::string_view bytes);

}  // namespace veskar
