/*
 * Refuses a PDF in which a stream's /Filter and /DecodeParms differ in shape, one an array and the
 * other not, while a predictor is in play. cross_check_description applies filter_parms_disagree
 * first to the streams in qpdf's JSON table, then to the cross-reference streams that walk_chain
 * reads from the raw bytes. References in both are resolved through the JSON table.
 * check_qpdf_description turns the verdict into an error, and a chain that cannot be read strictly
 * is refused too. resolve_qpdf_json_ref is a separate lookup that can also yield a stream's
 * dictionary.
 */
#include "veskar/qpdf/description.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "veskar/pdf/raw_lexer.hpp"
#include "veskar/pdf/raw_value.hpp"

namespace veskar {
namespace {

constexpr size_t kMaxSections = 4096;
// The two lookup limits end reference loops: this one for resolve_description_value, the next for
// resolve_qpdf_json_ref.
constexpr size_t kMaxValueLookups = 8;
constexpr size_t kMaxFurtherRefLookups = 128;
constexpr size_t kMaxFiltersChecked = 4;

// RecordedStream: a cross-reference stream's dictionary met on the walk.
struct RecordedStream {
  uint64_t offset;
  Json dict;
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// read_row checks one classic cross-reference row of exactly 20 bytes at the
// cursor and moves past it.
bool read_row(RawCursor& c) {
  const std::string_view b = c.bytes;
  // The position is compared first, since the subtraction would wrap if the cursor were past the
  // end.
  if (c.pos > b.size() || b.size() - c.pos < 20) return false;
  const std::string_view row = b.substr(c.pos, 20);
  for (size_t i = 0; i < 10; ++i) {
    if (!is_digit(row[i])) return false;
  }
  if (row[10] != ' ') return false;
  for (size_t i = 11; i < 16; ++i) {
    if (!is_digit(row[i])) return false;
  }
  if (row[16] != ' ' || (row[17] != 'n' && row[17] != 'f')) return false;
  const std::string_view eol = row.substr(18, 2);
  if (eol != "\r\n" && eol != " \n" && eol != " \r") return false;
  c.pos += 20;
  return true;
}

// read_classic_rows reads subsections after "xref" up to "trailer" and leaves
// the cursor after "trailer".
bool read_classic_rows(RawCursor& c) {
  while (true) {
    c.skip_blank();
    if (starts_at(c.bytes, c.pos, "trailer")) {
      c.pos += 7;
      return true;
    }
    const auto start = c.next_unsigned();
    if (!start) return false;
    const auto count = c.next_unsigned();
    if (!count) return false;
    c.skip_blank();
    // Each row takes 20 bytes, so a huge count ends at the end of the file.
    for (uint64_t i = 0; i < *count; ++i) {
      if (!read_row(c)) return false;
    }
  }
}

// link_offset reads /Prev or /XRefStm: absent is fine, present must be a
// non-negative integer.
bool link_offset(const Json& dict, const char* key, std::optional<uint64_t>& out) {
  const auto it = dict.find(key);
  if (it == dict.end()) return true;
  if (!it->is_number_unsigned()) return false;
  out = it->get<uint64_t>();
  return true;
}

// walk_chain follows the file's cross-reference sections from its last
// "startxref"; none when any section cannot be read strictly.
std::optional<std::vector<RecordedStream>> walk_chain(std::string_view file) {
  if (file.size() < 9) return std::nullopt;
  const size_t at = file.rfind("startxref");
  if (at == std::string_view::npos) return std::nullopt;
  RawCursor start(file, at + 9);
  const auto first = start.next_unsigned();
  if (!first) return std::nullopt;

  // A stack, because one section can lead to two others. The last offset pushed is read first.
  std::vector<uint64_t> stack{*first};
  std::set<uint64_t> visited;
  std::vector<RecordedStream> recorded;
  while (!stack.empty()) {
    const uint64_t offset = stack.back();
    stack.pop_back();
    // A repeated offset is skipped, not refused, so looping links end while other pending offsets
    // are still read.
    if (!visited.insert(offset).second) continue;
    if (offset >= file.size() || visited.size() > kMaxSections) return std::nullopt;
    RawCursor c(file, static_cast<size_t>(offset));
    c.skip_blank();
    bool classic = false;
    if (starts_at(file, c.pos, "xref")) {
      c.pos += 4;
      if (!read_classic_rows(c)) return std::nullopt;
      classic = true;
    } else {
      // A section that does not begin with "xref" must open with an object header such as "12 0
      // obj".
      if (!c.next_unsigned() || !c.next_unsigned()) return std::nullopt;
      c.skip_blank();
      if (c.next_token() != "obj") return std::nullopt;
    }
    auto dict = parse_raw_value(c, 0);
    if (!dict || !dict->is_object()) return std::nullopt;
    if (!classic) {
      c.skip_blank();
      const auto type = dict->find("/Type");
      if (type == dict->end() || !type->is_string() || type->get_ref<const std::string&>() != "/XRef")
        return std::nullopt;
      // Only the keyword and its line end are checked; the stream's data is never decoded here, as
      // the dictionary is all that is compared.
      if (!starts_at(file, c.pos, "stream\n") && !starts_at(file, c.pos, "stream\r\n")) return std::nullopt;
    }
    std::optional<uint64_t> prev, xref_stm;
    if (!link_offset(*dict, "/Prev", prev) || !link_offset(*dict, "/XRefStm", xref_stm)) return std::nullopt;
    // Pushed in this order, so a section's /XRefStm is read before its /Prev.
    if (prev) stack.push_back(*prev);
    if (xref_stm) stack.push_back(*xref_stm);
    // Must follow the link reads above, because the dictionary is moved away here.
    if (!classic) recorded.push_back({offset, std::move(*dict)});
  }
  return recorded;
}

// split_single_spaces splits |s| at every single space.
std::vector<std::string_view> split_single_spaces(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const size_t sp = s.find(' ', start);
    if (sp == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, sp - start));
    start = sp + 1;
  }
}

// Empty text fails here, so a missing number cannot pass as a reference part.
bool all_digits_in(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return is_digit(c); });
}

