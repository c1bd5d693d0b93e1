/*
 * Checks which object ids two walks collect from a PDF-like document, and that extend_ids appends
 * one list to another. Each test nests values with the small builder functions and stores them in
 * a Doc by object number. It passes the Doc to a walk and reduces the ids to plain numbers for
 * comparison. The table is an ordered map, so the expected lists also pin down the order in which
 * ids come out.
 */
#include <gtest/gtest.h>

#include <compare>
#include <map>
#include <string>
#include <vector>

#include "veskar/content_read.hpp"
#include "veskar/result.hpp"

namespace veskar {
namespace {

// A small in-memory object model with the interface the walks read:
// dictionaries, arrays, streams, names, integers and references.
struct Id {
  uint32_t number = 0;
  uint16_t generation = 0;
  // Compares number first, then generation, so Id can key the map in Doc and iteration runs in
  // ascending object number.
  auto operator<=>(const Id&) const = default;
};

// Dict, Entry and Obj contain one another. std::vector may be a member while its element type is
// still incomplete, but get needs a complete Entry, so its body comes after Entry.
struct Obj;
struct Entry;

struct Dict {
  std::vector<Entry> items;
  const Obj* get(std::string_view key) const;
  const std::vector<Entry>& entries() const { return items; }
};

struct StreamObj {
  Dict dict;
};

// A tagged value: the fields all exist at once and kind says which one counts. The accessors
// return null, false or nullopt when kind does not match.
struct Obj {
  enum Kind { Null, Integer, Name, Array, Dictionary, Stream, Reference } kind = Null;
  int64_t integer = 0;
  std::string name;
  std::vector<Obj> array;
  StreamObj stream;  // its dict doubles as the dictionary of a Dictionary
  Id ref;

  std::optional<Id> as_reference() const { return kind == Reference ? std::optional<Id>(ref) : std::nullopt; }
  const Dict* as_dict() const { return kind == Dictionary ? &stream.dict : nullptr; }
  const Dict* dict_of() const { return kind == Dictionary || kind == Stream ? &stream.dict : nullptr; }
  const StreamObj* as_stream() const { return kind == Stream ? &stream : nullptr; }
  const std::vector<Obj>* as_array() const { return kind == Array ? &array : nullptr; }
  bool is_name(std::string_view n) const { return kind == Name && name == n; }
  std::optional<int64_t> as_integer() const { return kind == Integer ? std::optional<int64_t>(integer) : std::nullopt; }
};

struct Entry {
  std::string key;
  Obj value;
};

// Searches in insertion order, so the first of two equal keys wins. The result points into items
// and is invalidated when that vector changes.
const Obj* Dict::get(std::string_view key) const {
  for (const Entry& e : items) {
    if (e.key == key) return &e.value;
  }
  return nullptr;
}

Obj integer(int64_t v) {
  Obj o;
  o.kind = Obj::Integer;
  o.integer = v;
  return o;
}
Obj name(std::string n) {
  Obj o;
  o.kind = Obj::Name;
  o.name = std::move(n);
  return o;
}
Obj ref(uint32_t n) {
  Obj o;
  o.kind = Obj::Reference;
  o.ref = Id{n, 0};
  return o;
}
Obj dict(std::vector<Entry> entries) {
  Obj o;
  o.kind = Obj::Dictionary;
  o.stream.dict.items = std::move(entries);
  return o;
}
Obj stream(std::vector<Entry> entries) {
  // Changing only the tag is enough, because both kinds keep their entries in stream.dict.
  Obj o = dict(std::move(entries));
  o.kind = Obj::Stream;
  return o;
}
Obj array(std::vector<Obj> items) {
  Obj o;
  o.kind = Obj::Array;
  o.array = std::move(items);
  return o;
}

struct Doc {
  std::map<Id, Obj> table;
  Dict trailer_dict;

  const std::map<Id, Obj>& objects() const { return table; }
  const Dict& trailer() const { return trailer_dict; }
  // Follows a chain of references to a direct value. The hop limit ends reference cycles, and a
  // missing target is a failure, not a null object. A direct argument is returned as its own
  // address, so it must outlive the result.
  Result<const Obj*> resolve(const Obj& o) const {
    const Obj* at = &o;
    for (int hops = 0; at->kind == Obj::Reference; ++hops) {
      auto it = table.find(at->ref);
      if (hops > 128 || it == table.end()) return fail("object not found");
      at = &it->second;
    }
    return at;
  }
  void put(uint32_t n, Obj o) { table[Id{n, 0}] = std::move(o); }
};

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
  // No object 30 is stored, yet 30 is expected below: the id is taken from the reference itself,
  // without needing its target.
  doc.trailer_dict.items = {{"Extra", array({dict({{"Subtype", name("Type3")}, {"CharProcs", dict({{"z", ref(30)}})}})})}};

  // Object 1 matches as a form and again as glyph b, but is listed once. The inline values under d
  // and e have no id to report.
  EXPECT_EQ(numbers(embedded_content_stream_ids(doc)), (std::vector<uint32_t>{1, 2, 4, 20, 21, 30}));
}

// Object 1 yields 5 and 6. Its reference to object 2 is not followed from there, so 7, 8 and 99
// come when the table walk reaches object 2. The dangling 99 is kept.
TEST(ContentStreamIds, AppearanceStreams) {
  Doc doc;
  doc.put(1, dict({{"Annots", array({ref(2), dict({{"AP", dict({{"N", ref(5)}, {"D", dict({{"On", ref(6)}, {"Off", integer(0)}})}})}})})}}));
  doc.put(2, dict({{"AP", ref(3)}}));       // /AP behind a reference
  doc.put(3, dict({{"N", ref(4)}, {"R", ref(99)}, {"D", name("x")}}));
  doc.put(4, dict({{"On", ref(7)}, {"Off", ref(8)}}));  // a state dictionary
  doc.put(5, stream({}));
  doc.put(9, dict({{"AP", integer(3)}}));   // not a dictionary: ignored
  doc.put(10, dict({{"AP", dict({{"N", ref(5)}})}}));
  doc.trailer_dict.items = {{"AP", dict({{"N", ref(50)}})}};  // the trailer is not walked

  // Object 1 first (its inline annotation), then 2 and 10; duplicates kept.
  EXPECT_EQ(numbers(appearance_stream_ids(doc)), (std::vector<uint32_t>{5, 6, 7, 8, 99, 5}));
}

// Puts the font 2000 arrays deep, so a walk with a smaller depth limit would miss id 2.
TEST(ContentStreamIds, DeeplyNestedFontIsFound) {
  Doc doc;
  Obj deep = dict({{"Subtype", name("Type3")}, {"CharProcs", dict({{"g", ref(2)}})}});
  for (int i = 0; i < 2000; ++i) deep = array({std::move(deep)});
  doc.put(1, std::move(deep));
  EXPECT_EQ(numbers(embedded_content_stream_ids(doc)), (std::vector<uint32_t>{2}));
}

// Appending neither sorts nor removes duplicates, so the 1 from each list stays.
TEST(ContentStreamIds, ExtendIds) {
  std::vector<int> list = {3, 1};
  const std::vector<int> more = {1, 2};
  extend_ids(list, std::span<const int>(more));
  EXPECT_EQ(list, (std::vector<int>{3, 1, 1, 2}));
}

}  // namespace
}  // namespace veskar
