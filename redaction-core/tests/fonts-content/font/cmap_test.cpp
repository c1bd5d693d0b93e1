/*
 * Checks how CMap text becomes tokens, and how those tokens become Unicode text, codespace ranges
 * and CID mappings. Every reader here takes the token list from tokenize_cmap, except
 * cmap_malformed, which takes the raw text. Reading is lenient and the malformed check is
 * separate, so one input can yield entries and still be reported as malformed. Several tests feed
 * more entries than the readers' limits allow and expect the result to stop at the limit.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "veskar/font/cmap.hpp"

namespace veskar {
namespace {

// Drops the complete flag, so a truncated text still gives whatever entries its tokens hold.
ToUnicodeMap tounicode(std::string_view text) { return read_tounicode(tokenize_cmap(text).tokens); }

// Supplies a codespace section and the closing endcmap, so in the malformed cases the verdict
// depends on the body alone.
std::string wrap(const std::string& body) {
  return "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
         "1 begincodespacerange <00> <FF> endcodespacerange\n" +
         body + "\nendcmap CMapName currentdict /CMap defineresource pop end end\n";
}

TEST(CMapTokenizer, Tokens) {
  // The comment, the literal string with its nested and escaped parentheses, and the << >> marks
  // leave no tokens. Sign, point and hyphen only separate: -3.5 gives 3 and 5, and Identity-H
  // gives two words.
  const CMapTokens read =
      tokenize_cmap("% comment <41>\n(lit <42> (nested) \\) ) << /A 12 >> [<4 1> <>] -3.5 Identity-H");
  ASSERT_TRUE(read.complete);
  std::vector<CMapToken> want = {
      {CMapTokenKind::Word, "A", 0},      {CMapTokenKind::Number, "", 12},   {CMapTokenKind::ArrayStart, "", 0},
      {CMapTokenKind::HexString, "A", 0}, {CMapTokenKind::HexString, "", 0}, {CMapTokenKind::ArrayEnd, "", 0},
      {CMapTokenKind::Number, "", 3},     {CMapTokenKind::Number, "", 5},    {CMapTokenKind::Word, "Identity", 0},
      {CMapTokenKind::Word, "H", 0},
  };
  EXPECT_EQ(read.tokens, want);

  // A missing last hex digit counts as 0, so <4> is the byte 0x40. The number on the next line is
  // too large for 64 bits and saturates instead of wrapping.
  EXPECT_EQ(tokenize_cmap("<4>").tokens.at(0).bytes, "\x40");
  EXPECT_EQ(tokenize_cmap("99999999999999999999999").tokens.at(0).number, UINT64_MAX);

  // The digits read before the text ran out still form a token; only the flag tells that the
  // string was never closed.
  const CMapTokens open_hex = tokenize_cmap("<41");
  EXPECT_FALSE(open_hex.complete);
  ASSERT_EQ(open_hex.tokens.size(), 1u);
  EXPECT_EQ(open_hex.tokens[0].bytes, "A");
  EXPECT_FALSE(tokenize_cmap("(never closed").complete);
}

TEST(ToUnicode, EntriesAndRanges) {
  ToUnicodeMap m = tounicode("1 beginbfchar <0041> <0042> endbfchar");
  EXPECT_EQ(m.at(0x41), "B");

  // Each code adds its offset from the low end to the destination: 0x41 + 0x19 = 0x5A is Z, and
  // 0x41 + 0xFF = 0x140 needs two UTF-8 bytes.
  m = tounicode("1 beginbfrange <00> <FF> <0041> endbfrange");
  EXPECT_EQ(m.size(), 256u);
  EXPECT_EQ(m.at(0x00), "A");
  EXPECT_EQ(m.at(0x19), "Z");
  EXPECT_EQ(m.at(0xFF), "\xC5\x80");  // U+0140

  m = tounicode("beginbfchar <01> <D800> <02> <D83DDE00> <03> <> <0000000001> <0041> endbfchar");
  EXPECT_EQ(m.at(1), "\xEF\xBF\xBD");      // unpaired surrogate
  EXPECT_EQ(m.at(2), "\xF0\x9F\x98\x80");  // U+1F600 from a surrogate pair
  EXPECT_EQ(m.at(3), "");                  // an empty destination still counts
  EXPECT_EQ(m.size(), 3u);                 // a 5-byte source is skipped

  // The array has two texts for three codes, so 0x22 gets no entry rather than a guessed one.
  m = tounicode("beginbfrange <20> <22> [<0061> <0062>] endbfrange");
  EXPECT_EQ(m.at(0x20), "a");
  EXPECT_EQ(m.at(0x21), "b");
  EXPECT_EQ(m.count(0x22), 0u);

  // The last unit is increased without carrying into earlier units.
  m = tounicode("beginbfrange <01> <02> <0066FFFF> endbfrange");
  EXPECT_EQ(m.at(1), "f\xEF\xBF\xBF");
  // The explicit length keeps the zero byte, which would otherwise end the literal after f.
  EXPECT_EQ(m.at(2), std::string("f\0", 2));  // FFFF + 1 wraps to 0000

  // Codes of different lengths with the same value share one key; later wins.
  m = tounicode("beginbfchar <41> <0061> <0041> <0062> endbfchar");
  EXPECT_EQ(m.size(), 1u);
  EXPECT_EQ(m.at(0x41), "b");

  // A range out of shape ends its section; later sections are still read.
  m = tounicode("beginbfrange <05> <01> <0041> <10> <11> <0041> endbfrange beginbfchar <20> <0043> endbfchar");
  // The first range runs from 5 down to 1. The valid range <10> <11> after it is lost with the
  // section, and only the bfchar entry remains.
  EXPECT_EQ(m.size(), 1u);
  EXPECT_EQ(m.at(0x20), "C");
}

TEST(ToUnicode, EntryBound) {
  ToUnicodeMap m = tounicode("beginbfrange <0000> <FFFF> <0041> endbfrange");
  EXPECT_EQ(m.size(), 65536u);
  // The first two ranges fill codes 0 to 0x1FFFF, which is 2 × 65,536 = 131,072 entries, so the
  // third is refused from its first code.
  m = tounicode(
      "beginbfrange <0000> <FFFF> <0041> <00010000> <0001FFFF> <0041> <00020000> <0002FFFF> <0041> endbfrange");
  EXPECT_EQ(m.size(), kMaxToUnicodeEntries);
  EXPECT_EQ(m.count(0x1FFFF), 1u);
  EXPECT_EQ(m.count(0x20000), 0u);
  // A span of 131,072 codes or more ends the section.
  m = tounicode("beginbfrange <00000000> <00020000> <0041> endbfrange");
  EXPECT_TRUE(m.empty());
}

TEST(ToUnicode, Malformed) {
  struct Case {
    const char* what;
    std::string cmap;
    bool malformed;
  };
  // A declared count acts as a minimum: two entries under a count of 1 pass, while one entry under
  // a count of 2 fails. An absent count is not itself a fault, as the lone hex string and array
  // cases leave it out to test something else.
  const Case cases[] = {
      {"well formed", wrap("2 beginbfchar <01> <0041> <02> <0042> endbfchar"), false},
      {"more entries than declared", wrap("1 beginbfchar <01> <0041> <02> <0042> endbfchar"), false},
      {"fewer entries than declared", "2 beginbfchar <01> <0041> endbfchar endcmap", true},
      {"no endcmap", "1 beginbfchar <01> <0041> endbfchar", true},
      {"bfchar closed by endbfrange", wrap("1 beginbfchar <01> <0041> endbfrange"), true},
      {"lone hex string", wrap("beginbfchar <01> <0041> <02> endbfchar"), true},
      {"keyword last", "endcmap beginbfchar", true},
      {"array one short", wrap("beginbfrange <20> <22> [<0061> <0062>] endbfrange"), true},
      {"array full", wrap("1 beginbfrange <20> <22> [<0061> <0062> <0063>] endbfrange"), false},
      {"array high below low", wrap("beginbfrange <22> <20> [<0061>] endbfrange"), true},
      {"array unclosed", wrap("beginbfrange <20> <20> [<0061> endbfrange"), true},
      {"destination a number", wrap("beginbfrange <20> <22> 65 endbfrange"), true},
      {"unterminated hex", wrap("beginbfchar <01> <0041> endbfchar") + "<41", true},
      {"no sections", "begincmap endcmap", false},
  };
  for (const auto& c : cases) EXPECT_EQ(cmap_malformed(c.cmap), c.malformed) << c.what;
  // Read and malformed at once: the entry is still there.
  EXPECT_EQ(tounicode("2 beginbfchar <01> <0041> endbfchar endcmap").at(1), "A");

  // A usecmap or an empty bf section is enough to count as having sections, while a codespace
  // section, all that wrap adds, is not.
  EXPECT_TRUE(tounicode_has_sections(tokenize_cmap("/Foo usecmap").tokens));
  EXPECT_TRUE(tounicode_has_sections(tokenize_cmap("0 beginbfrange endbfrange").tokens));
  EXPECT_FALSE(tounicode_has_sections(tokenize_cmap(wrap("")).tokens));
}

TEST(CMapCodespace, Ranges) {
  // The third pair joins a one-byte low end to a two-byte high end and is dropped, so two ranges
  // remain.
  std::vector<CodespaceRange> r = read_codespace(
      tokenize_cmap("2 begincodespacerange <00> <80> <8140> <FEFE> <00> <FFFF> endcodespacerange").tokens);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0], (CodespaceRange{std::string(1, '\0'), "\x80"}));
  EXPECT_EQ(r[1], (CodespaceRange{"\x81\x40", "\xFE\xFE"}));

  // A Word ends the section; a later section adds in order.
  r = read_codespace(tokenize_cmap("begincodespacerange <00> <7F> endcodespacerange <80> <FF> "
                                   "begincodespacerange <0000> <FFFF> endcodespacerange")
                         .tokens);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[1].low.size(), 2u);

  // There is no closing keyword: the section runs to the end of the tokens, and reading stops
  // adding at the limit.
  std::string many = "begincodespacerange";
  for (int i = 0; i < 300; ++i) many += " <00> <FF>";
  EXPECT_EQ(read_codespace(tokenize_cmap(many).tokens).size(), kMaxCodespaceRanges);
}

TEST(CMapCidMappings, EntriesAndUseCMap) {
  CidMappings m = read_cid_mappings(
      tokenize_cmap("begincidchar <0041> 5 <0102030405> 6 endcidchar "
                    "begincidrange <0000> <00FF> 100 <10> <1000> 7 <20> <10> 8 endcidrange "
                    "beginnotdefrange <00> <1F> 1 endnotdefrange beginnotdefchar <7F> 2 endnotdefchar")
          .tokens,
      UseCMapRule::None);
  // An entry holds code length in bytes, low code, high code and CID, so a single char becomes a
  // range of one code. The five-byte source, the range with ends of different lengths and the
  // reversed range leave nothing behind.
  EXPECT_EQ(m.cid_entries, (std::vector<CidEntry>{{2, 0x41, 0x41, 5}, {2, 0, 0xFF, 100}}));
  EXPECT_EQ(m.notdef_entries, (std::vector<CidEntry>{{1, 0, 0x1F, 1}, {1, 0x7F, 0x7F, 2}}));
  EXPECT_EQ(m.usecmap, UseCMapRule::None);

  // The rule passed in is only a starting value. A usecmap in the tokens replaces it, and without
  // one it comes back unchanged.
  EXPECT_EQ(read_cid_mappings(tokenize_cmap("/Identity-H usecmap").tokens, UseCMapRule::None).usecmap,
            UseCMapRule::Identity);
  EXPECT_EQ(read_cid_mappings(tokenize_cmap("/Identity-V usecmap").tokens, UseCMapRule::Other).usecmap,
            UseCMapRule::Identity);
  EXPECT_EQ(read_cid_mappings(tokenize_cmap("/UniGB-UCS2-H usecmap").tokens, UseCMapRule::None).usecmap,
            UseCMapRule::Other);
  EXPECT_EQ(read_cid_mappings(tokenize_cmap("begincmap endcmap").tokens, UseCMapRule::Identity).usecmap,
            UseCMapRule::Identity);

  const std::string identity = "Identity-H", other = "UniJIS-UCS2-H";
  // The flag says whether the dictionary has a /UseCMap entry and the pointer gives its name. An
  // entry without a usable name counts as Other, not None.
  EXPECT_EQ(usecmap_dictionary_rule(false, nullptr), UseCMapRule::None);
  EXPECT_EQ(usecmap_dictionary_rule(true, &identity), UseCMapRule::Identity);
  EXPECT_EQ(usecmap_dictionary_rule(true, &other), UseCMapRule::Other);
  EXPECT_EQ(usecmap_dictionary_rule(true, nullptr), UseCMapRule::Other);

  std::string many = "begincidrange";
  for (int i = 0; i < 131073; ++i) many += " <00> <01> 1";
  EXPECT_EQ(read_cid_mappings(tokenize_cmap(many).tokens, UseCMapRule::None).cid_entries.size(), kMaxCidEntries);
}

TEST(CMapText, Utf16Units) {
  // The third byte has no partner and is dropped.
  EXPECT_EQ(utf16be_units(std::string("\x00\x41\x01", 3)), (std::vector<uint16_t>{0x41}));
  // An unpaired low surrogate becomes U+FFFD and the next unit is still decoded. The expected
  // literal is split because \xBDA would be read as one hex escape.
  EXPECT_EQ(utf16_text({0xDC00, 0x41}),
            "\xEF\xBF\xBD"
            "A");
}

}  // namespace
}  // namespace veskar
