// A small in-memory object model for tests of the readers that walk
// documents: the same interface as the object model (resolve, objects,
// trailer; as_reference, as_dict, dict_of, as_stream, as_array, as_name,
// is_name, as_integer; get and entries on dictionaries).
#pragma once

#include <compare>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veskar/base/result.hpp"

namespace veskar::mini {

// A small in-memory object model with the interface the walks read:
// dictionaries, arrays, streams, names, integers and references.
struct Id {
  uint32_t number = 0;
  uint16_t generation = 0;
  auto operator<=>(const Id&) const = default;
};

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
  const std::string* as_name() const { return kind == Name ? &name : nullptr; }
  std::optional<int64_t> as_integer() const { return kind == Integer ? std::optional<int64_t>(integer) : std::nullopt; }
};

struct Entry {
  std::string key;
  Obj value;
};

inline const Obj* Dict::get(std::string_view key) const {
  for (const Entry& e : items) {
    if (e.key == key) return &e.value;
  }
  return nullptr;
}

inline Obj integer(int64_t v) {
  Obj o;
  o.kind = Obj::Integer;
  o.integer = v;
  return o;
}
inline Obj name(std::string n) {
  Obj o;
  o.kind = Obj::Name;
  o.name = std::move(n);
  return o;
}
inline Obj ref(uint32_t n) {
  Obj o;
  o.kind = Obj::Reference;
  o.ref = Id{n, 0};
  return o;
}
inline Obj dict(std::vector<Entry> entries) {
  Obj o;
  o.kind = Obj::Dictionary;
  o.stream.dict.items = std::move(entries);
  return o;
}
inline Obj stream(std::vector<Entry> entries) {
  Obj o = dict(std::move(entries));
  o.kind = Obj::Stream;
  return o;
}
inline Obj array(std::vector<Obj> items) {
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

}  // namespace veskar::mini
