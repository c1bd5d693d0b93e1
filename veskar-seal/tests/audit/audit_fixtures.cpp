/*
 * Builds the report fixtures that the audit tests compare against. Each version 2 fixture spells
 * the same report out twice, as a JSON tree and as an AuditV2 record, so a reader or writer that
 * drops or swaps a value shows up as a difference. A change to one half has to be made in the
 * other and in the golden file too. reasons_report starts from presented_report and so inherits
 * changes to it, while v1_report gives only a record and leaves its counts to build_v1_report.
 */
#include "audit_fixtures.hpp"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace veskar::audit_fixtures {
namespace {

const std::string kHexA(64, 'a');
const std::string kHexB(64, 'b');
const std::string kHexC(64, 'c');
// audit_v1_test expects read_report_signature_key to return exactly these 96 characters from
// release.json, so a change here also needs that test and the golden files changed.
const std::string kKeyId(96, 'd');
const std::string kFingerprint = "01:23:45:67:89:ab:cd:ef:fe:dc:ba:98:76:54:32:10";
const std::string kBuildSha = "0123456789abcdef0123456789abcdef01234567";
const char* const kAt0 = "2026-12-14T10:00:00.000Z";
const char* const kAt1 = "2026-12-14T10:00:01.250Z";
const char* const kAt2 = "2026-12-14T10:00:02.500Z";
// A failure text with a quotation mark, a slash, a non-ASCII character and a
// control character, which the writer escapes as \u001f.
const char* const kFailDetail = "text remains inside the region: \"Jane/Doe\" \xC3\xA9\x1F";

// Gives the members that the checks here share and fixes the version at 1. There is no detail
// member, so a check that has one gets it added afterwards, as release_report does for
// semantic-content.
Json check_tree(const char* id, const char* cls, const char* status, const char* state, const char* code,
                const char* coverage, Json evidence) {
  return Json{{"id", id},
              {"version", 1},
              {"class", cls},
              {"status", status},
              {"applicability", {{"state", state}, {"evidence_code", code}}},
              {"coverage", coverage},
              {"evidence", std::move(evidence)}};
}

// The record twin of check_tree, with its arguments in the same order and enumerators where the
// tree has words. Like the tree, it leaves detail unset.
Check check_record(const char* id, CheckClass cls, CheckStatus status, ApplicabilityState state, const char* code,
                   const char* coverage, std::vector<Evidence> evidence) {
  Check c;
  c.id = id;
  c.version = 1;
  c.check_class = cls;
  c.status = status;
  c.applicability = {state, code, std::nullopt};
  c.coverage = coverage;
  c.evidence = std::move(evidence);
  return c;
}

const char* const kEmptinessCoverage = "Every region is empty on its page.";
const char* const kSemanticCoverage = "Semantic text and labels do not restate removed content.";
const char* const kSemanticDetail = "Replacement labels are present on 2 pages.";
const char* const kOcrCoverage = "A declared recognised-text layer matches the pages it covers.";

}  // namespace