bool is_reference_text(std::string_view s) {
  const auto parts = split_single_spaces(s);
  return parts.size() == 3 && all_digits_in(parts[0]) && all_digits_in(parts[1]) && parts[2] == "R";
}

}  // namespace

// Answers true unless the name is known to take no predictor, so /FlateDecode, an unknown name and
// a value that is not a string all count as taking one. Names are matched exactly, slash included.
bool filter_takes_predictor(const Json& value) {
  static constexpr std::array<std::string_view, 13> kNoPredictor = {
      "/RunLengthDecode",
      "/ASCIIHexDecode",
      "/ASCII85Decode",
      "/DCTDecode",
      "/CCITTFaxDecode",
      "/JPXDecode",
      "/JBIG2Decode",
      "/Crypt",
      "/RL",
      "/AHx",
      "/A85",
      "/DCT",
      "/CCF",
  };
  if (!value.is_string()) return true;
  const std::string& name = value.get_ref<const std::string&>();
  return std::find(kNoPredictor.begin(), kNoPredictor.end(), name) == kNoPredictor.end();
}

// |value| must already be resolved; only /Predictor is resolved here. A missing or null predictor
// gives false, 1 gives false and 12 gives true.
bool parms_use_predictor(const Json& value, const DescriptionResolver& resolve) {
  if (!value.is_object()) return false;
  const auto it = value.find("/Predictor");
  if (it == value.end()) return false;
  const Json& predictor = resolve(*it);
  if (predictor.is_null()) return false;
  // Only the integer 1 means "no predictor"; 1.0 or -1 are read differently
  // by different readers, so they count as a predictor.
  if (predictor.is_number_unsigned()) return predictor.get<uint64_t>() != 1;
  return true;
}

// True for [/FlateDecode] with a single dictionary whose /Predictor is 12, and for /FlateDecode
// with an array holding that dictionary. False when both are arrays or both are single, whatever
// the predictor.
bool filter_parms_disagree(const Json& dict, const DescriptionResolver& resolve,
                           const std::function<bool(const Json&)>& filter_test,
                           const std::function<bool(const Json&, const DescriptionResolver&)>& parms_test) {
  if (!dict.is_object()) return false;
  const auto filter_it = dict.find("/Filter");
  const auto parms_it = dict.find("/DecodeParms");
  if (filter_it == dict.end() || parms_it == dict.end()) return false;

  const Json& filter = resolve(*filter_it);
  bool filter_is_array = false;
  if (filter.is_array()) {
    filter_is_array = true;
    // An array of more than kMaxFiltersChecked filters counts as taking a predictor without being
    // looked through, which bounds the work for each stream.
    bool takes = filter.size() > kMaxFiltersChecked;
    for (size_t i = 0; !takes && i < filter.size(); ++i) takes = filter_test(resolve(filter[i]));
    if (!takes) return false;
  } else if (filter.is_string()) {
    if (!filter_test(filter)) return false;
  } else {
    return false;
  }

  const Json& parms = resolve(*parms_it);
  // The filter is known to take a predictor by now, so a single dictionary matters only beside an
  // array.
  if (parms.is_object()) return filter_is_array && parms_test(parms, resolve);
  if (parms.is_array()) {
    if (filter_is_array) return false;
    const size_t n = std::min(parms.size(), kMaxFiltersChecked);
    for (size_t i = 0; i < n; ++i) {
      if (parms_test(resolve(parms[i]), resolve)) return true;
    }
  }
  return false;
}

// The result refers to |value|, to something inside |table| or to a static null, so both arguments
// must outlive it. A reference that leads nowhere, or to a stream, which has no "value", gives
// null.
const Json& resolve_description_value(const Json& table, const Json& value) {
  static const Json null_value;
  const Json* current = &value;
  // A loop of references stops after eight lookups and returns the reference string reached, not
  // null.
  for (size_t lookups = 0; lookups < kMaxValueLookups; ++lookups) {
    if (!current->is_string()) break;
    const std::string& s = current->get_ref<const std::string&>();
    if (s.size() < 2 || !s.ends_with(" R")) break;
    if (!table.is_object()) return null_value;
    // The table's keys carry a prefix: "9 0 R" is looked up as "obj:9 0 R".
    const auto entry = table.find("obj:" + s);
    if (entry == table.end() || !entry->is_object()) return null_value;
    const auto v = entry->find("value");
    if (v == entry->end()) return null_value;
    current = &*v;
  }
  return *current;
}

