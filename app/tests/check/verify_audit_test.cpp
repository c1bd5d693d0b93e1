// verify_audit through the command router on a real version-1 output: the
// source given as a byte buffer, as an array of numbers, as null or not at
// all; malformed arguments answered with the bridge's sentences; a report
// that cannot be parsed answered with its sentence and no JSON.
#include "veskar/check/verify_audit.hpp"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <variant>

#include "../support/sealed_documents.hpp"
#include "veskar/base/digest.hpp"
#include "veskar/report/audit_v1.hpp"
#include "veskar/seal/seal_v1.hpp"

namespace veskar {
namespace {

constexpr std::string_view kVerifySource = "the source the output was made from";

// The fixed seed gives the same key pair on each call, so the test output can be rebuilt without
// storing a key.
Ed25519SigningKey verify_key() {
  std::array<uint8_t, 32> seed{};
  seed.fill(0x3c);
  return Ed25519SigningKey::from_seed(seed);
}

std::string verify_pdf_with_report(std::string_view report) {
  auto attached = attach_to_pdf(testing::one_page_document("Verify me"), "veskar-audit.json", "application/json", "",
                                std::string(report));
  EXPECT_TRUE(attached) << engine_error_text(attached.error());
  return attached ? std::move(attached->bytes) : std::string();
}

// A version-1 output: its report declares the key of the tail after it.
const std::string& verify_v1_output() {
  // Built once, on the first call; later callers get a reference to the same sealed bytes.
  static const std::string made = [] {
    const Ed25519SigningKey key = verify_key();
    Provenance provenance{"2.4.0", "0.1.0", std::nullopt, "linux", std::nullopt, "human-desktop"};
    DocumentIdentity document{"in.pdf", "out.pdf", sha256_hex(kVerifySource), std::string(64, 'b'), "note"};
    AuditReport report =
        build_v1_report("2026-12-14T10:00:00Z", true, true, {}, {{0, {}, "t", "PII", {}}}, provenance, document);
    // The signature block has to be filled in before the report is written out, because the report
    // is embedded in the PDF and the seal is appended after it. It names the public half of the
    // same key that signs below, which is what lets the test expect seal_valid to be true.
    report.signature =
        SignatureBlock{"ed25519", hex_lower(key.public_key()), ed25519_key_fingerprint(key.public_key()), "covers"};
    const std::string pdf = verify_pdf_with_report(write_audit_v1(report));
    const std::vector<uint8_t> sealed =
        append_v1_seal(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(pdf.data()), pdf.size()), key);
    return std::string(sealed.begin(), sealed.end());
  }();
  return made;
}

// Sends the arguments through a fresh router, so decoding and error wording are tested along with
// the command. The callback writes to a local by reference, so the answer has to arrive before
// dispatch returns; if it does not, the test fails and a placeholder error is returned.
CommandAnswer verify_dispatch(CommandArgs args) {
  CommandRouter router;
  add_verify_audit_command(router);
  std::optional<CommandAnswer> answer;
  EXPECT_TRUE(router.dispatch("verify_audit", std::move(args), [&](CommandAnswer a) { answer = std::move(a); }));
  EXPECT_TRUE(answer.has_value()) << "a main-thread command answers at once";
  return answer ? std::move(*answer) : CommandAnswer(CommandError{"no answer"});
}

Json json_array_of(std::string_view bytes) {
  Json list = Json::array();
  // The cast matters where char is signed: the byte 0xE2 would otherwise enter the list as -30
  // instead of 226 and fall outside the byte range.
  for (char c : bytes) list.push_back(static_cast<uint8_t>(c));
  return list;
}

TEST(VerifyAudit, AnswersTheSourceComparisonHoweverTheSourceArrives) {
  const std::string& pdf = verify_v1_output();
  struct Case {
    const char* name;
    CommandArgs args;
    // Held as Json because the answer has three values: true, false, or null when there was no
    // source to compare.
    Json matches;
  };
  CommandArgs buffer;
  buffer.bytes.emplace("pdf", pdf);
  buffer.bytes.emplace("sourceInput", std::string(kVerifySource));
  CommandArgs numbers;
  // Both inputs travel as JSON number lists here instead of byte buffers. "other bytes" does not
  // hash to the digest recorded in the report, so the comparison gives false while the seal still
  // holds.
  numbers.object = {{"pdf", json_array_of(pdf)}, {"sourceInput", json_array_of("other bytes")}};
  CommandArgs null_source;
  null_source.bytes.emplace("pdf", pdf);
  null_source.object = {{"sourceInput", nullptr}};
  CommandArgs no_source;
  no_source.bytes.emplace("pdf", pdf);
  for (const Case& c : std::vector<Case>{{"a byte buffer, the recorded source", buffer, true},
                                         {"an array of numbers, other bytes", numbers, false},
                                         {"null", null_source, nullptr},
                                         {"absent", no_source, nullptr}}) {
    SCOPED_TRACE(c.name);
    const CommandAnswer answer = verify_dispatch(c.args);
    const auto* json = std::get_if<OrderedJson>(&answer);
    ASSERT_NE(json, nullptr) << std::get<CommandError>(answer).sentence;
    // Dumping and parsing again turns the ordered answer into the plain Json type that the
    // expected values use.
    const Json read = *parse_json(json->dump());
    EXPECT_EQ(read["found_report"], true);
    EXPECT_EQ(read["seal_valid"], true);
    EXPECT_EQ(read["seal_era_label"], "classical-era seal (v1)");
    EXPECT_EQ(read["input_matches_source"], c.matches);
    // Key order is checked on the ordered answer itself, since the parsed copy need not keep it.
    EXPECT_EQ(json->begin().key(), "found_report");
  }
}

TEST(VerifyAudit, RefusesMalformedArgumentsAndUnparseableReports) {
  const std::string pdf = verify_v1_output();
  struct Case {
    const char* name;
    Json object;
    std::string sentence;
  };
  // The numbers in the sentences follow from the inputs. In [1,256] the 1 is accepted and 256 is
  // the first value above 255. The report {"x":1} is seven characters long, so the missing schema
  // is noticed at its closing brace, column 7.
  const std::vector<Case> cases = {
      {"no pdf", Json::object(),
       "invalid args `pdf` for command `verify_audit`: command verify_audit missing required key pdf"},
      {"a source as text",
       {{"pdf", json_array_of("%PDF")}, {"sourceInput", "source"}},
       "invalid args `sourceInput` for command `verify_audit`: invalid type: string \"source\", expected a sequence of "
       "bytes"},
      {"a source byte out of range",
       {{"pdf", json_array_of("%PDF")}, {"sourceInput", *parse_json("[1,256]")}},
       "invalid args `sourceInput` for command `verify_audit`: invalid value: 256, expected a byte (0 to 255)"},
      {"a report that is not one",
       {{"pdf", json_array_of(verify_pdf_with_report(R"({"x":1})"))}},
       "parse audit report envelope: missing field `schema` at line 1 column 7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandArgs args;
    args.object = c.object;
    const CommandAnswer answer = verify_dispatch(args);
    // A JSON answer makes this pointer null, so a command that reports a result instead of
    // refusing fails here.
    const auto* error = std::get_if<CommandError>(&answer);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->sentence, c.sentence);
  }
}

}  // namespace
}  // namespace veskar
