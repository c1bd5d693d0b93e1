/*
 * Runs parse_audit_report over one table of byte strings, each of which either reads into a record
 * or is refused with a known sentence. Valid version-1 bytes come from writing a full report;
 * variants change its JSON tree and print it again, and the malformed envelopes are written by
 * hand. The loop at the end decides by the row: one with a check must parse and satisfy it, one
 * without must fail with its refusal text. Sentences are compared literally, so rewording a parser
 * message breaks rows here.
 */
#include "veskar/report/report_read.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "audit_fixtures.hpp"

namespace veskar {
namespace {

// A version-1 report that sets every member the readers may leave out, so
// that leaving them out visibly changes the record read.
AuditReport report_read_full_v1() {
  AuditReport r = audit_fixtures::v1_report();
  r.disclosures = {"disclosed"};
  r.metadata_preserved_by_request = true;
  return r;
}

// The brackets balance, so nesting is the one thing left to object to: depth 2 gives [[]].
std::string report_read_deep_array(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(ReportRead, ReadsByTheSchemaWithinItsLimits) {
  const AuditReport full = report_read_full_v1();
  const std::string v1 = write_audit_v1(full);
  const OrderedJson tree = audit_v1_json(full);
  // Works on a copy of the tree, so a change made for one row does not leak into the next.
  const auto with = [&](const std::function<void(OrderedJson&)>& change) {
    OrderedJson t = tree;
    change(t);
    return write_json_pretty_ordered(t);
  };
  // What version 1 reads as when the three members are left out: an empty list, false and no
  // signature.
  AuditReport unsigned_bare = full;
  unsigned_bare.disclosures.clear();
  unsigned_bare.metadata_preserved_by_request = false;
  unsigned_bare.signature.reset();

  struct Case {
    const char* name;
    std::string bytes;
    std::function<void(const ParsedReport&)> check;  // set when it reads
    std::string refusal;                             // the whole sentence, or its start when |prefix|
    bool prefix = false;
  };
  const auto is_v1 = [](const AuditReport& expected) {
    return [expected](const ParsedReport& p) {
      ASSERT_NE(p.v1(), nullptr);
      EXPECT_EQ(*p.v1(), expected);
    };
  };
  const auto is_other = [](const std::string& schema) {
    // Captured by value, because rows pass temporary strings that are gone by the time the loop
    // runs the check.
    return [schema](const ParsedReport& p) {
      ASSERT_NE(p.other(), nullptr);
      EXPECT_EQ(p.other()->schema, schema);
    };
  };
  // Trailing spaces are legal JSON whitespace, so the padded report stays valid at exactly the
  // limit and one more space tips it over. The report must be shorter than the limit, or the
  // unsigned subtraction wraps.
  const std::string at_limit = v1 + std::string(kAuditReportMaxBytes - v1.size(), ' ');
  // 200,000 bytes in all, far below the size limit, so these rows can be refused for depth alone.
  const std::string deep = report_read_deep_array(100'000);
  const Case cases[] = {
      {"exactly the limit", at_limit, is_v1(full), ""},
      {"one byte over the limit, though valid", at_limit + " ", nullptr, "audit report exceeds 16777216-byte limit"},
      {"empty schema", R"({"schema":""})", nullptr, "audit report schema identifier has invalid length"},
      {"257-byte schema", R"({"schema":")" + std::string(257, 's') + R"("})", nullptr,
       "audit report schema identifier has invalid length"},
      {"256-byte schema", R"({"schema":")" + std::string(256, 's') + R"("})", is_other(std::string(256, 's')), ""},
      {"version 2, whatever else it holds", R"({"entries":5,"schema":"veskar.audit/v2","all_passed":"no"})",
       is_other("veskar.audit/v2"), ""},
      {"a schema differing only in case", R"({"schema":"veskar.audit/V1"})", is_other("veskar.audit/V1"), ""},
      {"only the version-1 schema", R"({"schema":"veskar.audit/v1"})", nullptr,
       "parse v1 audit report: missing field `created_at` at line 1 column 28"},
      {"version 1 with a wrongly typed member", with([](OrderedJson& t) { t["region_count"] = "3"; }), nullptr,
       "parse v1 audit report: invalid type: string \"3\", expected u64", true},
      {"extra top-level key", with([](OrderedJson& t) {
         t["later"] = {{"x", {1, 2}}};
       }),
       is_v1(full), ""},
      {"no disclosures, flag or signature", with([](OrderedJson& t) {
         t.erase("disclosures");
         t.erase("metadata_preserved_by_request");
         t.erase("signature");
       }),
       is_v1(unsigned_bare), ""},
      {"two schema keys", R"({"schema":"veskar.audit/v1","schema":"veskar.audit/v1"})", nullptr,
       "parse audit report envelope: duplicate field `schema` at line 1 column 36"},
      {"trailing text", v1 + "\nx", nullptr, "parse audit report envelope: trailing characters at line ", true},
      {"no schema", R"({"x":1})", nullptr, "parse audit report envelope: missing field `schema` at line 1 column 7"},
      {"schema not a text", R"({"schema":1})", nullptr, "parse audit report envelope: invalid type: integer `1`", true},
      {"not JSON", "veskar", nullptr, "parse audit report envelope: expected value at line 1 column 1"},
      {"deep array under an unknown key", R"({"schema":"veskar.audit/v2","z":)" + deep + "}", nullptr,
       "parse audit report envelope: recursion limit exceeded at line 1 column ", true},
      {"deep array before the schema", R"({"z":)" + deep + R"(,"schema":"veskar.audit/v1"})", nullptr,
       "parse audit report envelope: recursion limit exceeded at line 1 column ", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = parse_audit_report(c.bytes);
    // An empty std::function tests false, so nullptr in a row means a refusal is expected.
    if (c.check) {
      ASSERT_TRUE(r.ok()) << r.error();
      c.check(*r);
      continue;
    }
    ASSERT_FALSE(r.ok());
    // rfind from position 0 matches at the very start or not at all; it serves rows whose sentence
    // goes on after the part given.
    if (c.prefix)
      EXPECT_EQ(r.error().rfind(c.refusal, 0), 0u) << r.error();
    else
      EXPECT_EQ(r.error(), c.refusal);
  }
}

}  // namespace
}  // namespace veskar
