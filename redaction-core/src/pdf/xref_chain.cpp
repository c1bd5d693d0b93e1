/*
 * Follows a PDF's cross-reference sections from the last startxref back through /Prev and builds
 * one map from object number to entry. read_xref_chain drives the walk, and read_xref_section
 * picks the classic or stream reader for each offset. Classic rows come back to the driver for
 * insertion, while stream rows go straight into the map. Because insert_entry keeps the first
 * entry for a number, sections must be read newest first. One ReadBudget is shared by the whole
 * walk, and a failure in any section fails the whole read.
 */
#include "veskar/pdf/xref_chain.hpp"

#include <algorithm>
#include <set>

#include "veskar/pdf/inflate.hpp"
#include "veskar/pdf/raw_lexer.hpp"
#include "veskar/pdf/raw_value.hpp"

namespace veskar {

namespace {

constexpr size_t kEofWindow = 512;
constexpr size_t kMinEofPosition = 26;
// Distances back from "%%EOF" to the start of "startxref". The keyword is 9 bytes long, so 9 means
// nothing lies between them, and 25 leaves 16 bytes for blanks and the offset. kMinEofPosition
// exceeds 25, so subtracting these distances cannot wrap below zero.
constexpr size_t kStartxrefNearest = 9;
constexpr size_t kStartxrefFarthest = 25;
constexpr size_t kRowLength = 20;

const char* const kTooManyEntries = "too many cross-reference entries to check";

// file_entry_cap: the most rows one cross-reference stream of a file of
// |size| bytes may declare, and the most distinct object numbers its chain
// may list. A compressed stream can declare millions of rows in a few
// kilobytes; no real file lists more object numbers than a quarter of its
// bytes (an object takes far more), so reading stays within a small
// multiple of the file's size.
uint64_t file_entry_cap(size_t size) {
  // A 4,000,000-byte file gets 1,000,000 before the two constants apply. The upper limit is
  // applied last, so it wins over the minimum.
  return std::min<uint64_t>(kIndependentMaxObjects, std::max<uint64_t>(kIndependentMinEntryCap, size / 4));
}

// Empty text passes too; the callers hand in slices of fixed width.
bool all_digits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// There is no overflow check. The longest slice passed is ten digits, at most 9,999,999,999, which
// fits in 64 bits.
uint64_t digits_value(std::string_view s) {
  uint64_t v = 0;
  for (char c : s) v = v * 10 + static_cast<uint64_t>(c - '0');
  return v;
}

// The pointer leads into |dict| and is good only while that object lives unchanged.
const Json* entry_of(const Json& dict, const char* key) {
  auto it = dict.find(key);
  return it == dict.end() ? nullptr : &*it;
}

// Link: a /Prev or /XRefStm value: none, an offset, or unreadable.
struct Link {
  bool readable = true;
  std::optional<uint64_t> offset;
};

// An absent or null value means no link. A negative number, a real or a reference string is
// unreadable, which read_xref_chain turns into a failure instead of quietly ending the chain.
Link link_of(const Json& dict, const char* key) {
  const Json* v = entry_of(dict, key);
  if (v == nullptr || v->is_null()) return {};
  if (v->is_number_unsigned()) return Link{true, v->get<uint64_t>()};
  return Link{false, std::nullopt};
}

// unsigned_array returns the elements of |v| when it is an array of
// non-negative integers.
std::optional<std::vector<uint64_t>> unsigned_array(const Json* v) {
  if (v == nullptr || !v->is_array()) return std::nullopt;
  std::vector<uint64_t> out;
  out.reserve(v->size());
  for (const Json& e : *v) {
    if (!e.is_number_unsigned()) return std::nullopt;
    out.push_back(e.get<uint64_t>());
  }
  return out;
}

// Big-endian: bytes 01 2C give 300. A width of 0 gives 0, and 8 is the widest that fits the
// result.
uint64_t read_field(const unsigned char* p, uint64_t width) {
  uint64_t v = 0;
  for (uint64_t i = 0; i < width; ++i) v = (v << 8) | p[i];
  return v;
}

// SectionFailure: a sentence, and whether it comes from insert_entry (then it
// is passed on without the section's offset).
struct SectionFailure {
  std::string sentence;
  bool bare = false;
};

using SectionResult = Result<SectionRead, SectionFailure>;

Failure<SectionFailure> section_fail(std::string sentence) { return fail(SectionFailure{std::move(sentence), false}); }

// Expects the cursor on "xref". Rows are collected instead of inserted, so that the caller can put
// the entries of a hybrid section's /XRefStm in first.
SectionResult read_classic(std::string_view data, RawCursor& c, ReadBudget& budget) {
  SectionRead out;
  c.pos += 4;
  for (;;) {
    c.skip_blank();
    if (starts_at(data, c.pos, "trailer")) {
      c.pos += 7;
      auto v = parse_raw_value(c, 0);
      if (!v || !v->is_object()) return section_fail("unreadable trailer");
      out.dict = std::move(*v);
      return out;
    }
    auto start = c.next_unsigned();
    auto count = c.next_unsigned();
    if (!start || !count || *start > UINT32_MAX || *count > UINT32_MAX) return section_fail("unreadable subsection");
    c.skip_blank();
    for (uint64_t i = 0; i < *count; ++i) {
      // Checked for each row, so a huge declared count fails at the first row the file cannot
      // hold.
      if (data.size() - c.pos < kRowLength) return section_fail("cut row");
      std::string_view row = data.substr(c.pos, kRowLength);
      std::string_view eol = row.substr(18, 2);
      // In "0000000017 00000 n \n" the offset fills bytes 0-9, the generation 11-15, the type
      // letter is byte 17 and the line end bytes 18-19. This row puts an object at offset 17 with
      // generation 0.
      if (!all_digits(row.substr(0, 10)) || row[10] != ' ' || !all_digits(row.substr(11, 5)) || row[16] != ' ' ||
          (row[17] != 'n' && row[17] != 'f') || (eol != "\r\n" && eol != " \n" && eol != " \r")) {
        return section_fail("malformed row");
      }
      // Both terms fit in 32 bits, so the 64-bit sum cannot wrap before the range test.
      const uint64_t number = *start + i;
      if (number > UINT32_MAX) return section_fail("object number overflow");
      const uint64_t generation = digits_value(row.substr(11, 5));
      // Writers head the free list with generation 65536 (one past the
      // largest); a free row's generation names no object, so only a row in
      // use must fit.
      if (generation > UINT16_MAX && row[17] == 'n') return section_fail("generation out of range");
      if (budget.entries_left == 0) return section_fail(kTooManyEntries);
      --budget.entries_left;
      // Free rows are kept as entries because they must hide older entries for the same number
      // until the chain has been read.
      IndependentEntry e =
          row[17] == 'n' ? IndependentEntry::in_use(static_cast<uint16_t>(generation), digits_value(row.substr(0, 10)))
                         : IndependentEntry::free_entry();
      out.rows.emplace_back(static_cast<uint32_t>(number), e);
      c.pos += kRowLength;
    }
  }
}

// Inserts while it reads, so a failure partway leaves earlier rows in |map|; read_xref_chain then
// drops the whole map. The returned rows stay empty.
SectionResult read_stream(std::string_view data, const Document& doc, RawCursor& c, ReadBudget& budget,
                          IndependentEntryMap& map) {
  auto number = c.next_unsigned();
  auto generation = c.next_unsigned();
  c.skip_blank();
  std::string_view keyword = c.next_token();
  if (!number || !generation || keyword != "obj") return section_fail("not a cross-reference section");
  auto parsed = parse_raw_value(c, 0);
  if (!parsed || !parsed->is_object()) return section_fail("unreadable stream dictionary");
  Json dict = std::move(*parsed);
  const Json* type = entry_of(dict, "/Type");
  if (type == nullptr || !type->is_string() || type->get_ref<const std::string&>() != "/XRef") {
    return section_fail("not a cross-reference stream");
  }
  c.skip_blank();
  size_t data_start = 0;
  if (starts_at(data, c.pos, "stream\n")) {
    data_start = c.pos + 7;
  } else if (starts_at(data, c.pos, "stream\r\n")) {
    data_start = c.pos + 8;
  } else {
    return section_fail("no stream data");
  }

  std::optional<uint64_t> length;
  if (const Json* len = entry_of(dict, "/Length")) {
    if (len->is_number_unsigned()) {
      length = len->get<uint64_t>();
    } else if (len->is_string()) {
      // A reference appears in the parsed dictionary as a string. It is looked up in |doc|, since
      // the chain being read here cannot locate objects yet.
      if (auto ref = parse_reference_text(len->get_ref<const std::string&>())) {
        auto target = doc.get(*ref);
        if (target) {
          auto v = target.value()->as_integer();
          if (v && *v >= 0) length = static_cast<uint64_t>(*v);
        }
      }
    }
  }
  if (!length) return section_fail("unreadable /Length");
  // Subtracting from the file size avoids the overflow that adding a huge length to data_start
  // could cause.
  if (*length > data.size() - data_start) return section_fail("stream data runs past the end of the file");

  auto widths = unsigned_array(entry_of(dict, "/W"));
  if (!widths) return section_fail("unreadable /W");
  // Each width is limited before the sum is taken, so the sum cannot wrap. A zero sum must be
  // refused because |width| is a divisor below.
  if (widths->size() != 3 || (*widths)[0] > 8 || (*widths)[1] > 8 || (*widths)[2] > 8 ||
      (*widths)[0] + (*widths)[1] + (*widths)[2] == 0) {
    return section_fail("unsupported /W");
  }
  const uint64_t w0 = (*widths)[0], w1 = (*widths)[1], w2 = (*widths)[2];
  const uint64_t width = w0 + w1 + w2;

  const Json* size = entry_of(dict, "/Size");
  if (size == nullptr || !size->is_number_unsigned()) return section_fail("unreadable /Size");

  std::vector<std::pair<uint64_t, uint64_t>> pairs;
  const Json* index = entry_of(dict, "/Index");
  if (index != nullptr && !index->is_null()) {
    auto values = unsigned_array(index);
    if (!values || values->size() % 2 != 0) return section_fail("unreadable /Index");
    for (size_t i = 0; i < values->size(); i += 2) pairs.emplace_back((*values)[i], (*values)[i + 1]);
  } else {
    // Without /Index the rows cover object numbers from 0 up to, but not including, /Size.
    pairs.emplace_back(0, size->get<uint64_t>());
  }

  uint64_t total = 0;
  for (const auto& pair : pairs) {
    if (pair.second > UINT64_MAX - total) return section_fail("/Index too large");
    total += pair.second;
  }
  // The declared rows are charged before anything is decoded, so a tiny stream declaring millions
  // of rows is refused without being inflated.
  if (budget.entries_left < total || total > file_entry_cap(data.size())) return section_fail(kTooManyEntries);
  budget.entries_left -= total;
  if (total > UINT64_MAX / width) return section_fail("/Index too large");
  // With /W [1 2 1] and /Index [0 10], width is 4 and 40 decoded bytes are needed.
  const uint64_t needed = total * width;

  Object converted = json_to_object(dict);
  Stream stream;
  if (const Dictionary* d = converted.as_dict()) stream.dict = *d;
  // The decoder gets the length already worked out above, even where the file gave a reference.
  stream.dict.set("Length", Object::integer(static_cast<int64_t>(*length)));
  stream.data.assign(data.substr(data_start, static_cast<size_t>(*length)));
  DecodedStream decoded = decode_stream(doc, stream, static_cast<size_t>(budget.decoded_left));
  budget.decoded_left -= std::min<uint64_t>(decoded.data.size(), budget.decoded_left);
  // Partial output is refused even if it would cover the declared rows.
  if (decoded.status != DecodeStatus::Complete) {
    return section_fail("stream could not be decoded in full: " +
                        std::string(decode_status_description(decoded.status)));
  }
  // This keeps |p| within the decoded bytes in the loops below. Surplus bytes are ignored.
  if (decoded.data.size() < needed) return section_fail("stream holds fewer entries than /Index declares");

  const auto* p = reinterpret_cast<const unsigned char*>(decoded.data.data());
  for (const auto& [start, count] : pairs) {
    if (start > UINT32_MAX) return section_fail("object number overflow");
    // |p| is not reset between pairs: the rows of all subsections lie back to back.
    for (uint64_t i = 0; i < count; ++i, p += width) {
      const uint64_t num = start + i;
      if (num > UINT32_MAX) return section_fail("object number overflow");
      // A type field of width 0 means type 1. With widths 1, 2, 1 the bytes 01 01 2C 00 read as
      // type 1, offset 300, generation 0.
      const uint64_t type = w0 == 0 ? 1 : read_field(p, w0);
      const uint64_t f2 = read_field(p + w0, w1);
      const uint64_t f3 = read_field(p + w0 + w1, w2);
      IndependentEntry e;
      if (type == 1) {
        if (f3 > UINT16_MAX) return section_fail("generation out of range");
        e = IndependentEntry::in_use(static_cast<uint16_t>(f3), f2);
      } else if (type == 2) {
        if (f2 > UINT32_MAX) return section_fail("container out of range");
        e = IndependentEntry::compressed(static_cast<uint32_t>(f2), f3);
      }
      // A type other than 1 or 2 inserts the default entry, which still takes the number ahead of
      // older sections.
      auto st = insert_entry(map, static_cast<uint32_t>(num), e);
      if (!st) return fail(SectionFailure{st.take_error(), true});
    }
  }
  SectionRead out;
  out.dict = std::move(dict);
  return out;
}

}  // namespace

// Offsets in the chain count from the header, so bytes before "%PDF-" are dropped. With no header
// the input is used whole.
std::string_view addressed_data(std::string_view bytes) {
  size_t start = bytes.find("%PDF-");
  return start == std::string_view::npos ? bytes : bytes.substr(start);
}

Status insert_entry(IndependentEntryMap& map, uint32_t number, IndependentEntry entry) {
  // A repeated number succeeds without change, and is tested before the size limit so that a full
  // map still accepts repeats.
  if (map.count(number) != 0) return {};
  if (map.size() >= kIndependentMaxObjects) return fail(kTooManyEntries);
  map.emplace(number, entry);
  return {};
}

Result<SectionRead> read_xref_section(std::string_view data, const Document& doc, uint64_t offset, ReadBudget& budget,
                                      IndependentEntryMap& map) {
  // The lambda gathers every failure in one place, where the section's offset is added unless the
  // failure is bare.
  SectionResult r = [&]() -> SectionResult {
    if (offset >= data.size()) return section_fail("offset outside the file");
    RawCursor c(data, static_cast<size_t>(offset));
    c.skip_blank();
    if (starts_at(data, c.pos, "xref")) return read_classic(data, c, budget);
    return read_stream(data, doc, c, budget, map);
  }();
  if (r) return std::move(r).value();
  SectionFailure f = r.take_error();
  if (f.bare) return fail(std::move(f.sentence));
  return fail(f.sentence + " (cross-reference section at byte " + std::to_string(offset) + ")");
}

Result<ChainRead> read_xref_chain(std::string_view bytes, const Document& doc) {
  const std::string_view data = addressed_data(bytes);
  if (data.size() < 5) return fail("no startxref");
  const size_t window = data.size() > kEofWindow ? data.size() - kEofWindow : 0;
  const size_t eof = data.rfind("%%EOF");
  if (eof == std::string_view::npos || eof < window || eof < kMinEofPosition) return fail("no startxref");
  std::optional<size_t> keyword;
  // The nearest match wins. In "startxref\n116\n%%EOF" the keyword is found 14 bytes back.
  for (size_t back = kStartxrefNearest; back <= kStartxrefFarthest && !keyword; ++back) {
    if (data.compare(eof - back, 9, "startxref") == 0) keyword = eof - back;
  }
  if (!keyword) return fail("no startxref");
  RawCursor cursor(data, *keyword + 9);
  auto first = cursor.next_unsigned();
  if (!first) return fail("unreadable startxref");

  std::set<uint64_t> visited;
  ReadBudget budget;
  IndependentEntryMap map;
  ChainRead out;
  bool newest = true;
  uint64_t offset = *first;
  for (;;) {
    // An offset met before ends the walk without an error, so a /Prev loop yields the entries
    // gathered so far.
    if (!visited.insert(offset).second) break;
    if (visited.size() > kIndependentMaxSections) return fail("too many cross-reference sections");
    auto section = read_xref_section(data, doc, offset, budget, map);
    if (!section) return fail(section.take_error());
    const Json& dict = section->dict;
    if (newest) {
      const Json* enc = entry_of(dict, "/Encrypt");
      // Only a reference is taken; an /Encrypt dictionary written directly leaves |encrypt| empty.
      if (enc != nullptr && enc->is_string()) out.encrypt = parse_reference_text(enc->get_ref<const std::string&>());
      newest = false;
    }
    Link hybrid = link_of(dict, "/XRefStm");
    if (!hybrid.readable) return fail("unreadable /XRefStm");
    // This must come before the section's own rows: a free row for an object that only the stream
    // lists would otherwise take its number first. The /Prev of this extra section is not
    // followed.
    if (hybrid.offset && visited.insert(*hybrid.offset).second) {
      auto stream_section = read_xref_section(data, doc, *hybrid.offset, budget, map);
      if (!stream_section) return fail(stream_section.take_error());
      for (const auto& [num, entry] : stream_section->rows) {
        auto st = insert_entry(map, num, entry);
        if (!st) return fail(st.take_error());
      }
    }
    for (const auto& [num, entry] : section->rows) {
      auto st = insert_entry(map, num, entry);
      if (!st) return fail(st.take_error());
    }
    if (map.size() > file_entry_cap(data.size())) return fail(kTooManyEntries);
    Link prev = link_of(dict, "/Prev");
    if (!prev.readable) return fail("unreadable /Prev");
    if (!prev.offset) break;
    offset = *prev.offset;
  }
  // Free entries go only now. If 7 is free in the newest section and in use in an older one,
  // dropping it earlier would bring the old object back.
  for (auto it = map.begin(); it != map.end();) {
    if (it->second.kind == IndependentEntry::Kind::Free) {
      it = map.erase(it);
    } else {
      ++it;
    }
  }
  out.entries = std::move(map);
  return out;
}

}  // namespace veskar
