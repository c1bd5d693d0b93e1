/*
 * Runs small literal packets through read_xmp_text_units and compares either the ordered list of
 * text units or the exact refusal reason. Two tables drive the accepted and refused inputs, and a
 * third test probes the byte budget and the unit count at their edges. Each call is independent
 * and the inputs are built in memory, so the tests share only the UTF-16 helper and the generous
 * budget constant. A reworded refusal message breaks these tests, since reasons are matched as
 * whole strings.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "veskar/detect/xmp_text.hpp"

namespace veskar {
namespace {

using Units = std::vector<std::string>;

// Widens each byte to one 16-bit unit with a zero high byte, so 'J' becomes 00 4A in big-endian
// order and 4A 00 in little-endian. A byte above 0x7F also works as its Latin-1 code point: E9
// becomes U+00E9, which the reader returns as C3 A9. No byte order mark is written; cases that
// need one prepend it.
std::string utf16(std::string_view ascii, bool big_endian) {
  std::string out;
  for (char c : ascii) {
    if (big_endian) {
      out.push_back('\0');
      out.push_back(c);
    } else {
      out.push_back(c);
      out.push_back('\0');
    }
  }
  return out;
}

// Has to stay above kMaxXmpTextUnits, because the count test keeps that many one-byte units, plus
// one, and must not run out of bytes first.
constexpr uint64_t kPlenty = 1 << 20;

TEST(XmpTextUnits, ReadsPackets) {
  struct Case {
    const char* name;
    std::string bytes;
    Units units;
  };
  const std::string decl16be = "<?xml version=\"1.0\" encoding=\"utf-16be\"?><a>Jane</a>";
  // Order matters in the expected units. For nested elements the inner text "hn" comes first, then
  // the outer element's own "Jo", then the joined "John". An XML declaration counts as a unit,
  // without its "<?" and "?>".
  const std::vector<Case> cases = {
      {"nested element texts", "<rdf:li>Jo<b>hn</b></rdf:li>", {"hn", "Jo", "John"}},
      {"attribute with reference", "<x a='J&#111;hn'/>", {"John"}},
      {"hex and plus references", "<x>&#x4A;&#+111;&amp;&lt;&gt;&quot;&apos;</x>", {"Jo&<>\"'"}},
      {"upper-case utf-8 declaration",
       "<?xml version='1.0' encoding='UTF-8'?><a>Jane</a>",
       {"xml version='1.0' encoding='UTF-8'", "Jane"}},
      {"comment and processing instruction", "<a><!-- Jane Doe --><?pi data?></a>", {" Jane Doe ", "pi data"}},
      {"text outside elements", "Jane<a/>Doe", {"JaneDoe"}},
      {"blank units dropped", "<a> <b>\n</b> </a>", {}},
      {"utf-8 mark", "\xEF\xBB\xBF<a>Jane</a>", {"Jane"}},
      {"utf-16be with mark and be declaration",
       "\xFE\xFF" + utf16(decl16be, true),
       {"xml version=\"1.0\" encoding=\"utf-16be\"", "Jane"}},
      {"utf-16be without mark, raw 00 3C",
       utf16(decl16be, true),
       {"xml version=\"1.0\" encoding=\"utf-16be\"", "Jane"}},
      {"utf-16le with mark", "\xFF\xFE" + utf16("<a>D\xE9</a>", false), {"D\xC3\xA9"}},
      {"declaration without encoding", "<?xml version='1.0'?><a>x</a>", {"xml version='1.0'", "x"}},
  };
  for (const auto& c : cases) {
    auto r = read_xmp_text_units(c.bytes, kPlenty);
    // Stops the whole test at the first refused packet, since value() is needed next; a mere
    // mismatch in units lets the remaining cases run.
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
    EXPECT_EQ(r.value(), c.units) << c.name;
  }
}

TEST(XmpTextUnits, RefusesWithItsReason) {
  // Single-byte text that claims to be UTF-16, so the declaration contradicts the bytes holding
  // it.
  const std::string le_decl = "<?xml version='1.0' encoding='utf-16le'?><a/>";
  // Inputs with embedded NULs pass an explicit length, as the literal would otherwise end at the
  // first one: "<a>\0</a>" is 3 + 1 + 4 = 8 bytes. The twenty-digit reference exceeds 64 bits, so
  // it must be refused rather than wrap to a valid character.
  const std::pair<std::string, const char*> cases[] = {
      {std::string("\xFF\xFE\x00\x00<\0\0\0", 8), "UTF-32 is not handled"},
      {std::string("\x00\x00\xFE\xFF\0\0\0<", 8), "UTF-32 is not handled"},
      {"<a>\xC3</a>", "invalid UTF-8"},
      {"\xEF\xBB\xBF<a>\xFF</a>", "invalid UTF-8"},
      {std::string("\xFE\xFF\x00<\x00", 5), "odd-length UTF-16"},
      {std::string("\xFE\xFF\xD8\x00\x00<", 6), "invalid UTF-16"},
      {std::string("<a>\0</a>", 8), "a NUL character (wrong encoding)"},
      {"<?xml version='1.0' encoding='ISO-8859-1'?><a/>", "an encoding other than UTF-8 or UTF-16 is declared"},
      {"<?xml version='1.0' encoding=''?><a/>", "an encoding other than UTF-8 or UTF-16 is declared"},
      {"<?xml version='1.0' encoding='utf-16be'?><a/>", "the declared encoding does not match the bytes"},
      {"\xFF\xFE" + utf16("<?xml version='1.0' encoding='utf-16be'?><a/>", false),
       "the declared encoding does not match the bytes"},
      {le_decl, "the declared encoding does not match the bytes"},
      {"<?xml version='1.0' encoding=utf-8?><a/>", "an unreadable encoding declaration"},
      {"<?xml version='1.0' <a>encoding</a>", "an unreadable encoding declaration"},
      {"<a><!-- <!DOCTYPE x> --></a>", "a DOCTYPE or entity declaration is not handled"},
      {"<!ENTITY x 'y'><a/>", "a DOCTYPE or entity declaration is not handled"},
      {"<a><![CDATA[Jane]]></a>", "a CDATA section is not handled"},
      {"<a><!-- Jane", "an unterminated comment"},
      {"<a><?pi", "an unterminated processing instruction"},
      {"<a><!ELEMENT a ANY></a>", "a markup declaration is not handled"},
      {"<a x='1'", "an unterminated tag"},
      {"<a x='1>", "an unterminated attribute value"},
      {"</a>", "a close tag that closes nothing"},
      {"<rdf:Bag><rdf:li>x</rdf:li></rdf:Seq>", "a close tag that does not match the open element"},
      {"<rdf:RDF><a/>", "an element left open"},
      {"<a>Jane &amp Doe</a>", "an unterminated reference"},
      {"<a>&nbsp;</a>", "an undeclared entity reference"},
      {"<a>&#xD800;</a>", "a bad character reference"},
      {"<a>&#x110000;</a>", "a bad character reference"},
      {"<a>&#12a;</a>", "a bad character reference"},
      {"<a>&#;</a>", "a bad character reference"},
      {"<a>&#99999999999999999999;</a>", "a bad character reference"},
      {"<a>&#1;</a>", "a character reference to a character XML forbids"},
      {"<a>&#xFFFE;</a>", "a character reference to a character XML forbids"},
  };
  for (const auto& [bytes, reason] : cases) {
    auto r = read_xmp_text_units(bytes, kPlenty);
    ASSERT_FALSE(r.ok()) << reason;
    EXPECT_EQ(r.error(), reason) << bytes;
  }
}

TEST(XmpTextUnits, Bounds) {
  // The byte allowance counts every unit kept; blank units cost nothing.
  EXPECT_TRUE(read_xmp_text_units("<a>Jane</a><b>Doe</b>", 7).ok());
  // "Jane" and "Doe" take 4 + 3 = 7 bytes, so a budget of 7 is just enough and 6 is one short.
  auto over = read_xmp_text_units("<a>Jane</a><b>Doe</b>", 6);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(), "more text than the sweep's byte budget");

  std::string many;
  // Each empty element yields one unit, the attribute value "1", so the number of elements equals
  // the number of units.
  for (size_t i = 0; i < kMaxXmpTextUnits; ++i) many += "<a x='1'/>";
  auto at_bound = read_xmp_text_units(many, kPlenty);
  ASSERT_TRUE(at_bound.ok()) << at_bound.error();
  EXPECT_EQ(at_bound->size(), kMaxXmpTextUnits);
  auto past = read_xmp_text_units(many + "<a x='1'/>", kPlenty);
  ASSERT_FALSE(past.ok());
  EXPECT_EQ(past.error(), "more text units than the sweep's bound");
}

}  // namespace
}  // namespace veskar
