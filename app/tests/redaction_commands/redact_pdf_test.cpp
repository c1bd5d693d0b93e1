// redact_pdf: the gates the regions demand, the run's timestamp, the
// refusals that come before the engine, and whole runs of the real engine
// staged as sealed or password-protected deliveries, judged by pdftotext and
// qpdf on the pending bytes.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "private_runtime.hpp"
#include "redaction_rig.hpp"
#include "run_tool.hpp"
#include "veskar/base/digest.hpp"
#include "veskar/delivery/decrypt.hpp"
#include "veskar/delivery/legacy_export.hpp"
#include "veskar/detect/detectors.hpp"

namespace veskar {
namespace {

using redaction_testing::kJan2;
using redaction_testing::label_over;
using redaction_testing::pdf_text;
using redaction_testing::RedactionRig;
using redaction_testing::region_on;

// The variable exists only so that its initialiser runs before main, which registers the
// environment in time for its set-up to precede the first test. GoogleTest takes ownership of the
// object, so nothing here deletes it.
[[maybe_unused]] const auto* const kRedactRuntime = ::testing::AddGlobalTestEnvironment(new testing::PrivateRuntimeDir);

// The rectangle is the same each time because the gate test depends only on the reason code.
RegionInput coded(std::string reason) { return RegionInput{0, 10, 10, 20, 20, std::move(reason)}; }

// The part of a reason code before "=>" decides which survivor or scan gate applies, and the arrow
// itself adds StampTally and marks a substitution. A text layer adds OcrLayerBound whatever the
// regions are.
TEST(RedactPdf, RegionsDecideTheGatesAndTheScannedCount) {
  // The set itself is case-sensitive: it holds SSN and not ssn. These two checks keep the "ssn"
  // case below meaningful, since that code can then reach PiiSurvivors only if the lookup allows
  // for case.
  ASSERT_TRUE(pii_label_set().contains("SSN"));
  ASSERT_FALSE(pii_label_set().contains("ssn"));
  struct Case {
    const char* name;
    std::vector<std::string> reasons;
    bool layer;
    RequiredGates gates;
    uint32_t scanned;
    bool substitution;
  };
  using G = GateKind;
  // Take "OCR|c=>a|b": the provenance is "OCR|c", whose part before the bar is OCR, so it counts
  // one scanned region and asks for ScannedReocr, and the arrow adds StampTally. The bar after the
  // arrow belongs to the label and changes nothing. A label must match whole, so EMAILS asks for
  // no gate although it begins with EMAIL.
  const std::vector<Case> cases = {
      {"a named person with a label", {"NAME_LIST=>Jo"}, false, {G::TextSurvivors, G::StampTally}, 0, true},
      {"a replaced term", {"REPLACE|k"}, false, {G::TextSurvivors}, 0, false},
      {"two scanned regions", {"OCR|c", "OCR_CORRECTED"}, false, {G::ScannedReocr}, 2, false},
      {"a scanned region whose label holds a bar", {"OCR|c=>a|b"}, false, {G::ScannedReocr, G::StampTally}, 1, true},
      {"a personal-data label", {"SSN"}, false, {G::PiiSurvivors}, 0, false},
      {"that label in another case", {"ssn"}, false, {G::PiiSurvivors}, 0, false},
      {"a lower-case label upper-cased, with a tag", {"EMAIL|PII"}, false, {G::PiiSurvivors}, 0, false},
      {"a mixed-case label in another case", {"MEDICARE=>m"}, false, {G::PiiSurvivors, G::StampTally}, 0, true},
      {"a name that only begins with a label", {"EMAILS"}, false, {}, 0, false},
      {"a manual box", {"MANUAL"}, false, {}, 0, false},
      {"an empty provenance before a label", {"=>x"}, false, {G::StampTally}, 0, true},
      {"a manual box under a text layer", {"MANUAL"}, true, {G::OcrLayerBound}, 0, false},
      {"scanned under a text layer", {"OCR"}, true, {G::ScannedReocr, G::OcrLayerBound}, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<RegionInput> regions;
    for (const std::string& r : c.reasons) regions.push_back(coded(r));
    EXPECT_EQ(required_gates(regions, c.layer), c.gates);
    EXPECT_EQ(scanned_region_count(regions), c.scanned);
    EXPECT_EQ(has_substitution_region(regions), c.substitution);
  }
}

// The second number is nanoseconds, written as nine digits with the trailing zeros dropped:
// 120000000 gives .12, 1 gives .000000001, and 0 leaves out the point as well. Seconds outside the
// years 0 to 9999 give "unknown", since the format has only four digits for the year.
TEST(RedactPdf, TimestampWritesTheFractionWithoutTrailingZeros) {
  const std::vector<std::pair<Rfc3339Instant, std::string>> cases = {
      {{kJan2, 120000000}, "2026-01-02T03:04:05.12Z"},
      {{kJan2, 0}, "2026-01-02T03:04:05Z"},
      {{kJan2, 1}, "2026-01-02T03:04:05.000000001Z"},
      {{253402300799, 999999999}, "9999-12-31T23:59:59.999999999Z"},
      {{253402300800, 0}, "unknown"},  // the first moment of the year 10000
      {{-62167219201, 0}, "unknown"},  // the last second before the year 0
  };
  for (const auto& [instant, text] : cases) EXPECT_EQ(engine_timestamp(instant), text) << instant.seconds;
}

// Each case starts from the same request with one manual region and spoils it through its change
// function. The refusal then shows which check answered first.
TEST(RedactPdf, RefusesBeforeTheEngineAndStagesNothing) {
  RedactionRig rig;
  const RegionInput walrus = region_on(0, "Walrus", "MANUAL");
  struct Case {
    const char* name;
    std::function<void(RedactRequest&)> change;
    std::string refusal;  // empty: the approval's own sentence
  };
  const std::vector<Case> cases = {
      // The missing regions are named before the path is looked at.
      {"no regions and an unapproved path",
       [&](RedactRequest& r) {
         r.regions.clear();
         r.output_path = rig.unapproved("x.pdf");
       },
       std::string(kNoRedactionRegions)},
      {"an empty encryption password", [](RedactRequest& r) { r.encrypt_password.emplace(""); },
       std::string(kEmptyEncryptionPassword)},
      {"an unapproved path", [&](RedactRequest& r) { r.output_path = rig.unapproved("x.pdf"); }, ""},
      {"a label stamp without labels", [](RedactRequest& r) { r.regions[0].reason_code = "NAME_LIST=>Jo"; },
       std::string(kSubstitutionWithoutLabels)},
      {"a label off its region",
       [&](RedactRequest& r) {
         // The arrow asks for a label and one is supplied, so the check for missing labels is
         // passed. Moving x by 0.5 is then the only thing left to refuse.
         r.regions[0].reason_code = "NAME_LIST=>Jo";
         LabelInput l = label_over(walrus, "[Jo]");
         l.x += 0.5;
         r.labels = {l};
       },
       std::string(kLabelMatchesNoRegion)},
      {"an unknown fit",
       [&](RedactRequest& r) {
         r.labels = {label_over(walrus, "x")};
         r.labels[0].fit = "Shrink";
       },
       "unknown replacement label fit Shrink"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RedactRequest request = rig.request({walrus});
    c.change(request);
    // The path is copied out because the request is moved into the call and must not be read
    // afterwards.
    const std::string output_path = request.output_path;
    auto receipt = redact_pdf(rig.services, std::move(request));
    ASSERT_FALSE(receipt.ok());
    if (c.refusal.empty()) {
      // The expected sentence comes from approve_write itself for the same path, so this case
      // follows that function's wording and does not repeat it.
      EXPECT_EQ(receipt.error(), approve_write(rig.write_paths, output_path).error());
    } else {
      EXPECT_EQ(receipt.error(), c.refusal);
    }
    // All cases share one rig, so a delivery staged by any of them would still be counted here.
    EXPECT_EQ(rig.pending_count(), 0u);
  }
}

// Runs the real engine once and follows the result through three places that must agree: the
// receipt's summary, the text of the pending bytes, and the delivery taken from the pending store.
TEST(RedactPdf, SealedDeliveryHoldsNoRemovedWordAndDemandsItsGates) {
  RedactionRig rig;
  // The 120000000 nanoseconds turn up as .12 in the timestamp of every audit entry, which ties the
  // entries to the rig's clock.
  rig.now = {kJan2, 120000000};
  const RegionInput walrus = region_on(0, "Walrus", "NAME_LIST=>Jo");
  // The two codes together call for three gates: TextSurvivors and StampTally from the first,
  // ScannedReocr from the second, with one scanned region. The label text JoLabel differs from the
  // Jo in the reason code, so finding it in the output shows that the stamp was drawn from the
  // label.
  RedactRequest request = rig.request({walrus, region_on(1, "Quokka", "OCR|c")}, {label_over(walrus, "JoLabel")});
  request.anchor_tsa_url = "https://tsa.example/";
  auto receipt = redact_pdf(rig.services, std::move(request));
  ASSERT_TRUE(receipt.ok()) << receipt.error();
  EXPECT_EQ(receipt->delivery_id.size(), 32u);

  const RedactionSummary& s = receipt->summary;
  EXPECT_TRUE(s.sealed);
  EXPECT_EQ(s.audit_schema, "veskar.audit/v2");
  EXPECT_TRUE(s.signature_public_key);
  EXPECT_TRUE(s.audit_v2_view);
  EXPECT_TRUE(s.warnings.empty()) << s.warnings.front();
  // The digest of the published file stays empty here, as the delivery is still pending.
  EXPECT_TRUE(s.published_sha256.empty());
  EXPECT_EQ(s.output_path, rig.approved("redacted.pdf"));
  EXPECT_EQ(s.input_sha256, sha256_hex(redaction_testing::document_bytes()));
  EXPECT_EQ(s.label_tally.applied, 1u);
  EXPECT_FALSE(s.ocr_layer_tally);
  ASSERT_EQ(s.audit.size(), 2u);
  for (const AuditEntry& e : s.audit) EXPECT_EQ(e.timestamp, "2026-01-02T03:04:05.12Z");

  // Reading the bytes leaves the delivery in the store, where the take further down still has to
  // find it.
  auto bytes = pending_delivery_bytes(rig.pending, receipt->delivery_id);
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  const std::string text = pdf_text(*bytes);
  EXPECT_EQ(text.find("Walrus"), std::string::npos) << text;
  EXPECT_EQ(text.find("Quokka"), std::string::npos) << text;
  // Bravo lies under no region. Its presence shows that text can still be extracted, so the two
  // absences above are not the result of an empty or unreadable page.
  EXPECT_NE(text.find("Bravo"), std::string::npos) << text;
  EXPECT_NE(text.find("JoLabel"), std::string::npos) << text;

  auto delivery = take_pending_delivery(rig.pending, receipt->delivery_id);
  ASSERT_TRUE(delivery.ok());
  EXPECT_EQ(delivery->required_gates,
            (RequiredGates{GateKind::ScannedReocr, GateKind::TextSurvivors, GateKind::StampTally}));
  EXPECT_EQ(delivery->scanned_regions, 1u);
  EXPECT_EQ(delivery->layer_words, 0u);
  EXPECT_EQ(delivery->anchor_tsa_url, "https://tsa.example/");
  EXPECT_FALSE(delivery->unverifiable);
  ASSERT_TRUE(std::holds_alternative<Sealed>(delivery->report));
  EXPECT_FALSE(std::get<Sealed>(delivery->report).one_time_key);
  // The delivery records the key its seal is expected to carry, and that must be the same public
  // key the summary reports.
  EXPECT_EQ(delivery->expected_seal_key, s.signature_public_key);
  EXPECT_EQ(delivery->summary, s);
}

// A keyring that refuses to be read does not stop the run. The file is still sealed, with a key
// made for this one delivery, and a single warning says so.
TEST(RedactPdf, KeyringDenialSealsWithAOneTimeKeyAndSaysSo) {
  RedactionRig rig;
  // The locked answer has to be classed as Denied, because the notice expected below is the one
  // for that kind.
  rig.keyring.read_error = KeyringError{KeyringAnswer::Locked, "locked"};
  auto receipt = redact_pdf(rig.services, rig.request({region_on(0, "Walrus", "MANUAL")}));
  ASSERT_TRUE(receipt.ok()) << receipt.error();
  EXPECT_EQ(receipt->summary.warnings,
            std::vector<std::string>{std::string(seal_key_fallback_notice(SealKeyErrorKind::Denied))});
  EXPECT_TRUE(receipt->summary.sealed);
  auto delivery = take_pending_delivery(rig.pending, receipt->delivery_id);
  ASSERT_TRUE(delivery.ok());
  ASSERT_TRUE(std::holds_alternative<Sealed>(delivery->report));
  EXPECT_TRUE(std::get<Sealed>(delivery->report).one_time_key);
  EXPECT_TRUE(delivery->required_gates.empty());
  // The one-time key must not be stored: a write here would put it in the keyring as if it were
  // the lasting one.
  EXPECT_EQ(rig.keyring.writes(), 0);
  const std::string text = pdf_text(delivery->bytes);
  EXPECT_EQ(text.find("Walrus"), std::string::npos) << text;
}

// With a password the delivery takes the older path: a version-1 audit record, no seal, no public
// key, and a delivery marked unverifiable. The gates still apply, and the SSN region asks for
// PiiSurvivors.
TEST(RedactPdf, PasswordPathEncryptsWithAVersionOneRecord) {
  RedactionRig rig;
  RedactRequest request = rig.request({region_on(0, "Walrus", "SSN")});
  request.encrypt_password.emplace("open sesame");
  auto receipt = redact_pdf(rig.services, std::move(request));
  ASSERT_TRUE(receipt.ok()) << receipt.error();
  const RedactionSummary& s = receipt->summary;
  EXPECT_EQ(s.audit_schema, "veskar.audit/v1");
  EXPECT_FALSE(s.sealed);
  EXPECT_FALSE(s.signature_public_key);
  EXPECT_FALSE(s.audit_v2_view);
  ASSERT_FALSE(s.warnings.empty());
  // The notice must come last. Other warnings may stand before it, so their number is not fixed
  // here.
  EXPECT_EQ(s.warnings.back(), kPasswordExportNotice);
  EXPECT_EQ(s.audit_log_path, rig.approved("redacted.pdf") + ".audit.json");
  EXPECT_EQ(s.audit_html_path, rig.approved("redacted.pdf") + ".audit.html");
  // The summary's JSON says null where nothing seals or verifies the file.
  const OrderedJson json = redaction_summary_json(s);
  EXPECT_TRUE(json["signature_public_key"].is_null());
  EXPECT_TRUE(json["audit_v2_view"].is_null());
  EXPECT_EQ(json["sealed"], false);

  // The version-1 password path never asks the keyring for anything.
  EXPECT_EQ(rig.keyring.writes(), 0);

  auto delivery = take_pending_delivery(rig.pending, receipt->delivery_id);
  ASSERT_TRUE(delivery.ok());
  EXPECT_TRUE(delivery->unverifiable);
  EXPECT_EQ(delivery->required_gates, RequiredGates{GateKind::PiiSurvivors});
  // The report held by the delivery is of the Legacy kind here, where the sealed runs hold Sealed.
  // Code that reads it must check which one is present first.
  ASSERT_TRUE(std::holds_alternative<Legacy>(delivery->report));
  const AuditReport& report = std::get<Legacy>(delivery->report).report;
  EXPECT_EQ(report.created_at, "2026-01-02T03:04:05Z");
  EXPECT_EQ(report.warnings, s.warnings);
  EXPECT_EQ(report.document.output_filename, "redacted.pdf");
  EXPECT_EQ(report.document.source_filename, "statement.pdf");
  EXPECT_EQ(report.document.output_sha256, s.output_sha256);
  // The digest Verify reproduces with the password: the file as the password opens it.
  auto opened = decrypt_pdf(locate_qpdf(), delivery->bytes, SensitiveText("open sesame"));
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_EQ(report.document.decrypted_output_sha256, sha256_hex(*opened));
  EXPECT_FALSE(report.signature);
  // This digest covers the encrypted bytes as they stand, while decrypted_output_sha256 above
  // covers the file after decryption. The two must not be swapped.
  EXPECT_EQ(delivery->sha256, sha256_hex(delivery->bytes));
  // The JSON is parsed back and compared with the report in memory, so a field lost or altered in
  // writing would show.
  auto parsed = parse_audit_v1(delivery->audit_json);
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_EQ(*parsed, report);

  // The file needs the password, and with it shows no removed word.
  const std::string text = pdf_text(delivery->bytes, {"-upw", "open sesame"});
  EXPECT_EQ(text.find("Walrus"), std::string::npos) << text;
  EXPECT_NE(text.find("Bravo"), std::string::npos) << text;
  // The same bytes without the password must make pdftotext fail, which shows that the file really
  // is locked and not merely labelled so.
  auto locked = testing::pdftotext_text(testing::pdf_bytes(delivery->bytes));
  EXPECT_FALSE(locked.ok());
}

// Goes through the router as a caller would, with JSON arguments in and a JSON receipt or an error
// sentence out.
TEST(RedactPdf, CommandReadsItsArgumentsInOrderAndAnswersAReceipt) {
  RedactionRig rig;
  CommandRouter router;
  add_redaction_commands(router, rig.services);
  const RegionInput walrus = region_on(0, "Walrus", "MANUAL");
  // The callback writes to a local variable by reference, so the command has to answer before
  // dispatch returns. The answer starts out as the error "not answered", so a command that never
  // calls back fails the checks that follow.
  const auto call = [&](Json object) {
    CommandArgs args;
    args.object = std::move(object);
    CommandAnswer answer = CommandError{"not answered"};
    EXPECT_TRUE(router.dispatch("redact_pdf", std::move(args), [&](CommandAnswer a) { answer = std::move(a); }));
    return answer;
  };
  // These arguments are complete and valid. The optional ones are null, the region's extra id must
  // be skipped, and the input starts as an empty array to be filled below.
  Json base = {{"input", Json::array()},
               {"outputPath", rig.approved("cmd.pdf")},
               {"regions",
                {{{"page", 0},
                  {"x", walrus.x},
                  {"y", walrus.y},
                  {"width", walrus.width},
                  {"height", walrus.height},
                  {"reason_code", "MANUAL"},
                  {"id", "r1"}}}},
               {"drawBox", true},
               {"preserveMetadata", false},
               {"removeLabels", nullptr},
               {"encryptPassword", nullptr},
               {"labels", nullptr}};
  // The document travels as a JSON array with one number per byte.
  for (uint8_t b : redaction_testing::document_bytes()) base["input"].push_back(b);

  struct Case {
    const char* name;
    std::function<void(Json&)> change;
    std::string refusal;
  };
  // When two arguments are wrong, the one read first is named: password 5 and labels 7 together
  // give only the password's refusal. An empty password reads well as text and is refused later by
  // redact_pdf, so its sentence has no "invalid args" prefix.
  const std::vector<Case> refusals = {
      {"drawBox null", [](Json& a) { a["drawBox"] = nullptr; },
       "invalid args `drawBox` for command `redact_pdf`: invalid type: null, expected a boolean"},
      {"a password that is not text, before the labels",
       [](Json& a) {
         a["encryptPassword"] = 5;
         a["labels"] = 7;
       },
       "invalid args `encryptPassword` for command `redact_pdf`: invalid type: integer `5`, expected a string"},
      {"a region page of 1.5", [](Json& a) { a["regions"][0]["page"] = 1.5; },
       "invalid args `regions` for command `redact_pdf`: invalid type: floating point `1.5`, expected u64"},
      {"an empty password", [](Json& a) { a["encryptPassword"] = ""; }, std::string(kEmptyEncryptionPassword)},
  };
  for (const Case& c : refusals) {
    SCOPED_TRACE(c.name);
    // Each case changes its own copy, so base stays valid for the other cases and for the
    // successful call at the end.
    Json args = base;
    c.change(args);
    CommandAnswer answer = call(std::move(args));
    ASSERT_TRUE(std::holds_alternative<CommandError>(answer));
    EXPECT_EQ(std::get<CommandError>(answer).sentence, c.refusal);
  }

  CommandAnswer answer = call(base);
  // The error sentence is fetched only if the assertion fails, so a successful answer is never
  // asked for an error it does not hold.
  ASSERT_TRUE(std::holds_alternative<OrderedJson>(answer)) << std::get<CommandError>(answer).sentence;
  const OrderedJson& receipt = std::get<OrderedJson>(answer);
  ASSERT_TRUE(receipt["delivery_id"].is_string());
  // OrderedJson keeps its keys in the order they were written, so this fixes delivery_id as the
  // first one.
  EXPECT_EQ(receipt.begin().key(), "delivery_id");
  EXPECT_EQ(receipt["summary"]["output_path"], rig.approved("cmd.pdf"));
  EXPECT_EQ(receipt["summary"]["sealed"], true);
  auto bytes = pending_delivery_bytes(rig.pending, receipt["delivery_id"].get<std::string>());
  ASSERT_TRUE(bytes.ok());
  // The word must be gone from the staged file too, which shows that the region's numbers came
  // through the JSON arguments unharmed.
  EXPECT_EQ(pdf_text(*bytes).find("Walrus"), std::string::npos);
}

}  // namespace
}  // namespace veskar
