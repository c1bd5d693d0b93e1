/*
 * Checks how simple_font_facts gathers what the encoder needs from a PDF font dictionary: subtype,
 * base font, flags, encoding and the embedded program. Each test fills a small in-memory Doc with
 * numbered objects, passes one font dictionary together with a Programs helper, and inspects the
 * returned facts. Programs replaces real stream decoding by handing back the stream's Tag name as
 * its bytes, so a test can tell which program was read. The last test checks the UTF-8 rule on its
 * own.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "../mini_model.hpp"
#include "veskar/font/encoding_facts.hpp"

namespace veskar {
namespace {

using namespace mini;

// Programs: font files by descriptor key; decode gives the stream's bytes
// unless it is listed as not decodable.
struct Programs {
  // Must be set before font_file_stream is called, which dereferences it without a check.
  const Doc* doc = nullptr;
  // Only the key is looked up; the reason is there for the reader of a test.
  std::map<std::string, std::string> undecodable;  // key -> reason

  // Both the descriptor and the file entry are resolved, since the tests store them as references.
  // A missing entry, a failed resolve or an object of the wrong type all give a null pointer, so
  // the caller sees one kind of "no program".
  const Obj* font_file_stream(const Dict& font, std::string_view key) const {
    const Obj* d = font.get("FontDescriptor");
    if (d == nullptr) return nullptr;
    auto r = doc->resolve(*d);
    if (!r.ok() || r.value()->as_dict() == nullptr) return nullptr;
    const Obj* f = r.value()->as_dict()->get(key);
    if (f == nullptr) return nullptr;
    auto s = doc->resolve(*f);
    return s.ok() && s.value()->as_stream() != nullptr ? s.value() : nullptr;
  }
  // An empty optional means that decoding failed. A stream without a Tag name decodes to an empty
  // string instead, which is a different result.
  std::optional<std::string> decode_program(const Obj& stream) const {
    const Obj* tag = stream.as_stream()->dict.get("Tag");
    if (tag != nullptr && tag->as_name() != nullptr && undecodable.count(*tag->as_name())) return std::nullopt;
    return tag != nullptr && tag->as_name() != nullptr ? *tag->as_name() : std::string();
  }
};

// The object must exist with generation 0 and be a dictionary: at throws for an unknown number,
// and the result of as_dict is not checked.
const Dict& font_dict(const Doc& doc, uint32_t n) { return *doc.table.at(Id{n, 0}).as_dict(); }

TEST(SimpleFontFacts, ReadsTheFontDictionary) {
  Doc doc;
  // Nearly every value sits behind a reference, down to one element of the Differences array, so a
  // reader that skips resolving at any level fails here. Object 99 is left undefined on purpose.
  doc.put(1, dict({{"Type", name("Font")},
                   {"Subtype", ref(2)},
                   {"BaseFont", name("ABCDEF+Wingdings")},
                   {"FontDescriptor", ref(3)},
                   {"Encoding", dict({{"BaseEncoding", ref(9)}, {"Differences", ref(4)}})}}));
  doc.put(2, name("TrueType"));
  doc.put(3, dict({{"Flags", ref(5)}, {"FontFile2", ref(6)}}));
  doc.put(4, array({integer(65), ref(7), name("B"), ref(99), dict({})}));
  // Both the symbolic bit (4) and the nonsymbolic bit (32) are set, and the font must still count
  // as symbolic.
  doc.put(5, integer(4 | 32));
  doc.put(6, stream({{"Tag", name("ttf-bytes")}}));
  doc.put(7, name("A"));
  doc.put(9, name("WinAnsiEncoding"));
  Programs programs{&doc, {}};

  SimpleFontFacts f = simple_font_facts(doc, font_dict(doc, 1), programs);
  EXPECT_EQ(f.subtype, "TrueType");
  EXPECT_EQ(f.base_font, "ABCDEF+Wingdings");
  EXPECT_TRUE(f.symbolic);
  EXPECT_TRUE(f.embedded);
  EXPECT_EQ(f.font_file, std::nullopt);  // only Type 1 programs are read for their encoding
  EXPECT_EQ(f.font_file2, "ttf-bytes");  // symbolic TrueType named Wingdings
  const auto& enc = std::get<EncodingDictionary>(f.encoding);
  EXPECT_EQ(std::get<EncodingName>(enc.base_encoding).name, "WinAnsiEncoding");
  ASSERT_TRUE(enc.differences.has_value());
  // Unusable elements keep their place as DifferencesOther, so the count stays 5.
  ASSERT_EQ(enc.differences->size(), 5u);
  EXPECT_EQ(std::get<int64_t>((*enc.differences)[0]), 65);
  EXPECT_EQ(std::get<EncodingName>((*enc.differences)[1]).name, "A");
  EXPECT_TRUE(std::holds_alternative<DifferencesOther>((*enc.differences)[3]));  // unresolvable
  EXPECT_TRUE(std::holds_alternative<DifferencesOther>((*enc.differences)[4]));
}

TEST(SimpleFontFacts, EncodingForms) {
  Doc doc;
  // Absent and unusable must stay apart, because the encoder gives a standard font its default
  // table only when the entry is absent. A dangling reference and an empty object both count as
  // unusable.
  doc.put(10, dict({{"Subtype", name("Type1")}, {"BaseFont", name("Helvetica")}}));
  doc.put(11, dict({{"Subtype", name("Type1")}, {"Encoding", ref(98)}}));
  doc.put(12, dict({{"Subtype", name("Type1")}, {"Encoding", Obj{}}}));
  doc.put(13, dict({{"Subtype", name("Type1")}, {"Encoding", name("MacRomanEncoding")}}));
  // In object 14 both dictionary entries have the wrong type: a bad BaseEncoding is recorded as
  // BaseEncodingOther, while a bad Differences is dropped.
  doc.put(14, dict({{"Subtype", name(std::string("Type\xff", 5))},
                    {"Encoding", dict({{"BaseEncoding", integer(3)}, {"Differences", integer(1)}})}}));
  Programs programs{&doc, {}};

  EXPECT_TRUE(std::holds_alternative<EncodingAbsent>(simple_font_facts(doc, font_dict(doc, 10), programs).encoding));
  EXPECT_FALSE(simple_font_facts(doc, font_dict(doc, 10), programs).embedded);
  EXPECT_TRUE(std::holds_alternative<EncodingUnusable>(simple_font_facts(doc, font_dict(doc, 11), programs).encoding));
  EXPECT_TRUE(std::holds_alternative<EncodingUnusable>(simple_font_facts(doc, font_dict(doc, 12), programs).encoding));
  EXPECT_EQ(std::get<EncodingName>(simple_font_facts(doc, font_dict(doc, 13), programs).encoding).name,
            "MacRomanEncoding");
  const SimpleFontFacts bad = simple_font_facts(doc, font_dict(doc, 14), programs);
  EXPECT_EQ(bad.subtype, "");  // not valid UTF-8
  const auto& enc = std::get<EncodingDictionary>(bad.encoding);
  EXPECT_TRUE(std::holds_alternative<BaseEncodingOther>(enc.base_encoding));
  EXPECT_FALSE(enc.differences.has_value());
}

TEST(SimpleFontFacts, Type1Program) {
  Doc doc;
  doc.put(20, dict({{"Subtype", name("Type1")}, {"BaseFont", name("XYZ+Custom")}, {"FontDescriptor", ref(21)}}));
  doc.put(21, dict({{"Flags", integer(32)}, {"FontFile", ref(22)}}));
  doc.put(22, stream({{"Tag", name("pfa-bytes")}}));
  Programs programs{&doc, {}};
  SimpleFontFacts f = simple_font_facts(doc, font_dict(doc, 20), programs);
  EXPECT_TRUE(f.embedded);
  EXPECT_FALSE(f.symbolic);
  EXPECT_EQ(f.font_file, "pfa-bytes");

  // The facts have to be read again after this change, as f holds the result of the earlier call.
  programs.undecodable["pfa-bytes"] = "truncated";
  f = simple_font_facts(doc, font_dict(doc, 20), programs);
  EXPECT_TRUE(f.embedded);  // the stream is there even when it does not decode
  EXPECT_EQ(f.font_file, std::nullopt);
}

TEST(SimpleFontFacts, Utf8) {
  using font_facts_detail::utf8_well_formed;
  EXPECT_TRUE(utf8_well_formed("Type1"));
  // One two-byte sequence, U+00E9, followed by a four-byte one, U+1F600.
  EXPECT_TRUE(utf8_well_formed("\xC3\xA9\xF0\x9F\x98\x80"));
  // These two bytes would decode to 0x2F, the slash, which fits in a single byte.
  EXPECT_FALSE(utf8_well_formed("\xC0\xAF"));          // overlong
  EXPECT_FALSE(utf8_well_formed("\xED\xA0\x80"));      // surrogate
  EXPECT_FALSE(utf8_well_formed("\xF4\x90\x80\x80"));  // past U+10FFFF
  EXPECT_FALSE(utf8_well_formed("\xE2\x82"));          // truncated
}

}  // namespace
}  // namespace veskar