std::string read_data(const std::string& name) {
  std::ifstream in(std::string(VESKAR_TEST_DATA_DIR) + "/audit/" + name, std::ios::binary);
  if (!in) throw std::runtime_error("missing test data " + name);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string python_rewrite(const std::string& name, const std::string& dumps_arguments) {
  const std::string command =
      "python3 -c 'import json,sys; b=open(sys.argv[1],encoding=\"utf-8\").read(); "
      "sys.stdout.write(json.dumps(json.loads(b), " +
      dumps_arguments + ", ensure_ascii=False))' '" + VESKAR_TEST_DATA_DIR + "/audit/" + name + "'";
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return "popen failed";
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // Checked only after the output is drained, since pclose waits for the child. A non-zero exit
  // discards whatever was read, so half a rewrite is never returned.
  if (pclose(p) != 0) return "python3 failed";
  return out;
}

Golden release_report() {
  const PlacedLabel labels[] = {{"REDACTED", 0, 9.5}};
  TextLayerDeclaration layer;
  // 300.0 / 144.0 is about 2.0833 and has no exact binary or short decimal form, so it tests that
  // a double survives writing and reading. The record repeats the same expression to get the same
  // double.
  layer.assertion = {"tesseract", "5.3.0", "eng", kHexC, 300.0 / 144.0, 60};
  layer.pages.push_back({0, true, 42, kHexA, true, std::nullopt});
  // The two pages show both shapes of an entry: page 0 carries values and no failure code, page 2
  // only the reason it failed. Page 1 is not listed.
  layer.pages.push_back({2, false, std::nullopt, std::nullopt, std::nullopt, "render_failed"});
  // One label with a page and one without give two labels_present items, which the record lists
  // with page 1 and with no page, and which the operator decision counts as evidence_count 2.
  const std::optional<uint64_t> label_pages[] = {1, std::nullopt};

  Json semantic_check_tree =
      check_tree("veskar.check.semantic-content", "advisory_judgment", "acknowledged", "applicable",
                 "structure_tree_present", kSemanticCoverage, labels_present_evidence(Json::array(), label_pages, 60));
  // The record keeps kSemanticDetail as it is, so cap_detail has to return this text unchanged for
  // the two halves to agree.
  semantic_check_tree["detail"] = *cap_detail(kSemanticDetail);

  // The totals have to fit the entries: two entries give region_count 2 and one of each reason.
  // page_count is 3 although the entries stand on pages 0 and 2 only, so it is not the
  // distinct-page count that build_v1_report makes.
  Json tree = {
      {"schema", "veskar.audit/v2"},
      {"all_passed", false},
      {"metadata_scrubbed", true},
      {"region_count", 2},
      {"page_count", 3},
      {"summary_by_reason", {{"PII", 1}, {"FULL_PAGE", 1}}},
      {"warnings", {"annotation_removed", "hidden_text_removed"}},
      {"entries",
       {{{"page", 0},
         {"bbox", {{"x", 72.0}, {"y", 700.5}, {"width", 12.0}, {"height", 14.25}}},
         {"timestamp", kAt0},
         {"reason_code", "PII"},
         {"verification", verification_json({StepResult::Pass, ""})}},
        {{"page", 2},
         {"bbox", {{"x", 0.0}, {"y", 0.0}, {"width", 612.0}, {"height", 792.0}}},
         {"timestamp", kAt0},
         {"reason_code", "FULL_PAGE"},
         {"verification", verification_json({StepResult::Fail, kFailDetail})}}}},
      {"signature",
       {{"algorithm", "veskar-seal-v2"},
        {"public_key", kKeyId},
        {"fingerprint", kFingerprint},
        {"covers", "whole delivered file"},
        {"key_scope", "one_time"}}},
      {"release_check",
       {{"profile_id", "default"},
        {"profile_version", 1},
        {"mode", "release"},
        {"overall", "pass_with_operator_decisions"},
        {"checks",
         {check_tree("veskar.check.region-emptiness", "mandatory_safety", "pass", "applicable",
                     "report_derived_regions_present", kEmptinessCoverage, Json::array()),
          semantic_check_tree,
          check_tree("veskar.check.ocr-layer", "mandatory_safety", "not_applicable", "absent", "no_ocr_layer_sequence",
                     kOcrCoverage, {{{"code", "evidence_truncated"}, {"page", 0}, {"region_index", 1}}})}},
        {"operator_decisions",
         {{{"check_id", "veskar.check.semantic-content"},
           {"check_version", 1},
           {"reason_code", "reviewed"},
           {"note", "Checked by hand"},
           {"actor", decision_channel_to_json(DecisionChannel::HumanDesktop)},
           {"decided_at", kAt1},
           {"overridden_status", "review_required"},
           {"evidence_count", 2}}}},
        {"entity_profile_id", "builtin"},
        {"entity_profile_revision", "2026.1"},
        {"entity_profile_sha256", kHexB},
        {"no_removed_text", true}}},
      {"created_at", kAt0},
      {"provenance",
       {{"veskar_version", "0.4.0"},
        {"engine_version", "0.4.0"},
        {"qpdf_version", "11.9.0"},
        {"platform", kReportPlatform},
        {"decision_channel", decision_channel_to_json(DecisionChannel::HumanDesktop)},
        {"build_sha", kBuildSha}}},
      {"document",
       {{"source_filename", "contract.pdf"},
        {"output_filename", "contract-redacted.pdf"},
        {"input_sha256", kHexA},
        {"inspected_content_sha256", kHexB}}},
      {"declared_labels", declared_labels_json(labels)},
      {"session",
       {{"operations",
         {{{"op", "redact"}, {"at", kAt0}, {"region_count", 2}, {"label_count", 1}},
          {{"op", "verify_regions"}, {"at", kAt0}, {"result", "fail"}},
          {{"op", "inspect"}, {"at", kAt1}, {"content_sha256", kHexB}},
          {{"op", "detector_rescan"}, {"at", kAt1}},
          {{"op", "build_report"}, {"at", kAt2}},
          {{"op", "seal"}, {"algorithm", "veskar-seal-v2"}}}},
        {"finalisation",
         {{"region_emptiness", "pass"},
          {"removed_byte_survivor", "pass"},
          {"removed_content", found_state_to_json(FoundState::NotFound)},
          {"detection_profile_sha256", kHexB}}}}},
      {"declared_ocr_layer", declared_ocr_layer_json(layer)},
  };

  AuditV2 r;
  r.schema = "veskar.audit/v2";
  r.all_passed = false;
  r.metadata_scrubbed = true;
  r.region_count = 2;
  r.page_count = 3;
  r.summary_by_reason = {{"FULL_PAGE", 1}, {"PII", 1}};
  r.warnings = {"annotation_removed", "hidden_text_removed"};
  r.entries = {{0, {72.0, 700.5, 12.0, 14.25}, kAt0, "PII", {StepResult::Pass, ""}},
               {2, {0.0, 0.0, 612.0, 792.0}, kAt0, "FULL_PAGE", {StepResult::Fail, kFailDetail}}};
  r.signature = {"veskar-seal-v2", kKeyId, kFingerprint, "whole delivered file", KeyScope::OneTime};
  auto& rc = r.release_check;
  rc.profile_id = "default";
  rc.profile_version = 1;
  rc.mode = ReleaseMode::Release;
  rc.overall = Overall::PassWithOperatorDecisions;
  rc.checks = {
      check_record("veskar.check.region-emptiness", CheckClass::MandatorySafety, CheckStatus::Pass,
                   ApplicabilityState::Applicable, "report_derived_regions_present", kEmptinessCoverage, {}),
      check_record("veskar.check.semantic-content", CheckClass::AdvisoryJudgment, CheckStatus::Acknowledged,
                   ApplicabilityState::Applicable, "structure_tree_present", kSemanticCoverage,
                   {{"labels_present", 1, std::nullopt}, {"labels_present", std::nullopt, std::nullopt}}),
      check_record("veskar.check.ocr-layer", CheckClass::MandatorySafety, CheckStatus::NotApplicable,
                   ApplicabilityState::Absent, "no_ocr_layer_sequence", kOcrCoverage, {{"evidence_truncated", 0, 1}}),
  };
  // The index follows the order of the list above, where semantic-content is the second check.
  // Moving the checks would put the detail on another one.
  rc.checks[1].detail = kSemanticDetail;
  rc.operator_decisions = {{"veskar.check.semantic-content", 1, "reviewed", "Checked by hand",
                            DecisionChannel::HumanDesktop, kAt1, CheckStatus::ReviewRequired, 2}};
  rc.entity_profile_id = "builtin";
  rc.entity_profile_revision = "2026.1";
  rc.entity_profile_sha256 = kHexB;
  rc.no_removed_text = true;
  r.created_at = kAt0;
  // The platform is written out here, while the tree takes kReportPlatform, so the two agree only
  // while that constant is "linux".
  r.provenance = {"0.4.0", "0.4.0", "11.9.0", "linux", DecisionChannel::HumanDesktop, kBuildSha};
  r.document = {"contract.pdf", "contract-redacted.pdf", kHexA, kHexB};
  r.declared_labels = std::vector<DeclaredLabelV2>{{0, "REDACTED", 9.5}};
  r.session = SessionRecord{{OpRedact{kAt0, 2, 1}, OpVerifyRegions{kAt0, StepResult::Fail}, OpInspect{kAt1, kHexB},
                             OpDetectorRescan{kAt1}, OpBuildReport{kAt2}, OpSeal{"veskar-seal-v2"}},
                            {CheckStatus::Pass, CheckStatus::Pass, FoundState::NotFound, kHexB}};
  // The assertion's members stand in another order than in the declaration at the top of this
  // function: here the 60 and the ratio come before the digest, there the digest comes first.
  r.declared_ocr_layer = DeclaredOcrLayerV2{{"tesseract", "5.3.0", "eng", 60, 300.0 / 144.0, kHexC},
                                            {{0, true, 42, kHexA, true, std::nullopt},
                                             {2, false, std::nullopt, std::nullopt, std::nullopt, "render_failed"}}};
  return {"release.json", false, std::move(tree), std::move(r)};
}

// The small counterpart of release_report: optional members such as session, declared_labels and
// the entity profile are left out of the tree and unset in the record. The record does not assign
// metadata_scrubbed, region_count or the empty lists either, so it also relies on AuditV2's
// defaults being false, zero and empty.
Golden presented_report() {
  Json tree = {
      {"schema", "veskar.audit/v2"},
      {"all_passed", true},
      {"metadata_scrubbed", false},
      {"region_count", 0},
      {"page_count", 1},
      {"summary_by_reason", Json::object()},
      {"warnings", Json::array()},
      {"entries", Json::array()},
      {"signature",
       {{"algorithm", "veskar-seal-v2"},
        {"public_key", kKeyId},
        {"fingerprint", kFingerprint},
        {"covers", "whole delivered file"}}},
      {"release_check",
       {{"profile_id", "check-any-pdf"},
        {"profile_version", 1},
        {"mode", "presented"},
        {"overall", "pass"},
        {"checks",
         {check_tree("veskar.check.region-emptiness", "mandatory_safety", "not_applicable", "absent",
                     "report_derived_no_regions", kEmptinessCoverage, Json::array())}},
        {"operator_decisions", Json::array()}}},
      {"created_at", kAt2},
      {"provenance",
       {{"veskar_version", "0.4.0"},
        {"engine_version", "0.4.0"},
        {"qpdf_version", nullptr},
        {"platform", kReportPlatform},
        {"decision_channel", decision_channel_to_json(DecisionChannel::None)},
        {"build_sha", kBuildSha}}},
      {"document",
       {{"source_filename", "scan.pdf"},
        {"output_filename", "scan.pdf"},
        {"input_sha256", kHexC},
        {"inspected_content_sha256", kHexC}}},
  };
  AuditV2 r;
  r.schema = "veskar.audit/v2";
  r.all_passed = true;
  r.page_count = 1;
  r.signature = {"veskar-seal-v2", kKeyId, kFingerprint, "whole delivered file", std::nullopt};
  auto& rc = r.release_check;
  rc.profile_id = "check-any-pdf";
  rc.profile_version = 1;
  rc.mode = ReleaseMode::Presented;
  rc.overall = Overall::Pass;
  rc.checks = {check_record("veskar.check.region-emptiness", CheckClass::MandatorySafety, CheckStatus::NotApplicable,
                            ApplicabilityState::Absent, "report_derived_no_regions", kEmptinessCoverage, {})};
  r.created_at = kAt2;
  // There are two kinds of empty here: qpdf_version is null in the tree, while the empty key_scope
  // of the signature above has no member there at all.
  r.provenance = {"0.4.0", "0.4.0", std::nullopt, "linux", DecisionChannel::None, kBuildSha};
  r.document = {"scan.pdf", "scan.pdf", kHexC, kHexC};
  return {"presented.json", true, std::move(tree), std::move(r)};
}

Golden reasons_report() {
  Golden g = presented_report();
  g.file = "reasons.json";
  // The list is unsorted, so a writer that kept insertion order in the summary would give the
  // wrong bytes. By byte value B is 0x42, a is 0x61, b is 0x62 and the first byte of é is 0xC3; ab
  // follows a because a prefix sorts before the longer string.
  const char* const reasons[] = {"b", "B", "\xC3\xA9", "ab", "a"};
  Json entries = Json::array();
  Json summary = Json::object();
  g.record.entries.clear();
  uint64_t page = 0;
  for (const char* reason : reasons) {
    entries.push_back({{"page", page},
                       {"bbox", {{"x", 10.0}, {"y", 20.0}, {"width", 30.5}, {"height", 40.0}}},
                       {"timestamp", kAt0},
                       {"reason_code", reason},
                       {"verification", {{"result", "pass"}}}});
    summary[reason] = 1;
    g.record.entries.push_back({page, {10.0, 20.0, 30.5, 40.0}, kAt0, reason, {StepResult::Pass, ""}});
    g.record.summary_by_reason[reason] = 1;
    ++page;
  }
  // The counts follow the loop: five reasons, one entry each, on pages 0 to 4. The rest, including
  // the release check and the compact flag, stays as presented_report set it.
  g.tree["entries"] = std::move(entries);
  g.tree["summary_by_reason"] = std::move(summary);
  g.tree["region_count"] = 5;
  g.tree["page_count"] = 5;
  g.record.region_count = 5;
  g.record.page_count = 5;
  return g;
}

AuditReport v1_report() {
  Provenance provenance{"0.3.2", "0.3.2", "11.9.0", "linux", "01234567", "human-desktop"};
  DocumentIdentity document{
      "contract.pdf", "contract-redacted.pdf", kHexA, kHexB,
      "SHA-256 of the verified redacted PDF before the audit report was embedded into it. To re-verify, extract and "
      "remove the embedded veskar-audit.json, then hash the rest."};
  // Pages 0, 0 and 3 give build_v1_report three regions on two distinct pages, and the reasons
  // give PII 2 and FULL_PAGE 1. The failed entry must stay at index 1, since
  // LenientReadingEdgeCases removes its detail there.
  std::vector<AuditEntry> entries = {
      {0, {72.0, 700.5, 12.0, 14.25}, kAt0, "PII", {StepResult::Pass, ""}},
      {0, {10.0, 10.0, 5.0, 5.0}, kAt0, "FULL_PAGE", {StepResult::Fail, kFailDetail}},
      {3, {1.5, 2.5, 3.5, 4.5}, kAt0, "PII", {StepResult::Pass, ""}},
  };
  AuditReport r = build_v1_report(kAt0, false, true, {"region 2 could not be verified"}, std::move(entries),
                                  std::move(provenance), std::move(document));
  // Set afterwards because build_v1_report takes no signature and leaves the field empty.
  r.signature = SignatureBlock{
      "ed25519", kHexC, kFingerprint,
      "Ed25519 signature over the full delivered PDF, in a trailing %%VESKAR-SEAL appendix. Integrity (unchanged since "
      "sealed), not identity."};
  return r;
}

}  // namespace veskar::audit_fixtures
