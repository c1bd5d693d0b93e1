/*
 * Reads, builds and writes the v1 audit report. The public readers run through read_document,
 * which consumes the whole input and turns an error into a sentence; parse_audit_v1 fills a full
 * report, while two smaller readers fetch only the schema or the signing key. Nested records are
 * read by helpers that map an index in a field table to a struct member. In the other direction
 * build_v1_report derives the counts from the entries, and audit_v1_json lays the members out in
 * the order in which they are to be written.
 */
#include "veskar/report/audit_v1.hpp"

#include <set>

#include "veskar/report/audit_read.hpp"

namespace veskar {
namespace {

using json_record::Field;
using json_record::Read;
using json_record::Reader;
using json_record::Shape;
using json_record::take;

// The position of a row is the index read_report switches on, so a new row in the middle shifts
// the cases after it. The flag says whether the member must be given. audit_v1_json writes its
// members in this same order.
constexpr Field kReportFields[] = {
    {"schema", true},
    {"created_at", true},
    {"all_passed", true},
    {"metadata_scrubbed", true},
    {"metadata_preserved_by_request", false},
    {"provenance", true},
    {"document", true},
    {"region_count", true},
    {"page_count", true},
    {"summary_by_reason", true},
    {"warnings", true},
    {"disclosures", false},
    {"entries", true},
    {"signature", false},
};
// The last two rows stand the other way round in the v2 table, so the cases of read_provenance
// cannot be copied between the versions.
constexpr Field kProvenanceFields[] = {
    {"veskar_version", true}, {"engine_version", true}, {"qpdf_version", false},
    {"platform", true},       {"build_sha", false},     {"decision_channel", false},
};
constexpr Field kDocumentFields[] = {
    {"source_filename", false}, {"output_filename", true},    {"input_sha256", true},
    {"output_sha256", true},    {"output_sha256_note", true}, {"decrypted_output_sha256", false},
};
constexpr Field kSignatureFields[] = {
    {"algorithm", true}, {"public_key", true}, {"fingerprint", true}, {"covers", true}};
constexpr Field kEnvelopeFields[] = {{"schema", true}};
// Here the signature is required, though kReportFields lets it be absent: a caller asking for the
// key has no use for a report without one.
constexpr Field kKeyOnlyFields[] = {{"signature", true}};
constexpr Field kKeyOnlySignatureFields[] = {{"public_key", true}};

Read<Provenance> read_provenance(Reader& rd) {
  Provenance p;
  auto r = rd.record({"struct Provenance", kProvenanceFields, false}, [&](size_t i) -> Read<void> {
    switch (i) {
      case 0:
        return take(rd.text(), p.veskar_version);
      case 1:
        return take(rd.text(), p.engine_version);
      case 2:
        return take(rd.optional_text(), p.qpdf_version);
      case 3:
        return take(rd.text(), p.platform);
      case 4:
        return take(rd.optional_text(), p.build_sha);
      default:
        // The channel is free text in v1; the v2 reader accepts only the names in
        // kDecisionChannelNames.
        return take(rd.optional_text(), p.decision_channel);
    }
  });
  if (!r) return fail(r.take_error());
  return p;
}

// read_decrypted_digest: null, or a SHA-256 digest in lowercase hexadecimal;
// anything else is refused rather than compared against.
Read<void> read_decrypted_digest(Reader& rd, std::optional<std::string>& out) {
  auto digest = rd.optional_text();
  if (!digest) return fail(digest.take_error());
  if (*digest && ((*digest)->size() != 64 || (*digest)->find_first_not_of("0123456789abcdef") != std::string::npos)) {
    // The digest is still the last thing read, so last() points at the refused value.
    return rd.invalid(rd.cursor().last(),
                      "invalid value: `decrypted_output_sha256`, expected a lowercase SHA-256 digest");
  }
  // A null arrives here as an empty optional, and audit_v1_json then leaves the member out.
  out = std::move(*digest);
  return {};
}

Read<DocumentIdentity> read_document_identity(Reader& rd) {
  DocumentIdentity d;
  auto r = rd.record({"struct DocumentIdentity", kDocumentFields, false}, [&](size_t i) -> Read<void> {
    switch (i) {
      case 0:
        return take(rd.optional_text(), d.source_filename);
      case 1:
        return take(rd.text(), d.output_filename);
      case 2:
        return take(rd.text(), d.input_sha256);
      case 3:
        return take(rd.text(), d.output_sha256);
      case 4:
        return take(rd.text(), d.output_sha256_note);
      default:
        return read_decrypted_digest(rd, d.decrypted_output_sha256);
    }
  });
  if (!r) return fail(r.take_error());
  return d;
}

Read<std::vector<AuditEntry>> read_audit_entries(Reader& rd) {
  std::vector<AuditEntry> entries;
  // The false asks read_entry for the v1 reading: not strict, and with the v1 record name in its
  // messages.
  if (auto r = json_record::take_list(rd, entries, [](Reader& r) { return audit_read::read_entry(r, false); }); !r)
    return fail(r.take_error());
  return entries;
}

// read_signature_block: null (an unsigned report) or the block.
Read<std::optional<SignatureBlock>> read_signature_block(Reader& rd) {
  // The null has to be tried first, because the record below has no way to yield an empty block.
  auto null = rd.null();
  if (!null) return fail(null.take_error());
  if (*null) return std::optional<SignatureBlock>();
  SignatureBlock s;
  auto r = rd.record({"struct SignatureBlock", kSignatureFields, false}, [&](size_t i) -> Read<void> {
    std::string* const slot[] = {&s.algorithm, &s.public_key, &s.fingerprint, &s.covers};
    return take(rd.text(), *slot[i]);
  });
  if (!r) return fail(r.take_error());
  return std::optional<SignatureBlock>(std::move(s));
}

// Members are stored as the report states them. The schema text is not compared with
// kAuditSchemaV1, and region_count is not compared with the number of entries, so a caller that
// relies on either must compare them itself.
Read<AuditReport> read_report(Reader& rd) {
  AuditReport a;
  auto r = rd.record({"struct AuditReport", kReportFields, false}, [&](size_t i) -> Read<void> {
    switch (i) {
      case 0:
        return take(rd.text(), a.schema);
      case 1:
        return take(rd.text(), a.created_at);
      case 2:
        return take(rd.flag(), a.all_passed);
      case 3:
        return take(rd.flag(), a.metadata_scrubbed);
      case 4:
        return take(rd.flag(), a.metadata_preserved_by_request);
      case 5:
        return take(read_provenance(rd), a.provenance);
      case 6:
        return take(read_document_identity(rd), a.document);
      case 7:
        return take(rd.count(), a.region_count);
      case 8:
        return take(rd.count(), a.page_count);
      case 9:
        return take(rd.count_map(), a.summary_by_reason);
      case 10:
        return take(rd.texts(), a.warnings);
      case 11:
        return take(rd.texts(), a.disclosures);
      case 12:
        return take(read_audit_entries(rd), a.entries);
      // The default case is index 13, the signature; a row added after it in kReportFields would
      // land here too.
      default:
        return take(read_signature_block(rd), a.signature);
    }
  });
  if (!r) return fail(r.take_error());
  return a;
}

// Reads a whole document through |read| and refuses anything after it.
template <class T, class F>
Result<T> read_document(std::string_view bytes, F read) {
  Reader rd(bytes);
  auto value = read(rd);
  if (!value) return fail(json_record::sentence(value.error()));
  // This runs only after the value was read, so when both are at fault the error inside the
  // document is the one reported.
  if (auto end = rd.finish(); !end) return fail(json_record::sentence(end.error()));
  return std::move(*value);
}

OrderedJson texts_json(const std::vector<std::string>& texts) {
  // Starting from array() makes an empty list come out as [], where a default-constructed value
  // would be null.
  OrderedJson out = OrderedJson::array();
  for (const auto& t : texts) out.push_back(t);
  return out;
}

}  // namespace

// Gives the schema name without needing the other members to fit a version, so it can be used to
// choose the parser. The table has one row, hence the callback ignores its index.
Result<std::string> read_schema_envelope(std::string_view bytes) {
  return read_document<std::string>(bytes, [](Reader& rd) -> Read<std::string> {
    std::string schema;
    auto r = rd.record({"struct SchemaEnvelope", kEnvelopeFields, false},
                       [&](size_t) -> Read<void> { return take(rd.text(), schema); });
    if (!r) return fail(r.take_error());
    return schema;
  });
}

Result<AuditReport> parse_audit_v1(std::string_view bytes) {
  return read_document<AuditReport>(bytes, [](Reader& rd) { return read_report(rd); });
}

// Goes straight to a nested record, without the null check of read_signature_block, so an unsigned
// report gives an error here and not an empty key.
Result<std::string> read_report_signature_key(std::string_view bytes) {
  return read_document<std::string>(bytes, [](Reader& rd) -> Read<std::string> {
    std::string key;
    auto r = rd.record({"struct KeyOnly", kKeyOnlyFields, false}, [&](size_t) -> Read<void> {
      auto inner = rd.record({"struct KeyOnlySignature", kKeyOnlySignatureFields, false},
                             [&](size_t) -> Read<void> { return take(rd.text(), key); });
      if (!inner) return fail(inner.take_error());
      return {};
    });
    if (!r) return fail(r.take_error());
    return key;
  });
}

// Derives the counts from the entries. Three entries on pages 1, 1 and 3 with codes A, B and A
// give region_count 3, page_count 2 and a summary of A: 2, B: 1. The disclosures and the signature
// are left as a new AuditReport has them, for the caller to fill.
AuditReport build_v1_report(std::string created_at, bool all_passed, bool metadata_scrubbed,
                            std::vector<std::string> warnings, std::vector<AuditEntry> entries, Provenance provenance,
                            DocumentIdentity document) {
  AuditReport report;
  std::set<uint64_t> pages;
  for (const auto& e : entries) {
    ++report.summary_by_reason[e.reason_code];
    pages.insert(e.page);
  }
  report.schema = std::string(kAuditSchemaV1);
  report.created_at = std::move(created_at);
  report.all_passed = all_passed;
  report.metadata_scrubbed = metadata_scrubbed;
  report.metadata_preserved_by_request = false;
  report.provenance = std::move(provenance);
  report.document = std::move(document);
  // This must stay above the move of entries below; after the move the size would no longer be
  // that of the list.
  report.region_count = entries.size();
  report.page_count = pages.size();
  report.warnings = std::move(warnings);
  report.entries = std::move(entries);
  return report;
}

// The order of the assignments is the order of the written keys, and it matches the field tables
// in read_entry and read_bbox.
OrderedJson audit_entry_json(const AuditEntry& e) {
  OrderedJson bbox = OrderedJson::object();
  bbox["x"] = e.bbox.x;
  bbox["y"] = e.bbox.y;
  bbox["width"] = e.bbox.width;
  bbox["height"] = e.bbox.height;
  OrderedJson verification = OrderedJson::object();
  verification["result"] = std::string(enum_name(kStepResultNames, e.verification.result));
  // read_verification demands a detail for a failure and ignores one for a pass, so this writes
  // just what it needs.
  if (e.verification.result == StepResult::Fail) verification["detail"] = e.verification.detail;
  OrderedJson entry = OrderedJson::object();
  entry["page"] = e.page;
  entry["bbox"] = std::move(bbox);
  entry["timestamp"] = e.timestamp;
  entry["reason_code"] = e.reason_code;
  entry["verification"] = std::move(verification);
  return entry;
}

OrderedJson audit_v1_json(const AuditReport& r) {
  OrderedJson provenance = OrderedJson::object();
  provenance["veskar_version"] = r.provenance.veskar_version;
  provenance["engine_version"] = r.provenance.engine_version;
  // An absent optional is written as null here, which optional_text reads back as absent; the key
  // itself stays in the report.
  provenance["qpdf_version"] = json_or_null(r.provenance.qpdf_version);
  provenance["platform"] = r.provenance.platform;
  provenance["build_sha"] = json_or_null(r.provenance.build_sha);
  provenance["decision_channel"] = json_or_null(r.provenance.decision_channel);

  OrderedJson document = OrderedJson::object();
  document["source_filename"] = json_or_null(r.document.source_filename);
  document["output_filename"] = r.document.output_filename;
  document["input_sha256"] = r.document.input_sha256;
  document["output_sha256"] = r.document.output_sha256;
  document["output_sha256_note"] = r.document.output_sha256_note;
  // Only a protected output has one: every other report keeps its bytes.
  if (r.document.decrypted_output_sha256) document["decrypted_output_sha256"] = *r.document.decrypted_output_sha256;

  OrderedJson summary = OrderedJson::object();
  for (const auto& [reason, n] : r.summary_by_reason) summary[reason] = n;

  OrderedJson entries = OrderedJson::array();
  for (const auto& e : r.entries) entries.push_back(audit_entry_json(e));

  // An unsigned report carries "signature": null, which read_signature_block turns back into an
  // empty optional.
  OrderedJson signature = nullptr;
  if (r.signature) {
    signature = OrderedJson::object();
    signature["algorithm"] = r.signature->algorithm;
    signature["public_key"] = r.signature->public_key;
    signature["fingerprint"] = r.signature->fingerprint;
    signature["covers"] = r.signature->covers;
  }

  // Members are inserted in the order of kReportFields. Moving a line changes the bytes written,
  // and with them any digest or signature taken over those bytes.
  OrderedJson out = OrderedJson::object();
  out["schema"] = r.schema;
  out["created_at"] = r.created_at;
  out["all_passed"] = r.all_passed;
  out["metadata_scrubbed"] = r.metadata_scrubbed;
  out["metadata_preserved_by_request"] = r.metadata_preserved_by_request;
  out["provenance"] = std::move(provenance);
  out["document"] = std::move(document);
  out["region_count"] = r.region_count;
  out["page_count"] = r.page_count;
  out["summary_by_reason"] = std::move(summary);
  out["warnings"] = texts_json(r.warnings);
  out["disclosures"] = texts_json(r.disclosures);
  out["entries"] = std::move(entries);
  out["signature"] = std::move(signature);
  return out;
}

std::string write_audit_v1(const AuditReport& report) { return write_json_pretty_ordered(audit_v1_json(report)); }

}  // namespace veskar
