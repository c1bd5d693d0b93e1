// Independent cross-reference reader of the inflate module: the chain of
// cross-reference sections of a file read on its own, without trusting the
// object model's loader (classic tables, cross-reference streams, hybrid
// files and /Prev links). It is strict and bounded: whatever it cannot read
// precisely ends the read with one sentence.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "veskar/base/json.hpp"
#include "veskar/base/result.hpp"
#include "veskar/pdf/document.hpp"
#include "veskar/pdf/object.hpp"

namespace veskar {

// Bounds of one chain read.
inline constexpr size_t kIndependentMaxObjects = 4'194'304;        // distinct object numbers in the map
inline constexpr uint64_t kIndependentEntryBudget = 33'554'432;    // entries read over the whole chain
inline constexpr uint64_t kIndependentDecodeBudget = 134'217'728;  // stream bytes decoded over the chain
inline constexpr size_t kIndependentMaxSections = 4096;            // distinct section offsets
// Whatever its size, a file may list this many object numbers; beyond it,
// one for every four bytes of the file (up to kIndependentMaxObjects).
inline constexpr uint64_t kIndependentMinEntryCap = 65'536;

// IndependentEntry: where the file's own cross-reference data puts an object.
struct IndependentEntry {
  enum class Kind : uint8_t { InUse, Compressed, Free };
  Kind kind = Kind::Free;
  uint16_t generation = 0;  // InUse
  uint32_t container = 0;   // Compressed: object number of the object stream
  uint64_t value = 0;       // InUse: byte offset; Compressed: index in the object stream

  static IndependentEntry in_use(uint16_t generation, uint64_t offset) {
    return IndependentEntry{Kind::InUse, generation, 0, offset};
  }
  static IndependentEntry compressed(uint32_t container, uint64_t index) {
    return IndependentEntry{Kind::Compressed, 0, container, index};
  }
  static IndependentEntry free_entry() { return IndependentEntry{}; }
  uint64_t offset() const { return value; }
  uint64_t index() const { return value; }
  bool operator==(const IndependentEntry&) const = default;
};

// IndependentEntryMap: object number -> entry; the first entry inserted for a
// number is kept.
using IndependentEntryMap = std::map<uint32_t, IndependentEntry>;

// ReadBudget: what is left for the rest of one chain.
struct ReadBudget {
  uint64_t entries_left = kIndependentEntryBudget;
  uint64_t decoded_left = kIndependentDecodeBudget;
};

// SectionRead: one section's dictionary (a classic trailer or a stream's
// dictionary, in the JSON shape of parse_raw_value) and, for a classic
// section, its rows in file order. A stream section's entries go straight
// into the map, so its rows are empty.
struct SectionRead {
  Json dict;
  std::vector<std::pair<uint32_t, IndependentEntry>> rows;
};

// ChainRead: every entry of the chain that is not free, newest section
// winning, and the /Encrypt reference of the newest trailer.
struct ChainRead {
  IndependentEntryMap entries;
  std::optional<ObjectId> encrypt;
};

// read_xref_chain reads the cross-reference chain of |bytes| from the last
// startxref. |doc| is the document just loaded from the same bytes; it is used
// only to resolve an indirect /Length of a cross-reference stream. Fails with
// one sentence; nothing partial is returned.
Result<ChainRead> read_xref_chain(std::string_view bytes, const Document& doc);

// read_xref_section reads the section at |offset| of |data| (the bytes from
// the first "%PDF-"), spending |budget| and putting a stream section's
// entries into |map|. Failures carry " (cross-reference section at byte N)",
// except those of insert_entry, which come back as they are.
Result<SectionRead> read_xref_section(std::string_view data, const Document& doc, uint64_t offset, ReadBudget& budget,
                                      IndependentEntryMap& map);

// insert_entry adds |entry| under |number| unless the number is present;
// fails with "too many cross-reference entries to check" when the map would
// exceed kIndependentMaxObjects.
Status insert_entry(IndependentEntryMap& map, uint32_t number, IndependentEntry entry);

// addressed_data returns |bytes| from the first "%PDF-" (all of them when
// there is none): the data every offset of the file counts from.
std::string_view addressed_data(std::string_view bytes);

}  // namespace veskar
