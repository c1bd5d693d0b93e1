/*
 * Runs parse_reason_code over every case of a JSON table from the test data directory and compares
 * the provenance, the user code, the substitution and the malformed flag with the expected values.
 */
#include "veskar/report/reason_code.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "veskar/base/json.hpp"

namespace veskar {
namespace {

// A null in the table means the part is absent, which stays different from an empty string.
std::optional<std::string> text_or_null(const Json& value) {
  if (value.is_null()) return std::nullopt;
  return value.get<std::string>();
}

// Copies the view so that both sides of the comparison are optional strings.
std::optional<std::string> owned(std::optional<std::string_view> part) {
  if (!part) return std::nullopt;
  return std::string(*part);
}

// The table the interface's parser is tested against too: one grammar.
TEST(ReasonCode, ParsesEveryCaseOfTheSharedGrammarTable) {
  std::ifstream in(std::string(VESKAR_TEST_DATA_DIR) + "/reason-code-grammar.json", std::ios::binary);
  ASSERT_TRUE(in) << "cannot open the grammar table";
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto table = parse_json(text);
  ASSERT_TRUE(table.ok());
  const Json& cases = table->at("cases");
  // With an empty table the loop below would pass without checking anything.
  ASSERT_FALSE(cases.empty());
  for (const Json& c : cases) {
    const std::string code = c.at("text").get<std::string>();
    const ReasonCodeParts parts = parse_reason_code(code);
    EXPECT_EQ(parts.provenance, c.at("provenance").get<std::string>()) << code;
    EXPECT_EQ(owned(parts.user_code), text_or_null(c.at("userCode"))) << code;
    EXPECT_EQ(owned(parts.substitution), text_or_null(c.at("substitution"))) << code;
    EXPECT_EQ(parts.malformed, c.at("malformed").get<bool>()) << code;
  }
}

}  // namespace
}  // namespace veskar
