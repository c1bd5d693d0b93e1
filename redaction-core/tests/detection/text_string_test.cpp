/*
 * Checks the steps that turn the raw bytes of PDF strings and names into UTF-8 and then into forms
 * fit for comparison. Strict decoding sorts input into text, absent or unreadable, while the lossy
 * readings put U+FFFD where bytes make no sense. Normalising folds case, accents and special
 * letters, and compacting strips everything but letters and numbers. Most tests are tables of
 * input and expected output, with the tables for PDFDocEncoding and Latin folding checked
 * directly.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "veskar/detect/text_string.hpp"
#include "veskar/pdf/document.hpp"

namespace veskar {
namespace {

using Kind = DecodedText::Kind;

}  // namespace

// Stands outside the unnamed namespace because GoogleTest finds it by argument-dependent lookup in
// the namespace of DecodedText, which does not search unnamed namespaces nested there.
void PrintTo(const DecodedText& d, std::ostream* os) { *os << "{kind " << int(d.kind) << ", \"" << d.text << "\"}"; }

namespace {

// One row for decode_text_bytes. The expected text is empty unless the kind is Text.
struct DecodeCase {
  const char* name;
  std::string bytes;
  Kind kind;
  std::string text;
};

TEST(DecodeTextBytes, Table) {
  // Inputs with zero bytes give their length, since a plain literal would end at the first zero:
  // FE FF 00 4A would shrink to two bytes. Literals are split where a hex digit follows an escape,
  // as "\xBF" and "a" would otherwise merge into one. The surrogates D83D DE00 combine to U+1F600.
  // Without a mark, C3 BC is read as two PDFDocEncoding characters, not as one UTF-8 letter.
  const std::vector<DecodeCase> cases = {
      {"utf16be", std::string("\xFE\xFF\x00\x4A\x00\x6F", 6), Kind::Text, "Jo"},
      {"utf16be odd length", std::string("\xFE\xFF\x00\x4A\x00", 5), Kind::Unreadable, ""},
      {"utf16le", std::string("\xFF\xFE\x4A\x00\x6F\x00", 6), Kind::Text, "Jo"},
      {"utf16 surrogate pair", std::string("\xFE\xFF\xD8\x3D\xDE\x00", 6), Kind::Text, "\xF0\x9F\x98\x80"},
      {"utf16 unpaired lead", std::string("\xFE\xFF\xD8\x3D\x00\x41", 6), Kind::Unreadable, ""},
      {"utf16 lone trail", std::string("\xFE\xFF\xDE\x00", 4), Kind::Unreadable, ""},
      {"utf16 only zero width space", std::string("\xFE\xFF\x20\x0B", 4), Kind::Absent, ""},
      {"utf16 mark alone", std::string("\xFE\xFF", 2), Kind::Absent, ""},
      {"utf16 keeps soft hyphen", std::string("\xFE\xFF\x00\x4A\x00\xAD\x00\x6F", 8), Kind::Text, "J\xC2\xADo"},
      {"utf8 after mark",
       "\xEF\xBB\xBF"
       "Ma\xC3\xBC",
       Kind::Text, "Ma\xC3\xBC"},
      {"utf8 invalid after mark",
       "\xEF\xBB\xBF"
       "a\xC3",
       Kind::Unreadable, ""},
      {"utf8 without mark is pdfdoc", "\xC3\xBC", Kind::Text, "\xC3\x83\xC2\xBC"},
      {"single byte 0x9F", "\x9F", Kind::Unreadable, ""},
      {"single byte 0xA0 euro", "\xA0", Kind::Text, "\xE2\x82\xAC"},
      {"single byte 0xAD undefined", "\xAD", Kind::Unreadable, ""},
      {"control byte undefined", std::string("a\x01", 2), Kind::Unreadable, ""},
      {"empty", "", Kind::Absent, ""},
      {"white space only", " \t\r\n", Kind::Absent, ""},
      {"plain ascii", "Dr. Li", Kind::Text, "Dr. Li"},
  };
  for (const auto& c : cases) {
    DecodedText d = decode_text_bytes(c.bytes);
    EXPECT_EQ(d.kind, c.kind) << c.name;
    EXPECT_EQ(d.text, c.text) << c.name;
  }
}

// Null and a missing entry count as absent, but a reference to an object that does not exist is
// unreadable, as are values of the wrong type. Object 2 refers to object 1, and the string must
// still be reached through both.
TEST(DecodeTextString, FollowsOneReference) {
  Document doc;
  doc.set(ObjectId{1, 0}, Object::string("Jane"));
  doc.set(ObjectId{2, 0}, Object::reference(1));
  doc.set(ObjectId{3, 0}, Object::null());
  doc.set(ObjectId{4, 0}, Object::string(""));
  const Object direct = Object::string(std::string_view("\xFE\xFF\x00\x4A\x00\x6F", 6));
  struct Case {
    const char* name;
    const Object* value;
    DecodedText want;
  };
  // Named variables are needed because the table stores pointers, which must stay valid until the
  // loop below has run.
  const Object ref1 = Object::reference(1), ref2 = Object::reference(2), ref3 = Object::reference(3),
               ref4 = Object::reference(4), missing = Object::reference(9), number = Object::integer(7),
               null = Object::null(), name = Object::name("Jane");
  const std::vector<Case> cases = {
      {"absent entry", nullptr, DecodedText::absent()},
      {"direct string", &direct, DecodedText::of("Jo")},
      {"reference to a string", &ref1, DecodedText::of("Jane")},
      {"reference to a reference", &ref2, DecodedText::of("Jane")},
      {"reference to null", &ref3, DecodedText::absent()},
      {"reference to an empty string", &ref4, DecodedText::absent()},
      {"reference to nothing", &missing, DecodedText::unreadable()},
      {"number", &number, DecodedText::unreadable()},
      {"name", &name, DecodedText::unreadable()},
      {"null", &null, DecodedText::absent()},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_text_string(doc, c.value), c.want) << c.name;
}

TEST(PdfDocEncoding, TableSpotChecks) {
  struct Row {
    uint8_t byte;
    std::optional<char32_t> c;
  };
  // The rows sit mainly at the edges of the undefined ranges, such as 0x17 and 0x18, and at bytes
  // that differ from Latin-1.
  const Row rows[] = {
      {0x00, std::nullopt}, {0x08, std::nullopt}, {0x09, 0x09},         {0x0A, 0x0A},         {0x0B, std::nullopt},
      {0x0C, std::nullopt}, {0x0D, 0x0D},         {0x0E, std::nullopt}, {0x17, std::nullopt}, {0x18, 0x02D8},
      {0x1F, 0x02DC},       {0x20, 0x20},         {0x41, 0x41},         {0x7E, 0x7E},         {0x7F, std::nullopt},
      {0x80, 0x2022},       {0x84, 0x2014},       {0x8D, 0x201C},       {0x92, 0x2122},       {0x93, 0xFB01},
      {0x95, 0x0141},       {0x9A, 0x0131},       {0x9E, 0x017E},       {0x9F, std::nullopt}, {0xA0, 0x20AC},
      {0xA1, 0xA1},         {0xAC, 0xAC},         {0xAD, std::nullopt}, {0xAE, 0xAE},         {0xFF, 0xFF},
  };
  for (const auto& r : rows) EXPECT_EQ(pdfdoc_char(r.byte), r.c) << std::hex << int(r.byte);
  int undefined = 0;
  // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would never end.
  for (int b = 0; b < 256; ++b) undefined += pdfdoc_char(static_cast<uint8_t>(b)) ? 0 : 1;
  // The terms are the undefined ranges in order: 0x00 to 0x08, 0x0B and 0x0C, 0x0E to 0x17, then
  // 0x7F, 0x9F and 0xAD, 24 in all.
  EXPECT_EQ(undefined, 9 + 2 + 10 + 1 + 1 + 1);
}

// Damaged input that decode_text_bytes calls unreadable still gives text here. An odd last byte or
// an unpaired surrogate turns into one U+FFFD, and the characters around it are kept.
TEST(StringText, LossyReadingsNeverFail) {
  const std::pair<std::string, std::string> cases[] = {
      {std::string("\xFE\xFF\x00\x4A\x00", 5), "J\xEF\xBF\xBD"},
      {std::string("\xFE\xFF\xD8\x3D\x00\x41", 6),
       "\xEF\xBF\xBD"
       "A"},
      {std::string("\xFF\xFE\x4A\x00", 4), "J"},
      {"\xEF\xBB\xBF"
       "a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"a\x9F"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"Jane", "Jane"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(string_text(in), out);
  EXPECT_EQ(name_text("Jane\xC3\xA9"), "Jane\xC3\xA9");
  // E9 alone is not valid UTF-8, so the byte is taken as the single character U+00E9. The valid
  // sequence in the line above passes through unchanged.
  EXPECT_EQ(name_text("Jane\xE9"), "Jane\xC3\xA9");
}

// Precomposed and combining forms must meet: both U+00FC and "u" with U+0308 become "u". Spaces
// and punctuation stay, as in "muller, a."; removing them is left to compact_alphanumeric.
TEST(NormaliseForMatching, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {"Stra\xC3\x9F"
       "e",
       "strasse"},
      {"STRASSE", "strasse"},
      {"\xC3\x86r\xC3\xB8", "aero"},
      {"u\xCC\x88", "u"},
      {"\xC3\xBC", "u"},
      {"M\xC3\xBCller", "muller"},
      {"MULLER, A.", "muller, a."},
      {"J\xC2\xADo", "jo"},  // soft hyphen dropped
      {"a\xE2\x80\x8B"
       "b",
       "ab"},                                                    // zero width space dropped
      {"\xC4\xB0", "i"},                                         // dotted capital I: i and U+0307, the mark deleted
      {"\xC5\xA7\xC5\x8B\xC4\xB8", "\xC5\xA7\xC5\x8B\xC4\xB8"},  // letters outside the table kept
      {"\xC3\x9E"
       "orn",
       "thorn"},
      {"\xE1\xBA\x9E", "ss"},  // capital sharp s
      {"\xEF\xAC\x81", "fi"},  // ligature, full case mapping
      {"\xCE\xA3\xCE\x9F\xCE\xA6\xCE\x99\xCE\x91", "\xCF\x83\xCE\xBF\xCF\x86\xCE\xB9\xCE\xB1"},
      {"123-45", "123-45"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalise_for_matching(in), out) << in;
  EXPECT_EQ(normalise_for_matching("Stra\xC3\x9F"
                                   "e"),
            normalise_for_matching("STRASSE"));
  // The variant that writes into a SensitiveText must give the same result as the one returning a
  // string.
  SensitiveText wiped;
  normalise_for_matching_into(wiped, "M\xC3\xBCller");
  EXPECT_EQ(wiped.view(), "muller");
}

TEST(LatinFoldTable, HasTheDecomposedLettersAndTheExtras) {
  const auto& table = latin_fold_table();
  EXPECT_EQ(table.size(), 260u);
  // Strictly ascending order also proves that no letter has two rows.
  for (size_t i = 1; i < table.size(); ++i) EXPECT_LT(table[i - 1].letter, table[i].letter);
  // Returns an empty string for a letter without a row, which is how the last two checks show
  // absence.
  auto fold = [&](char32_t c) -> std::string {
    for (const auto& row : table) {
      if (row.letter == c) return std::string(row.replacement);
    }
    return "";
  };
  EXPECT_EQ(fold(0xE0), "a");    // à
  EXPECT_EQ(fold(0xE7), "c");    // ç
  // A letter with two marks, dot below and dot above, folds straight to its base letter.
  EXPECT_EQ(fold(0x1E69), "s");  // ṩ
  EXPECT_EQ(fold(0xDF), "ss");
  EXPECT_EQ(fold(0x01FF), "o");
  // Upper case therefore has to be lowered before a lookup in this table.
  EXPECT_EQ(fold(0xC0), "");    // upper case is never in the table
  EXPECT_EQ(fold(0x0167), "");  // ŧ
}

// Case and accents survive compacting, so "Müller, A." keeps its capitals and its ü. Folding them
// is the work of normalise_for_matching.
TEST(CompactAlphanumeric, KeepsLettersAndNumbersOnly) {
  EXPECT_EQ(compact_alphanumeric("123-45"), "12345");
  EXPECT_EQ(compact_alphanumeric("ref 12345"), "ref12345");
  EXPECT_EQ(compact_alphanumeric("M\xC3\xBCller, A."), "M\xC3\xBCllerA");
  EXPECT_EQ(compact_alphanumeric("\xE2\x85\xA2\xC2\xBD!"), "\xE2\x85\xA2\xC2\xBD");  // Nl and No kept
  EXPECT_TRUE(is_blank_text(" \xE2\x80\x83\t"));
  // This differs from decode_text_bytes, which reports a string holding only a zero width space as
  // absent.
  EXPECT_FALSE(is_blank_text(" \xE2\x80\x8B"));  // zero width space is not white space
}

}  // namespace
}  // namespace veskar
