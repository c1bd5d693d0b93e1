// Content reading over our own object model: the decoders, a document's
// streams and the walks, on documents built in memory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "veskar/content/model.hpp"
#include "veskar/content/read.hpp"
#include "veskar/font/encoding_facts.hpp"
#include "veskar/pdf/document.hpp"

namespace veskar {
namespace {

Object stream_of(std::string data, Dictionary dict = {}) {
  Stream s;
  s.dict = std::move(dict);
  s.data = std::move(data);
  return Object(std::move(s));
}

// Takes the vector by value so the values can be moved out of it; a caller's braced list is copied
// once, into that vector.
Dictionary dict_of(std::vector<std::pair<std::string, Object>> entries) {
  Dictionary d;
  for (auto& [k, v] : entries) d.set(k, std::move(v));
  return d;
}

TEST(ModelContent, ParseWithTheModelDecoder) {
  auto ops = parse_content("q\nQ\n");
  ASSERT_TRUE(ops.ok());
  EXPECT_EQ(ops->size(), 2u);

  ops = parse_content("500 0 d0");
  ASSERT_TRUE(ops.ok()) << ops.error();
  ASSERT_EQ(ops->size(), 1u);
  EXPECT_EQ((*ops)[0].operands.size(), 2u);

  // The explicit length of 5 keeps the two trailing NUL bytes in the input. Built from the bare
  // literal, the string would end after "Q" and the padding would go untested.
  ops = parse_content(std::string("q Q\0\0", 5));
  ASSERT_TRUE(ops.ok()) << ops.error();

  // Six rounds of "q Q " give the 12 operations counted in the error below. The stray ")" comes
  // next, so the cm after it must not be reached.
  std::string twelve;
  for (int i = 0; i < 6; ++i) twelve += "q Q ";
  ops = parse_content(twelve + ") 1 0 0 1 0 0 cm");
  ASSERT_FALSE(ops.ok());
  EXPECT_EQ(ops.error(),
            "invalid stream: content stream stopped parsing after 12 operation(s) at a malformed token; the rest of "
            "the stream was not read");

  ops = parse_content("0.1 0 0 1 0 0 cm");
  ASSERT_TRUE(ops.ok());
  // The expected value is the float nearest to 0.1, widened to double. Comparing with the double
  // 0.1 would fail, so this pins the operand to single precision.
  EXPECT_EQ(operand_f32(std::span<const Object>((*ops)[0].operands), 0), 0.10000000149011612);
}

TEST(ModelContent, WalksOverTheModel) {
  Document doc;
  doc.set({1, 0}, stream_of("q Q", dict_of({{"Subtype", Object::name("Form")}})));
  // PatternType is held through a reference to object 3, a plain integer that must not itself turn
  // up in the list.
  doc.set({2, 0}, stream_of("", dict_of({{"PatternType", Object::reference(3)}})));
  doc.set({3, 0}, Object::integer(1));
  doc.set({4, 0}, Object(dict_of({{"Subtype", Object::name("Type3")},
                                  {"CharProcs", Object(dict_of({{"a", Object::reference(5)}}))}})));
  // Nothing in this stream's own dictionary marks it as content. It is expected in the list
  // because the Type3 font in object 4 names it in CharProcs.
  doc.set({5, 0}, stream_of("500 0 d0"));
  doc.set({6, 0}, Object(dict_of({{"AP", Object(dict_of({{"N", Object::reference(1)}}))}})));
  const std::vector<ObjectId> want = {{1, 0}, {2, 0}, {5, 0}};
  EXPECT_EQ(embedded_content_stream_ids(doc), want);
  // Object 1 is the sole stream reached through an AP entry, so the other two content streams must
  // be absent here.
  EXPECT_EQ(appearance_stream_ids(doc), (std::vector<ObjectId>{{1, 0}}));

  // Reports no embedded font program at all, so the facts checked below have to come from the font
  // dictionary alone.
  struct Programs {
    const Object* font_file_stream(const Dictionary&, std::string_view) const { return nullptr; }
    std::optional<std::string> decode_program(const Object&) const { return std::nullopt; }
  };
  doc.set({7, 0}, Object(dict_of({{"Subtype", Object::name("Type1")},
                                  {"BaseFont", Object::name("Helvetica")},
                                  {"Encoding", Object::reference(8)}})));
  // Reached from the font through a reference. The facts must hold the EncodingDictionary
  // alternative, which needs that reference followed to this dictionary.
  doc.set({8, 0}, Object(dict_of({{"Differences", Object(Array{Object::integer(65), Object::name("Euro")})}})));
  const SimpleFontFacts facts = simple_font_facts(doc, *doc.find({7, 0})->as_dict(), Programs{});
  EXPECT_EQ(facts.subtype, "Type1");
  EXPECT_TRUE(std::holds_alternative<EncodingDictionary>(facts.encoding));
}

}  // namespace
}  // namespace veskar
