/*
 * Parses an audit report in two steps: the schema identifier is read first, and only the v1 schema
 * goes on to the full parser.
 */
#include "veskar/report/report_read.hpp"

#include <utility>

namespace veskar {

Result<ParsedReport> parse_audit_report(std::string_view bytes) {
  if (bytes.size() > kAuditReportMaxBytes)
    return fail("audit report exceeds " + std::to_string(kAuditReportMaxBytes) + "-byte limit");
  auto schema = read_schema_envelope(bytes);
  if (!schema) return fail("parse audit report envelope: " + schema.error());
  if (schema->empty() || schema->size() > kAuditSchemaMaxBytes)
    return fail(std::string("audit report schema identifier has invalid length"));
  // An unrecognised schema is a success carrying just its identifier, so callers must handle
  // `Other`.
  if (*schema != kAuditSchemaV1) return ParsedReport{ParsedReport::Other{std::move(*schema)}};
  auto report = parse_audit_v1(bytes);
  if (!report) return fail("parse v1 audit report: " + report.error());
  return ParsedReport{std::move(*report)};
}

}  // namespace veskar
