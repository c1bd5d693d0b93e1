#include <gtest/gtest.h>

#include <compare>
#include <map>
#include <string>
#include <vector>

#include "../mini_model.hpp"
#include "veskar/content/read.hpp"

namespace veskar {
namespace {

using namespace mini;

std::vector<uint32_t> numbers(const std::vector<Id>& ids) {
  std::vector<uint32_t> out;
  for (const Id& id : ids) out.push_back(id.number);
  return out;
}

TEST(ContentStreamIds, FormsPatternsAndGlyphProcedures) {
  Doc doc;
  doc.put(1, stream({{"Subtype", name("Form")}}));
  doc.put(2, stream({{"Subtype", ref(3)}}));  // /Subtype through a reference
  doc.put(3, name("Form"));
  doc.put(4, stream({{"PatternType", integer(1)}}));
  doc.put(5, stream({{"PatternType", integer(2)}}));
  doc.put(6, dict({{"Subtype", name("Form")}}));  // not a stream
  doc.put(7, stream({{"Type", name("XObject")}}));
  // A page whose resources hold an inline Type 3 font.
  doc.put(10, dict({{"Resources",
                     dict({{"Font", dict({{"T3", dict({{"Subtype", name("Type3")},
                                                       {"CharProcs", dict({{"a", ref(20)}, {"b", ref(1)}})}})}})}})}}));
  // A Type 3 font whose /CharProcs is behind a reference and holds inline values.
  doc.put(11, dict({{"Subtype", name("Type3")}, {"CharProcs", ref(12)}}));
  doc.put(12, dict({{"c", ref(21)}, {"d", stream({})}}));
  doc.put(13, dict({{"Subtype", name("Type3")}, {"CharProcs", dict({{"e", dict({})}})}}));
  doc.put(20, stream({}));
  doc.put(21, stream({}));
  doc.trailer_dict.items = {
      {"Extra", array({dict({{"Subtype", name("Type3")}, {"CharProcs", dict({{"z", ref(30)}})}})})}};

  EXPECT_EQ(numbers(embedded_content_stream_ids(doc)), (std::vector<uint32_t>{1, 2, 4, 20, 21, 30}));
}

// A stream a viewer draws as content counts whatever its /Subtype says:
// every appearance an /AP entry reaches and every XObject resource that is
// not an image.
TEST(ContentStreamIds, AppearancesAndInvokedXObjects) {
  Doc doc;
  doc.put(1, dict({{"AP", dict({{"N", ref(2)}, {"D", dict({{"On", ref(3)}, {"Off", ref(98)}})}})}}));
  doc.put(2, stream({}));                            // no /Subtype
  doc.put(3, stream({{"Subtype", name("Image")}}));  // an appearance is drawn as content all the same
  doc.put(4, dict({{"XObject", dict({{"A", ref(5)}, {"B", ref(6)}, {"C", ref(7)}, {"D", ref(99)}})}}));
  doc.put(5, stream({}));                            // no /Subtype
  doc.put(6, stream({{"Subtype", name("Image")}}));  // an image: not content
  doc.put(7, stream({{"Subtype", name("PS")}}));
  doc.put(8, dict({{"Resources", ref(9)}}));
  doc.put(9, dict({{"XObject", ref(10)}}));  // behind references
  doc.put(10, dict({{"E", ref(11)}}));
  doc.put(11, stream({}));
  EXPECT_EQ(numbers(embedded_content_stream_ids(doc)), (std::vector<uint32_t>{2, 3, 5, 7, 11}));
}

TEST(ContentStreamIds, AppearanceStreams) {
  Doc doc;
  doc.put(1,
          dict({{"Annots",
                 array({ref(2),
                        dict({{"AP", dict({{"N", ref(5)}, {"D", dict({{"On", ref(6)}, {"Off", integer(0)}})}})}})})}}));
  doc.put(2, dict({{"AP", ref(3)}}));  // /AP behind a reference
  doc.put(3, dict({{"N", ref(4)}, {"R", ref(99)}, {"D", name("x")}}));
  doc.put(4, dict({{"On", ref(7)}, {"Off", ref(8)}}));  // a state dictionary
  doc.put(5, stream({}));
  doc.put(9, dict({{"AP", integer(3)}}));  // not a dictionary: ignored
  doc.put(10, dict({{"AP", dict({{"N", ref(5)}})}}));
  doc.trailer_dict.items = {{"AP", dict({{"N", ref(50)}})}};  // the trailer is not walked

  // Object 1 first (its inline annotation), then 2 and 10; duplicates kept.
  EXPECT_EQ(numbers(appearance_stream_ids(doc)), (std::vector<uint32_t>{5, 6, 7, 8, 99, 5}));
}

TEST(ContentStreamIds, DeeplyNestedFontIsFound) {
  Doc doc;
  Obj deep = dict({{"Subtype", name("Type3")}, {"CharProcs", dict({{"g", ref(2)}})}});
  for (int i = 0; i < 2000; ++i) deep = array({std::move(deep)});
  doc.put(1, std::move(deep));
  EXPECT_EQ(numbers(embedded_content_stream_ids(doc)), (std::vector<uint32_t>{2}));
}

TEST(ContentStreamIds, ExtendIds) {
  std::vector<int> list = {3, 1};
  const std::vector<int> more = {1, 2};
  extend_ids(list, std::span<const int>(more));
  EXPECT_EQ(list, (std::vector<int>{3, 1, 1, 2}));
}

}  // namespace
}  // namespace veskar
