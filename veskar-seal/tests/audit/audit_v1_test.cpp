/*
 * Tests the version 1 audit report: building it, writing it, reading it back, and the small
 * readers that take only the schema or the signature key from report text. Much of the checking is
 * against exact bytes or exact error text, so a reworded message or a moved member fails here. The
 * cases expect reading to be lenient about unknown keys but strict about wrong types, repeated
 * known keys and broken JSON.
 */
#include "veskar/report/audit_v1.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "audit_fixtures.hpp"

namespace veskar {
namespace {

using audit_fixtures::read_data;

// Record to bytes, bytes to record and back to bytes are checked separately, so a fault in the
// writer and a matching one in the reader cannot cancel out.
TEST(AuditV1, GoldenReadsAndWritesBackToTheSameBytes) {
  const AuditReport report = audit_fixtures::v1_report();
  const std::string golden = read_data("v1.json");
  EXPECT_EQ(write_audit_v1(report), golden);
  auto read = parse_audit_v1(golden);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(*read, report);
  EXPECT_EQ(write_audit_v1(*read), golden);
  // python3 keeps members in the order it read them: with sorting off its
  // rewrite reproduces the declaration-order bytes.
  EXPECT_EQ(audit_fixtures::python_rewrite("v1.json", "indent=2"), golden);
  // Members stand in declaration order; summary keys in byte order.
  EXPECT_EQ(golden.rfind("{\n  \"schema\": \"veskar.audit/v1\",\n  \"created_at\": ", 0), 0u);
  // PII occurs first among the entries, so FULL_PAGE standing first shows that the keys are sorted
  // and not kept in order of arrival.
  EXPECT_NE(golden.find("\"summary_by_reason\": {\n    \"FULL_PAGE\": 1,\n    \"PII\": 2\n  },"), std::string::npos);
}

TEST(AuditV1, BuildCountsReasonsAndDistinctPages) {
  std::vector<AuditEntry> entries = {
      {0, {}, "t", "A", {}},
      {0, {}, "t", "B", {}},
      {3, {}, "t", "A", {}},
  };
  // Three entries make region_count 3, but pages 0, 0 and 3 make page_count 2; reason A is counted
  // twice.
  AuditReport r = build_v1_report("unknown", true, true, {}, entries, {}, {});
  EXPECT_EQ(r.schema, "veskar.audit/v1");
  EXPECT_EQ(r.region_count, 3u);
  EXPECT_EQ(r.page_count, 2u);
  EXPECT_EQ(r.summary_by_reason, (std::map<std::string, uint64_t>{{"A", 2}, {"B", 1}}));
  EXPECT_FALSE(r.metadata_preserved_by_request);
  EXPECT_TRUE(r.disclosures.empty());
  EXPECT_FALSE(r.signature);
  auto read_back = parse_audit_v1(write_audit_v1(r));
  ASSERT_TRUE(read_back.ok()) << read_back.error();
  EXPECT_EQ(*read_back, r);

  AuditReport empty = build_v1_report("unknown", true, true, {}, {}, {}, {});
  EXPECT_EQ(empty.region_count, 0u);
  EXPECT_EQ(empty.page_count, 0u);
  EXPECT_TRUE(empty.summary_by_reason.empty());
  // Absent optional members are written as null; an empty map as {}.
  const std::string text = write_audit_v1(empty);
  EXPECT_NE(text.find("\"qpdf_version\": null,"), std::string::npos);
  EXPECT_NE(text.find("\"build_sha\": null,"), std::string::npos);
  EXPECT_NE(text.find("\"source_filename\": null,"), std::string::npos);
  EXPECT_NE(text.find("\"summary_by_reason\": {},"), std::string::npos);
  // Together with the check of the last character below, this pins signature as the last member,
  // with no newline after the closing brace.
  EXPECT_NE(text.find("\"signature\": null\n}"), std::string::npos);
  // Only a protected output's report names a decrypted digest; no other changes by a byte.
  EXPECT_EQ(text.find("decrypted_output_sha256"), std::string::npos);
  empty.document.decrypted_output_sha256 = std::string(64, 'c');
  // Once set, the digest comes directly after the note and ends the document object, as the
  // missing comma before the newline shows.
  EXPECT_NE(write_audit_v1(empty).find("\"output_sha256_note\": \"\",\n    \"decrypted_output_sha256\": \"" +
                                       std::string(64, 'c') + "\"\n"),
            std::string::npos)
      << write_audit_v1(empty);
  EXPECT_EQ(text.back(), '}');
}

TEST(AuditV1, LenientReadingEdgeCases) {
  const AuditReport golden = audit_fixtures::v1_report();
  const OrderedJson tree = audit_v1_json(golden);
  // Each case changes a copy of the golden tree. A case with refusal set expects an error that
  // starts with those words; otherwise expected turns the golden record into what the reader must
  // return, and same means no difference at all.
  struct Case {
    const char* name;
    std::function<void(OrderedJson&)> change;
    std::function<void(AuditReport&)> expected;  // how the read record differs
    const char* refusal;                         // leading words when refused
  };
  const auto same = [](AuditReport&) {};
  const Case cases[] = {
      {"extra top-level key",
       [](OrderedJson& t) {
         t["z"] = {{"deep", {1, 2}}};
       },
       same, nullptr},
      {"extra provenance key", [](OrderedJson& t) { t["provenance"]["z"] = 1; }, same, nullptr},
      {"extra entry key", [](OrderedJson& t) { t["entries"][0]["z"] = nullptr; }, same, nullptr},
      {"extra bbox key", [](OrderedJson& t) { t["entries"][0]["bbox"]["z"] = "x"; }, same, nullptr},
      {"no disclosures", [](OrderedJson& t) { t.erase("disclosures"); }, same, nullptr},
      {"no metadata_preserved_by_request", [](OrderedJson& t) { t.erase("metadata_preserved_by_request"); }, same,
       nullptr},
      {"no signature", [](OrderedJson& t) { t.erase("signature"); }, [](AuditReport& r) { r.signature.reset(); },
       nullptr},
      {"null signature", [](OrderedJson& t) { t["signature"] = nullptr; }, [](AuditReport& r) { r.signature.reset(); },
       nullptr},
      {"foreign decision channel", [](OrderedJson& t) { t["provenance"]["decision_channel"] = "fax"; },
       [](AuditReport& r) { r.provenance.decision_channel = "fax"; }, nullptr},
      {"null decision channel", [](OrderedJson& t) { t["provenance"]["decision_channel"] = nullptr; },
       [](AuditReport& r) { r.provenance.decision_channel.reset(); }, nullptr},
      {"no output_sha256_note", [](OrderedJson& t) { t["document"].erase("output_sha256_note"); }, same,
       "missing field `output_sha256_note`"},
      // A protected output's digest of its decrypted form: optional, and never
      // read unless it is one.
      {"a decrypted digest", [](OrderedJson& t) { t["document"]["decrypted_output_sha256"] = std::string(64, 'c'); },
       [](AuditReport& r) { r.document.decrypted_output_sha256 = std::string(64, 'c'); }, nullptr},
      {"a null decrypted digest", [](OrderedJson& t) { t["document"]["decrypted_output_sha256"] = nullptr; }, same,
       nullptr},
      {"a decrypted digest in capitals",
       [](OrderedJson& t) { t["document"]["decrypted_output_sha256"] = std::string(64, 'C'); }, same,
       "invalid value: `decrypted_output_sha256`, expected a lowercase SHA-256 digest"},
      {"a short decrypted digest", [](OrderedJson& t) { t["document"]["decrypted_output_sha256"] = "abc"; }, same,
       "invalid value: `decrypted_output_sha256`, expected a lowercase SHA-256 digest"},
      {"a decrypted digest as a number", [](OrderedJson& t) { t["document"]["decrypted_output_sha256"] = 7; }, same,
       "invalid type: integer `7`, expected a string"},
      {"extra signature key", [](OrderedJson& t) { t["signature"]["z"] = 1; }, same, nullptr},
      {"signature without covers", [](OrderedJson& t) { t["signature"].erase("covers"); }, same,
       "missing field `covers`"},
      {"document as an array",
       [](OrderedJson& t) {
         // Takes the values without their keys. OrderedJson keeps members in the order they were
         // written, so each value lands at its field's position and the reader can fill the
         // document by position; sorted keys would put values in the wrong fields.
         OrderedJson d = OrderedJson::array();
         for (auto it = t["document"].begin(); it != t["document"].end(); ++it) d.push_back(it.value());
         t["document"] = d;
       },
       same, nullptr},
      {"page of -1", [](OrderedJson& t) { t["entries"][1]["page"] = -1; }, same,
       "invalid value: integer `-1`, expected u64"},
      {"text where a flag belongs", [](OrderedJson& t) { t["all_passed"] = "yes"; }, same,
       "invalid type: string \"yes\", expected a boolean"},
      {"fail without detail", [](OrderedJson& t) { t["entries"][1]["verification"].erase("detail"); }, same,
       "missing field `detail`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OrderedJson t = tree;
    c.change(t);
    auto r = parse_audit_v1(write_json_pretty_ordered(t));
    if (c.refusal) {
      ASSERT_FALSE(r.ok());
      // rfind with position 0 matches only at the start. The line and column are left open because
      // they differ from case to case.
      EXPECT_EQ(r.error().rfind(std::string(c.refusal) + " at line ", 0), 0u) << r.error();
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error();
    AuditReport expected = golden;
    c.expected(expected);
    EXPECT_EQ(*r, expected);
  }

  // A known key twice is refused; an unknown one twice is skipped both times.
  const std::string text = write_audit_v1(golden);
  const std::string twice = "{\n  \"created_at\": \"x\",\n" + text.substr(2);
  auto dup = parse_audit_v1(twice);
  ASSERT_FALSE(dup.ok());
  EXPECT_EQ(dup.error(), "duplicate field `created_at` at line 4 column 14");
  EXPECT_TRUE(parse_audit_v1("{\n  \"z\": 1,\n  \"z\": 2,\n" + text.substr(2)).ok());
  // Skipped values must still be JSON.
  auto broken = parse_audit_v1("{\n  \"z\": [1,],\n" + text.substr(2));
  ASSERT_FALSE(broken.ok());
  // Column 11 is the closing bracket, so a trailing comma is reported where the next value should
  // have begun.
  EXPECT_EQ(broken.error(), "trailing comma at line 2 column 11");
  EXPECT_EQ(parse_audit_v1(text + "x").error().rfind("trailing characters at line ", 0), 0u);
}

TEST(AuditV1, EnvelopeAndSignatureKey) {
  const std::string v2 = read_data("release.json");
  const std::string v1 = read_data("v1.json");
  auto schema = read_schema_envelope(v2);
  ASSERT_TRUE(schema.ok()) << schema.error();
  EXPECT_EQ(*schema, "veskar.audit/v2");
  EXPECT_EQ(*read_schema_envelope(v1), "veskar.audit/v1");
  // Character 22 is the closing quote of the second key, so the error points at the repeated key
  // and not at its value.
  EXPECT_EQ(read_schema_envelope(R"({"schema":"a","schema":"b"})").error(),
            "duplicate field `schema` at line 1 column 22");
  // A missing field is reported at the closing brace, the first point where its absence is
  // certain; here that is character 7.
  EXPECT_EQ(read_schema_envelope(R"({"x":1})").error(), "missing field `schema` at line 1 column 7");
  EXPECT_EQ(read_schema_envelope(R"({"schema":"a"} {})").error(), "trailing characters at line 1 column 16");

  auto key = read_report_signature_key(v2);
  ASSERT_TRUE(key.ok()) << key.error();
  EXPECT_EQ(*key, std::string(96, 'd'));
  EXPECT_EQ(*read_report_signature_key(v1), std::string(64, 'c'));
  // The key can be read without a schema or the other signature members, and the v1 and v2 reports
  // above go through the same function.
  EXPECT_EQ(*read_report_signature_key(R"({"signature":{"public_key":"k"}})"), "k");
  EXPECT_EQ(read_report_signature_key(R"({"schema":"veskar.audit/v2"})").error(),
            "missing field `signature` at line 1 column 28");
  // Column 36 is the inner brace that closes signature, not the outer one at 37.
  EXPECT_EQ(read_report_signature_key(R"({"signature":{"algorithm":"ed25519"}})").error(),
            "missing field `public_key` at line 1 column 36");
  // parse_audit_v1 takes a null signature as no signature, but here a key is required, so null is
  // an error.
  EXPECT_EQ(read_report_signature_key(R"({"signature":null})").error().rfind("invalid type: null, expected ", 0), 0u);
}

}  // namespace
}  // namespace veskar
