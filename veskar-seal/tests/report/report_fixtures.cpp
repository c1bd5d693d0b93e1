/*
 * Supplies the report tests with inputs and checks: minimal PDFs, evidence of a clean output, a
 * filled argument set, and comparisons on the built JSON. ReportArgs gathers everything the
 * builder takes; build passes it on and sends each report that succeeds through expect_validates.
 * That check writes the report with sealed_text, reads it back against the same PDF and compares
 * the outcome with the arguments. field_table_faults stands apart and inspects the JSON tree
 * itself, collecting faults as text instead of failing the test.
 */
#include "report_fixtures.hpp"

#include <gtest/gtest.h>

#include <map>

#include "veskar/report/session_record.hpp"
#include "veskar/views/check_validate.hpp"

#include "fixture_pdf.hpp"

namespace veskar::report_testing {
// Objects 1 to 5 have fixed numbers and refer to one another by them: catalog, page tree, page,
// content stream, font. A caller that needs further objects reaches them through catalog_extra,
// whose text goes into the catalog dictionary as it stands.
std::string one_page_pdf(std::string_view content, std::string_view catalog_extra,
                         const std::vector<std::string>& extra) {
  testing::FixturePdf pdf;
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R " + std::string(catalog_extra) + " >>");
  pdf.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  pdf.object(3,
             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> /XObject << "
             ">> >> /Contents 4 0 R >>");
  pdf.stream(4, "", content);
  pdf.object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  // Extra objects follow the font, so extra[0] becomes object 6 and extra[1] object 7. References
  // written in catalog_extra depend on this numbering; adding another fixed object means moving
  // the 6 and those references together.
  for (size_t i = 0; i < extra.size(); ++i) pdf.object(static_cast<int>(6 + i), extra[i]);
  pdf.xref_table().trailer().startxref();
  return pdf.str();
}

// The five per-region vectors all get the same length, since an index stands for the same region
// in each of them. With zero regions they are all empty.
OutputEvidence clean_evidence(size_t regions) {
  OutputEvidence e;
  e.region_failures.resize(regions);
  e.region_survivors.resize(regions);
  e.region_searched.assign(regions, false);
  e.region_removed_text.assign(regions, false);
  e.survivor_locations.resize(regions);
  e.metadata_absent = true;
  e.piece_info_absent = true;
  e.optional_content.kind = OptionalContentEvidence::Kind::clean;
  e.attachments_state = kTriStateClear;
  e.annotations_state = kTriStateClear;
  e.actions_state = kTriStateClear;
  e.revisions_state = kTriStateClear;
  e.semantic_text.kind = SemanticTextState::Kind::clean;
  e.label_sources.incomplete = false;
  // Label match and string sweep start as not run because no region here has removed text;
  // with_removed_text turns both to clean when it gives a region some.
  e.label_match = kLabelMatchNotRun;
  e.string_sweep.kind = StringSweepState::Kind::not_run;
  return e;
}

// Takes the evidence by value and returns the changed copy, so calls can be nested to mark several
// regions. The index must be below the region count the evidence was made with; at() throws
// otherwise.
OutputEvidence with_removed_text(OutputEvidence e, size_t i) {
  e.region_removed_text.at(i) = true;
  e.region_searched.at(i) = true;
  e.string_sweep.kind = StringSweepState::Kind::clean;
  e.label_match = kLabelMatchClean;
  return e;
}

const std::string& plain_pdf() {
  // Built on first use and kept until the program ends, so the returned reference stays valid for
  // every caller.
  static const std::string pdf = one_page_pdf(kHelloContent);
  return pdf;
}

const std::string& tagged_pdf() {
  // The catalog's 6 0 R points at the structure tree root passed as the first extra object, which
  // one_page_pdf numbers 6.
  static const std::string pdf = one_page_pdf(kHelloContent, "/MarkInfo << /Marked true >> /StructTreeRoot 6 0 R",
                                              {"<< /Type /StructTreeRoot /K [] >>"});
  return pdf;
}

// Fills in the nested document, provenance and seal records; the other members get their defaults
// in the class definition.
ReportArgs::ReportArgs() {
  document.source_filename = "contract.pdf";
  document.output_filename = "contract-redacted.pdf";
  // The two digests use different fill letters, so a report that mixed them up would fail the
  // input_sha256 comparison in expect_validates.
  document.input_sha256 = std::string(64, 'a');
  document.inspected_content_sha256 = std::string(64, 'b');
  provenance.veskar_version = "0.9.0";
  provenance.engine_version = "0.9.0";
  provenance.qpdf_version = "11.9.0";
  provenance.platform = "linux";
  provenance.build_sha = "0123456789abcdef0123456789abcdef01234567";
  // Must equal the actor of any operator decision added to these arguments, or the decision is
  // refused.
  provenance.decision_channel = DecisionChannel::HumanDesktop;
  seal.public_key = std::string(96, 'd');
  seal.fingerprint = "dd:dd:dd:dd:dd:dd:dd:dd:dd:dd:dd:dd:dd:dd:dd:dd";
  seal.version2 = true;
}

// Replaces the whole evidence and the entry list, so call it before adjusting either one; changes
// made earlier are lost. Evidence and entries get the same count.
ReportArgs& ReportArgs::regions(size_t n) {
  evidence = clean_evidence(n);
  entries.clear();
  for (size_t i = 0; i < n; ++i) {
    // Boxes are stacked downwards in steps of 20: y is 700 for the first, 680 for the second, 660
    // for the third. A height of 14.5 leaves a gap of 5.5 between neighbours, so they do not
    // overlap.
    entries.push_back(ReportEntryInput{.timestamp = "2026-12-14T10:00:00.000Z",
                                       .reason_code = "PII",
                                       .page = 0,
                                       .x = 72,
                                       .y = 700 - 20.0 * double(i),
                                       .width = 40,
                                       .height = 14.5});
  }
  return *this;
}

// Mode, profile id and decision channel change together. The channel becomes None because a
// presented report records no operator decisions; decisions already in the arguments are left
// there and would be refused.
ReportArgs& ReportArgs::presented() {
  mode = ReleaseMode::Presented;
  profile_id = std::string(kCheckProfileId);
  provenance.decision_channel = DecisionChannel::None;
  return *this;
}

Result<Json> build(const ReportArgs& a) {
  auto report = build_audit_v2(a.evidence, a.pdf, a.entries, a.page_count, a.warnings, a.created_at, a.document,
                               a.provenance, a.seal, a.profile_id, a.mode, a.profile, a.decisions);
  // A refused build skips validation and goes back to the caller, which can test the error. The
  // expectations inside do not stop the test, so the report is returned even when one of them
  // fails.
  if (report.ok()) expect_validates(*report, a);
  return report;
}

std::string sealed_text(const Json& report, ReleaseMode mode) {
  if (mode == ReleaseMode::Presented) return write_report_json_compact(report);
  auto session =
      build_session_record(report, "2026-12-14T10:00:00.000Z", "2026-12-14T10:00:01.000Z", "2026-12-14T10:00:02.000Z");
  // Without a session record the test is already marked as failed; the bare report is still
  // written so that the caller has text to continue with.
  if (!session.ok()) {
    ADD_FAILURE() << "no session record: " << session.error();
    return write_report_json(report);
  }
  // The session goes into a copy. The caller's report stays as built, which matters because
  // field_table_faults counts a top-level "session" as an unknown key.
  Json sealed = report;
  sealed["session"] = std::move(*session);
  return write_report_json(sealed);
}

namespace {

// expected_refusal returns the start of the sentence validation must refuse
// a built report with, when it must: a box the engine never hands over
// (written as null, which no reader takes), or a file that does not let
// every check's applicability be established.
std::optional<std::string> expected_refusal(const Json& report) {
  // Boxes are looked at before the checks because a null coordinate already stops the parse. A
  // report with both troubles is therefore expected to fail with the parse sentence.
  for (const Json& e : report["entries"]) {
    for (const auto& [name, value] : e["bbox"].items()) {
      if (value.is_null()) return "parse v2 audit report: invalid type: null, expected f64";
    }
  }
  for (const Json& c : report["release_check"]["checks"]) {
    // Just the opening words are returned, since the rest of the sentence names the check and its
    // evidence code.
    if (c["applicability"]["evidence_code"] == "applicability_not_established") return "applicability of ";
  }
  return std::nullopt;
}

}  // namespace

void expect_validates(const Json& report, const ReportArgs& a) {
  // The binding is made from the arguments, not from the report, so a report carrying another key
  // or fingerprint does not vouch for itself.
  const SealBinding binding{a.seal.public_key, a.seal.fingerprint, true};
  auto validated = validate_audit_v2(sealed_text(report, a.mode), binding, a.pdf, a.mode);
  // When a refusal is due, validation must fail and its message must begin with the expected
  // words. There is then no validated report to compare, so this branch ends the function.
  if (const auto refusal = expected_refusal(report)) {
    if (validated.ok()) {
      ADD_FAILURE() << "a built report validated although it must be refused with: " << *refusal;
    } else {
      EXPECT_TRUE(validated.error().starts_with(*refusal)) << validated.error();
    }
    return;
  }
  if (!validated.ok()) {
    ADD_FAILURE() << "a built report does not validate against its own PDF: " << validated.error();
    return;
  }
  // The report holds the verdict as text and the validated result holds an enum, so the enum is
  // turned into its name first. Mode and input digest are compared with the arguments, which also
  // catches a builder that wrote wrong values consistently.
  EXPECT_EQ(enum_name(kOverallNames, validated->overall), report["release_check"]["overall"].get<std::string>());
  EXPECT_EQ(validated->release_check.mode, a.mode);
  EXPECT_EQ(validated->input_sha256, a.document.input_sha256);
}

// The reference points into the report, so the report must outlive it; do not pass a temporary and
// keep the result. An id that is not found yields a shared null value.
const Json& check_of(const Json& report, std::string_view id) {
  static const Json none;
  for (const Json& c : report.at("release_check").at("checks")) {
    if (c.at("id") == id) return c;
  }
  return none;
}

namespace {

// Count accepts whole numbers from zero up, while Number accepts negative and fractional ones too:
// 1.5 and -1 pass as Number and fail as Count.
enum class T { Text, Count, Number, Flag, Object, Array, TextOrNull };
// Required and Always are enforced alike: the key must be there. Always marks a member the tables
// call optional but the builder writes every time.
enum class P { Required, Always, Optional };
struct Key {
  const char* name;
  T type;
  P presence;
};

bool has_type(const Json& v, T t) {
  switch (t) {
    case T::Text:
      return v.is_string();
    case T::Count:
      // A value built from a plain int is stored as signed, so is_number_unsigned alone would
      // reject a valid 1. The second half admits signed integers that are not negative.
      return v.is_number_unsigned() || (v.is_number_integer() && v.get<int64_t>() >= 0);
    case T::Number:
      return v.is_number();
    case T::Flag:
      return v.is_boolean();
    case T::Object:
      return v.is_object();
    case T::Array:
      return v.is_array();
    case T::TextOrNull:
      return v.is_string() || v.is_null();
  }
  return false;
}

// Works in two passes: the first goes over the record and finds unknown keys and wrong types, the
// second goes over the table and finds missing keys. Faults are appended, so one list serves many
// calls.
void check_record(const Json& v, const std::string& path, std::initializer_list<Key> keys,
                  std::vector<std::string>& faults) {
  if (!v.is_object()) {
    faults.push_back(path + " is not an object");
    return;
  }
  std::map<std::string, const Key*> known;
  // The map keeps pointers into the initializer list, which lives until the call returns.
  for (const Key& k : keys) known[k.name] = &k;
  for (const auto& [name, value] : v.items()) {
    const auto k = known.find(name);
    if (k == known.end()) {
      faults.push_back(path + " has unknown key " + name);
    } else if (!has_type(value, k->second->type)) {
      faults.push_back(path + "/" + name + " has the wrong type");
    }
  }
  for (const Key& k : keys) {
    if (k.presence != P::Optional && !v.contains(k.name)) faults.push_back(path + " lacks " + k.name);
  }
}

}  // namespace

std::vector<std::string> field_table_faults(const Json& r) {
  std::vector<std::string> f;
  check_record(r, "",
               {{"schema", T::Text, P::Required},
                {"all_passed", T::Flag, P::Required},
                {"metadata_scrubbed", T::Flag, P::Required},
                {"region_count", T::Count, P::Required},
                {"page_count", T::Count, P::Required},
                {"summary_by_reason", T::Object, P::Required},
                {"warnings", T::Array, P::Required},
                {"entries", T::Array, P::Required},
                {"signature", T::Object, P::Required},
                {"release_check", T::Object, P::Required},
                {"created_at", T::Text, P::Required},
                {"provenance", T::Object, P::Required},
                {"document", T::Object, P::Required},
                {"declared_labels", T::Array, P::Optional},
                {"declared_ocr_layer", T::Object, P::Optional}},
               f);
  // Stops here on any top-level fault, because the steps below index straight into members such as
  // provenance and entries and rely on their presence and type.
  if (!f.empty()) return f;
  check_record(r["provenance"], "/provenance",
               {{"veskar_version", T::Text, P::Required},
                {"engine_version", T::Text, P::Required},
                {"qpdf_version", T::TextOrNull, P::Always},
                {"platform", T::Text, P::Required},
                {"decision_channel", T::Text, P::Always},
                {"build_sha", T::Text, P::Always}},
               f);
  check_record(r["document"], "/document",
               {{"source_filename", T::TextOrNull, P::Always},
                {"output_filename", T::Text, P::Required},
                {"input_sha256", T::Text, P::Required},
                {"inspected_content_sha256", T::Text, P::Required}},
               f);
  check_record(r["signature"], "/signature",
               {{"algorithm", T::Text, P::Required},
                {"public_key", T::Text, P::Required},
                {"fingerprint", T::Text, P::Required},
                {"covers", T::Text, P::Required},
                {"key_scope", T::Text, P::Optional}},
               f);
  // The keys here are reason codes and so are open-ended; no fixed table can list them, and just
  // the values are checked.
  for (const auto& [reason, count] : r["summary_by_reason"].items()) {
    if (!has_type(count, T::Count)) f.push_back("/summary_by_reason/" + reason + " is not a count");
  }
  for (const Json& w : r["warnings"]) {
    if (!w.is_string()) f.push_back("/warnings holds a non-text");
  }
  // The path holds a literal "i", so a fault tells which member is wrong but not in which entry.
  for (const Json& e : r["entries"]) {
    check_record(e, "/entries/i",
                 {{"page", T::Count, P::Required},
                  {"bbox", T::Object, P::Required},
                  {"timestamp", T::Text, P::Required},
                  {"reason_code", T::Text, P::Required},
                  {"verification", T::Object, P::Required}},
                 f);
    // check_record has already noted an entry that is not an object; its members cannot be looked
    // up.
    if (!e.is_object()) continue;
    check_record(e["bbox"], "/entries/i/bbox",
                 {{"x", T::Number, P::Required},
                  {"y", T::Number, P::Required},
                  {"width", T::Number, P::Required},
                  {"height", T::Number, P::Required}},
                 f);
    const Json& v = e["verification"];
    // The result decides which table applies. A failed verification must carry a detail, while in
    // any other a detail is reported as an unknown key.
    if (v.value("result", "") == "fail") {
      check_record(v, "/entries/i/verification", {{"result", T::Text, P::Required}, {"detail", T::Text, P::Required}},
                   f);
    } else {
      check_record(v, "/entries/i/verification", {{"result", T::Text, P::Required}}, f);
    }
  }
  const Json& rc = r["release_check"];
  check_record(rc, "/release_check",
               {{"profile_id", T::Text, P::Required},
                {"profile_version", T::Count, P::Required},
                {"mode", T::Text, P::Required},
                {"overall", T::Text, P::Required},
                {"checks", T::Array, P::Required},
                {"operator_decisions", T::Array, P::Required},
                {"entity_profile_id", T::Text, P::Optional},
                {"entity_profile_revision", T::Text, P::Optional},
                {"entity_profile_sha256", T::Text, P::Optional},
                {"no_removed_text", T::Flag, P::Optional}},
               f);
  // The flag is written when true and left out otherwise, so a present false is a fault even
  // though its type is right.
  if (rc.contains("no_removed_text") && rc["no_removed_text"] != true) f.push_back("no_removed_text written as false");
  // Returns the faults found so far, since the loop below needs an array; the operator decisions
  // are then not examined.
  if (!rc.contains("checks") || !rc["checks"].is_array()) return f;
  for (const Json& c : rc["checks"]) {
    // The builder never writes "reason_code", nor an applicability "detail".
    check_record(c, "/release_check/checks/i",
                 {{"id", T::Text, P::Required},
                  {"version", T::Count, P::Required},
                  {"class", T::Text, P::Required},
                  {"status", T::Text, P::Required},
                  {"applicability", T::Object, P::Required},
                  {"coverage", T::Text, P::Required},
                  {"evidence", T::Array, P::Required},
                  {"detail", T::Text, P::Optional}},
                 f);
    if (!c.is_object()) continue;
    check_record(c["applicability"], "/release_check/checks/i/applicability",
                 {{"state", T::Text, P::Required}, {"evidence_code", T::Text, P::Required}}, f);
    for (const Json& item : c["evidence"]) {
      check_record(
          item, "/release_check/checks/i/evidence/j",
          {{"code", T::Text, P::Required}, {"page", T::Count, P::Optional}, {"region_index", T::Count, P::Optional}},
          f);
    }
  }
  // Of the decision's members the note alone may be missing; the table matches the record that the
  // operator decision tests expect.
  for (const Json& d : rc["operator_decisions"]) {
    check_record(d, "/release_check/operator_decisions/i",
                 {{"check_id", T::Text, P::Required},
                  {"check_version", T::Count, P::Required},
                  {"reason_code", T::Text, P::Required},
                  {"note", T::Text, P::Optional},
                  {"actor", T::Text, P::Required},
                  {"decided_at", T::Text, P::Required},
                  {"overridden_status", T::Text, P::Required},
                  {"evidence_count", T::Count, P::Required}},
                 f);
  }
  return f;
}

// Adds up the evidence of all checks, counting repeated items each time. A check without an
// evidence member makes at() throw.
size_t evidence_item_count(const Json& report) {
  size_t n = 0;
  for (const Json& c : report.at("release_check").at("checks")) n += c.at("evidence").size();
  return n;
}

}  // namespace veskar::report_testing