// Text that is not exactly a reference is returned as Direct, as are numbers, arrays and
// dictionaries. The pointer leads into |value| or |table|, so it lasts no longer than they do.
QpdfJsonTarget resolve_qpdf_json_ref(const Json& table, const Json& value) {
  const Json* current = &value;
  size_t further = 0;
  bool first = true;
  while (current->is_string()) {
    const std::string& s = current->get_ref<const std::string&>();
    if (!is_reference_text(s)) break;
    // The first lookup is not counted. With 128 further ones allowed, a chain needing a 130th
    // lookup is unresolvable.
    if (!first && ++further > kMaxFurtherRefLookups) return {QpdfJsonTarget::Kind::Unresolvable, nullptr};
    first = false;
    if (!table.is_object()) return {QpdfJsonTarget::Kind::Unresolvable, nullptr};
    const auto entry = table.find("obj:" + s);
    if (entry == table.end() || !entry->is_object()) return {QpdfJsonTarget::Kind::Unresolvable, nullptr};
    // "value" is tried before "stream", and what it holds may be another reference, so the loop
    // goes round again.
    if (const auto v = entry->find("value"); v != entry->end()) {
      current = &*v;
      continue;
    }
    const auto stream = entry->find("stream");
    if (stream != entry->end() && stream->is_object()) {
      const auto dict = stream->find("dict");
      if (dict != stream->end() && dict->is_object()) return {QpdfJsonTarget::Kind::StreamDict, &*dict};
    }
    return {QpdfJsonTarget::Kind::Unresolvable, nullptr};
  }
  return {QpdfJsonTarget::Kind::Direct, current};
}

DescriptionCheck cross_check_description(const Json& description, std::span<const uint8_t> file) {
  using Kind = DescriptionCheck::Kind;
  if (!description.is_object()) return {Kind::Refused, kDescriptionBadShape};
  const auto qpdf = description.find("qpdf");
  // The object table is the second element of the "qpdf" array, so a shorter array is refused
  // before it is indexed.
  if (qpdf == description.end() || !qpdf->is_array() || qpdf->size() < 2 || !(*qpdf)[1].is_object())
    return {Kind::Refused, kDescriptionBadShape};
  const Json& table = (*qpdf)[1];
  // Values are resolved in place: thousands of streams may share one huge
  // /Filter array, which must not be copied for each of them.
  const DescriptionResolver resolve = [&table](const Json& v) -> const Json& {
    return resolve_description_value(table, v);
  };

  // std::map keeps the keys in ascending byte order.
  for (const auto& [key, entry] : table.items()) {
    // Entries without a stream dictionary are passed over, not refused.
    if (!entry.is_object()) continue;
    const auto stream = entry.find("stream");
    if (stream == entry.end() || !stream->is_object()) continue;
    const auto dict = stream->find("dict");
    if (dict == stream->end() || !dict->is_object()) continue;
    if (filter_parms_disagree(*dict, resolve, filter_takes_predictor, parms_use_predictor)) {
      std::string label = key;
      // The key "obj:12 0 R" becomes the label "12 0 R", which check_qpdf_description places after
      // the word "stream".
      if (label.starts_with("obj:")) label.erase(0, 4);
      return {Kind::FilterShape, std::move(label)};
    }
  }

  const std::string_view bytes(reinterpret_cast<const char*>(file.data()), file.size());
  // Reached only when no stream in the table disagrees, so a mismatch there is reported ahead of
  // an unreadable chain.
  const auto recorded = walk_chain(bytes);
  if (!recorded) return {Kind::Refused, kDescriptionChainUnreadable};
  for (const RecordedStream& r : *recorded) {
    if (filter_parms_disagree(r.dict, resolve, filter_takes_predictor, parms_use_predictor))
      return {Kind::FilterShape, "(cross-reference stream at byte " + std::to_string(r.offset) + ")"};
  }
  return {Kind::Passed, {}};
}

// For Refused the check's text opens the message; for FilterShape it names the stream in the
// middle of one.
Result<void, EngineError> check_qpdf_description(const Json& description, std::span<const uint8_t> file) {
  const DescriptionCheck check = cross_check_description(description, file);
  switch (check.kind) {
    case DescriptionCheck::Kind::Passed:
      return {};
    case DescriptionCheck::Kind::Refused:
      return fail(EngineError::pdf(check.text + "; it cannot be redacted safely"));
    case DescriptionCheck::Kind::FilterShape:
      return fail(EngineError::pdf("stream " + check.text +
                                   " has a /Filter and /DecodeParms of different shapes (array vs single "
                                   "dictionary); PDF readers disagree on what it contains, so it cannot be "
                                   "redacted safely"));
  }
  // Each kind handled above returns, so this is reached only by a value outside those three.
  return {};
}

}  // namespace veskar
