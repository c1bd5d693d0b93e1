/*
 * Finds PDF objects in a slice of raw bytes by headers such as "12 0 obj" instead of by the
 * slice's own offsets. Headers are split into layers in which a number occurs once, each layer is
 * loaded as a small PDF built around the whole slice, and objects starting inside another object's
 * bytes are dropped. The same steps unpack object streams, find numbers a document does not
 * account for and collect numbers marked free. Failures are reported as reasons or a completeness
 * flag, so a result is partial unless those are checked.
 */
#include "veskar/detect/raw_carving.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <tuple>
#include <utility>

#include "veskar/pdf/inflate.hpp"
#include "veskar/pdf/object_helpers.hpp"
#include "veskar/pdf/raw_lexer.hpp"

namespace veskar {

namespace {

// An offset in a wrapped file is the slice offset plus this value, so it must equal the length of
// the header line that wrap_objects_as_pdf writes. object_end_offset subtracts it again.
constexpr size_t kWrapPrefix = 9;  // "%PDF-1.7\n"

bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }

bool ends_keyword(uint8_t c) { return is_pdf_white(c) || c == '%' || c == '(' || c == '/' || c == '<' || c == '['; }

bool may_precede_number(uint8_t c) { return is_pdf_white(c) || c == ')' || c == '>' || c == ']' || c == '}'; }

// CommentLines: for each line holding a "%", where its first "%" is and
// where the line ends, so that a backward walk can tell in constant-ish time
// whether a byte lies inside a comment.
class CommentLines {
 public:
  explicit CommentLines(std::string_view s) {
    size_t line_start = 0;
    bool seen = false;
    for (size_t i = 0; i < s.size(); ++i) {
      const uint8_t c = static_cast<uint8_t>(s[i]);
      if (c == '\n' || c == '\r') {
        if (seen) ends_.push_back(i);
        seen = false;
        line_start = i + 1;
      } else if (c == '%' && !seen) {
        seen = true;
        starts_.push_back(i);
      }
    }
    (void)line_start;
    if (seen) ends_.push_back(s.size());
  }
  // comment_start returns the first "%" of the comment holding |pos|, if any.
  std::optional<size_t> comment_start(size_t pos) const {
    // starts_ and ends_ run in parallel and ascend, so only the last "%" at or before |pos| can
    // hold it. In "a %b" followed by a newline and "c", the comment runs from 2 to 4: position 3
    // gives 2, while the newline at 4 and the "c" at 5 give nothing.
    auto it = std::upper_bound(starts_.begin(), starts_.end(), pos);
    if (it == starts_.begin()) return std::nullopt;
    const size_t k = static_cast<size_t>(it - starts_.begin()) - 1;
    if (pos < ends_[k]) return starts_[k];
    return std::nullopt;
  }

 private:
  std::vector<size_t> starts_;
  std::vector<size_t> ends_;
};

// skip_gap_back moves back from |end| (exclusive) over white space, and over
// comments when |comments|; returns the new exclusive end.
size_t skip_gap_back(std::string_view s, size_t end, bool comments, const CommentLines& lines) {
  size_t p = end;
  while (p > 0) {
    const uint8_t c = static_cast<uint8_t>(s[p - 1]);
    if (is_pdf_white(c)) {
      --p;
      continue;
    }
    if (comments) {
      if (auto start = lines.comment_start(p - 1)) {
        // The jump lands on the "%" itself, which becomes the exclusive end, so the walk goes on
        // with the byte before the comment.
        p = *start;
        continue;
      }
    }
    break;
  }
  return p;
}

size_t skip_digits_back(std::string_view s, size_t end) {
  size_t p = end;
  while (p > 0 && is_digit(static_cast<uint8_t>(s[p - 1]))) --p;
  return p;
}

std::optional<uint32_t> parse_decimal_u32(std::string_view digits) {
  uint64_t v = 0;
  for (char c : digits) {
    v = v * 10 + static_cast<uint64_t>(c - '0');
    // Testing after each digit keeps the 64-bit value from overflowing however long the digit run
    // is. Callers pass digits only; an empty view would give 0.
    if (v > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  }
  return static_cast<uint32_t>(v);
}

std::string padded(uint64_t value, size_t width) {
  std::string digits = std::to_string(value);
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return digits;
}

// CarveRecord: where one loaded object lies in the slice.
struct CarveRecord {
  size_t start = 0;
  size_t end = 0;
  size_t layer = 0;
  ObjectId id;
};

// LoadedLayers: the wrapped files of a slice's layers, loaded, with the
// records of their objects kept as non-nested and the missing offsets.
struct LoadedLayers {
  std::vector<std::string> files;
  std::vector<std::shared_ptr<Document>> docs;  // null for a layer that did not load
  std::vector<CarveRecord> kept;
  std::vector<size_t> missing;
  bool load_failed = false;
};

// keep_outermost sorts |records| and drops those lying inside another's bytes.
std::vector<CarveRecord> keep_outermost(std::vector<CarveRecord> records) {
  // With the records in order of start, one running maximum of the ends is enough to spot nesting.
  // Of 10 to 50, 20 to 30 and 50 to 60, the second is dropped and the third stays, since an end is
  // exclusive. The stable sort lets the earlier layer win when two records start at the same byte.
  std::stable_sort(records.begin(), records.end(),
                   [](const CarveRecord& a, const CarveRecord& b) { return a.start < b.start; });
  std::vector<CarveRecord> kept;
  size_t max_end = 0;
  for (const CarveRecord& r : records) {
    if (r.start < max_end) continue;
    kept.push_back(r);
    max_end = std::max(max_end, r.end);
  }
  return kept;
}

// missing_outside returns true when an offset of |missing| does not lie
// strictly inside a kept record.
bool missing_outside(const std::vector<size_t>& missing, const std::vector<CarveRecord>& kept) {
  for (size_t offset : missing) {
    // Kept records are sorted and do not overlap, so only the last one starting at or before the
    // offset can contain it. An offset equal to that record's start does not count as inside: it
    // is a header of its own that failed to load.
    auto it =
        std::upper_bound(kept.begin(), kept.end(), offset, [](size_t o, const CarveRecord& r) { return o < r.start; });
    bool inside = false;
    if (it != kept.begin()) {
      const CarveRecord& r = *(it - 1);
      inside = r.start < offset && offset < r.end;
    }
    if (!inside) return true;
  }
  return false;
}

// endstream_follows returns true when "endstream" stands at |pos| of |file|
// after one optional CR LF pair, or else one optional CR or LF.
bool endstream_follows(std::string_view file, size_t pos) {
  if (pos > file.size()) return false;
  if (starts_at(file, pos, "\r\n") && starts_at(file, pos + 2, "endstream")) return true;
  if (pos < file.size() && (file[pos] == '\r' || file[pos] == '\n') && starts_at(file, pos + 1, "endstream"))
    return true;
  return starts_at(file, pos, "endstream");
}

// repair_indirect_lengths reads again, with the length found in |resolver|,
// each stream the loader kept empty because its /Length reference did not
// resolve inside the wrapped file.
void repair_indirect_lengths(Document& doc, std::string_view file, const Document* resolver, RevisionReasons& reasons) {
  // Repaired streams are gathered here and stored after the loop, so the document is not changed
  // while its objects are being walked.
  std::vector<std::pair<ObjectId, Stream>> repaired;
  for (const auto& [id, object] : doc.objects()) {
    const Stream* stream = object.as_stream();
    if (stream == nullptr || !stream->data.empty() || !stream->data_offset) continue;
    const Object* length = stream->dict.get("Length");
    if (length == nullptr || !length->as_reference()) continue;
    if (resolver == nullptr) {
      reasons.insert(RevisionReason::Unreadable);
      continue;
    }
    const Object* value = resolve_object(*resolver, length);
    const std::optional<int64_t> n = value != nullptr ? value->as_integer() : std::nullopt;
    const uint64_t start = *stream->data_offset;
    // The start is checked before it is subtracted, and the length is compared with the bytes
    // left, so neither step can wrap around. With a file of 100 bytes and a start of 90, a length
    // of 20 is refused because only 10 remain. The length comes from another document, so it is
    // believed only if "endstream" stands right behind the data it marks out.
    if (!n || *n < 0 || start > file.size() || static_cast<uint64_t>(*n) > file.size() - start ||
        !endstream_follows(file, start + static_cast<size_t>(*n))) {
      reasons.insert(RevisionReason::Unreadable);
      continue;
    }
    Stream copy = *stream;
    copy.data = std::string(file.substr(start, static_cast<size_t>(*n)));
    copy.length_unresolved = false;
    repaired.emplace_back(id, std::move(copy));
  }
  for (auto& [id, stream] : repaired) doc.set(id, Object(std::move(stream)));
}

// load_layers wraps and loads each layer of |slice|; with |repair| the
// indirect stream lengths are resolved in |resolver|.
LoadedLayers load_layers(std::string_view slice, const std::vector<std::vector<ObjectHeader>>& layers, bool repair,
                         const Document* resolver, RevisionReasons& reasons) {
  LoadedLayers out;
  std::vector<CarveRecord> records;
  LoadOptions options;
  options.hook = keep_object_streams_opaque;
  // Without this option the streams that repair_indirect_lengths looks for would not be kept for
  // it, so it is switched on together with the repair.
  options.keep_streams_with_unresolved_length = repair;
  for (size_t j = 0; j < layers.size(); ++j) {
    out.files.push_back(wrap_objects_as_pdf(slice, layers[j]));
    auto loaded = Document::load(out.files.back(), options);
    if (!loaded) {
      // The null entry keeps docs in step with the layer numbers; CarveRecord::layer is used as an
      // index into it.
      out.docs.push_back(nullptr);
      out.load_failed = true;
      continue;
    }
    auto doc = std::make_shared<Document>(std::move(*loaded));
    // The repair has to come before the records are made: object_end_offset adds the size of the
    // stream data, and a stream still empty would end where its data starts, leaving headers
    // inside that data to pass as separate objects.
    if (repair) repair_indirect_lengths(*doc, out.files.back(), resolver, reasons);
    for (const ObjectHeader& h : layers[j]) {
      const ObjectId id{h.number, h.generation};
      const Object* object = doc->find(id);
      if (object == nullptr) {
        out.missing.push_back(h.start);
        continue;
      }
      records.push_back({h.start, object_end_offset(slice, h, *object), j, id});
    }
    out.docs.push_back(std::move(doc));
  }
  // Nesting is judged over the records of all layers together, since a header inside a stream of
  // one layer may well have been loaded in another.
  out.kept = keep_outermost(std::move(records));
  return out;
}

// Member: one member of an object stream and its bytes in the stream data.
struct Member {
  uint32_t number = 0;
  std::string_view bytes;
};

// read_object_stream hands on the members of object stream |number|, or
// records a reason and hands on none.
void read_object_stream(const Document& doc, const Stream& stream, uint32_t number, size_t layer,
                        CarvedIncrement& out) {
  const DecodedStream decoded = decode_stream(doc, stream, kCarveDecodeCap);
  if (decoded.status != DecodeStatus::Complete) {
    out.reasons.insert(RevisionReason::Undecoded);
    return;
  }
  const std::string& data = decoded.data;
  const Object* n_obj = resolve_object(doc, stream.dict.get("N"));
  const Object* first_obj = resolve_object(doc, stream.dict.get("First"));
  // A missing or non-integer count reads as -1, which the check below refuses.
  const int64_t n = n_obj != nullptr ? n_obj->as_integer().value_or(-1) : -1;
  const int64_t first = first_obj != nullptr ? first_obj->as_integer().value_or(-1) : -1;
  if (n < 0 || first < 0 || static_cast<uint64_t>(first) > data.size()) {
    out.reasons.insert(RevisionReason::Unreadable);
    return;
  }
  const size_t first_at = static_cast<size_t>(first);
  const auto numbers = parse_unsigned_list(std::string_view(data).substr(0, first_at));
  // The part before First must hold exactly one number and one offset per member: an N of 3 needs
  // six integers, and a surplus is refused as well as a shortage.
  if (!numbers || static_cast<uint64_t>(n) > numbers->size() || numbers->size() != 2 * static_cast<uint64_t>(n)) {
    out.reasons.insert(RevisionReason::Unreadable);
    return;
  }
  const MemberTable table = split_member_table(*numbers);
  for (size_t i = 0; i < table.numbers.size(); ++i) {
    // A member ends where the next one begins, so offsets must rise strictly. An equal or falling
    // offset would give an empty member or a negative length, which wraps in the unsigned
    // subtraction below.
    const bool increasing = i == 0 || table.offsets[i] > table.offsets[i - 1];
    if (table.numbers[i] > std::numeric_limits<uint32_t>::max() || !increasing) {
      out.reasons.insert(RevisionReason::Unreadable);
      return;
    }
  }
  // As the offsets rise, checking the last one bounds them all. With 100 bytes of data and a First
  // of 20, the last offset may be at most 79, which leaves that member at least one byte.
  if (!table.offsets.empty() && table.offsets.back() >= data.size() - first_at) {
    out.reasons.insert(RevisionReason::Unreadable);
    return;
  }

  std::vector<Member> members;
  // Each member is written out again as an ordinary object, such as "7 0 obj", its bytes and
  // "endobj", so that the header search and the loader used for a slice can read it too. member_at
  // remembers where those written headers start.
  std::string buffer;
  std::map<size_t, size_t> member_at;  // header start in the buffer -> member
  for (size_t i = 0; i < table.numbers.size(); ++i) {
    const size_t from = first_at + static_cast<size_t>(table.offsets[i]);
    const size_t to = i + 1 < table.numbers.size() ? first_at + static_cast<size_t>(table.offsets[i + 1]) : data.size();
    Member m{static_cast<uint32_t>(table.numbers[i]), std::string_view(data).substr(from, to - from)};
    member_at.emplace(buffer.size(), members.size());
    buffer += std::to_string(m.number) + " 0 obj\n";
    buffer.append(m.bytes);
    buffer += "\nendobj\n";
    members.push_back(m);
  }

  const auto headers = find_object_headers(buffer);
  const auto layers = split_into_layers(headers);
  if (layers.size() > kMaxCarvedLayers) {
    out.reasons.insert(RevisionReason::TooManyObjects);
    return;
  }
  // Members gather here and reach |out| only after the final count agrees, so a container that
  // fails halfway hands on no objects, just a reason.
  std::vector<CarvedObject> read;
  LoadOptions options;
  options.hook = keep_object_streams_opaque;
  for (const auto& member_layer : layers) {
    const std::string file = wrap_objects_as_pdf(buffer, member_layer);
    auto loaded = Document::load(file, options);
    if (!loaded) {
      out.reasons.insert(RevisionReason::Unreadable);
      return;
    }
    for (const ObjectHeader& h : member_layer) {
      const auto opens = member_at.find(h.start);
      // Text inside a member may itself look like a header. Only a header at a position recorded
      // while the buffer was built opens a member; others are passed over.
      if (opens == member_at.end() || h.generation != 0) continue;
      const Object* object = loaded->find(ObjectId{h.number, 0});
      // An object stream cannot hold streams, so finding one means the member was misread, and the
      // whole container is given up.
      if (object == nullptr || object->kind() == ObjectKind::Stream) {
        out.reasons.insert(RevisionReason::Unreadable);
        return;
      }
      const std::string_view bytes = members[opens->second].bytes;
      CarvedObject carved;
      carved.number = h.number;
      carved.container = number;
      carved.layer = layer;
      const bool strings_ok = lex_string_literals(bytes, carved.extra_strings);
      const size_t value_at = skip_ws_comments(bytes, 0);
      const RawValueScan scan = scan_raw_value(bytes, value_at, 0);
      carved.lexing_failed = scan.kind == RawValueScan::Kind::Malformed;
      carved.value = *object;
      // A malformed value does not discard the member: it is handed on with lexing_failed set and
      // with the strings gathered so far. A reason is added only when a string was left open too.
      if (carved.lexing_failed) {
        if (!strings_ok) out.reasons.insert(RevisionReason::Unreadable);
      } else {
        // Bytes may remain behind the value. In "(a) (b)" the scan stops after "(a)", the rest
        // yields "b", and the value is wrapped in an array with the original first, so that code
        // looking only at the value meets the trailing text as well.
        const size_t rest = skip_ws_comments(bytes, scan.end);
        if (rest < bytes.size()) {
          std::vector<std::string> trailing;
          if (!lex_string_literals(bytes.substr(rest), trailing)) out.reasons.insert(RevisionReason::Unreadable);
          if (!trailing.empty()) {
            Array wrapped{carved.value};
            push_literal_strings(wrapped, trailing);
            carved.value = Object(std::move(wrapped));
          }
        }
      }
      read.push_back(std::move(carved));
    }
  }
  // Two members with the same number land in different layers and are both read, so the total must
  // equal N. A smaller total means that a written header was not found again.
  if (read.size() != static_cast<uint64_t>(n)) {
    out.reasons.insert(RevisionReason::Unreadable);
    return;
  }
  for (CarvedObject& c : read) out.objects.push_back(std::move(c));
}

}  // namespace

std::vector<ObjectHeader> find_object_headers(std::string_view s) {
  std::vector<ObjectHeader> headers;
  const CommentLines lines(s);
  size_t from = 0;
  while (true) {
    const size_t k = s.find("obj", from);
    if (k == std::string_view::npos) break;
    from = k + 1;
    // This turns away longer words such as "object". A keyword at the very end of the bytes is
    // accepted.
    if (k + 3 < s.size() && !ends_keyword(static_cast<uint8_t>(s[k + 3]))) continue;
    std::vector<ObjectHeader> found;
    // A "%" may open a comment or be plain data, so each gap is read both ways: bit 0 lets
    // comments count as gap before the keyword, bit 1 between the two numbers. "% 5 0 obj" on one
    // line is found only with bit 0 off, while "5 0 %x", a newline and "obj" needs bit 0 on.
    for (int way = 0; way < 4; ++way) {
      const size_t gen_end = skip_gap_back(s, k, (way & 1) != 0, lines);
      // Some gap is required on both sides of the generation, so "5 0obj" gives no header.
      if (gen_end == k) continue;
      const size_t gen_start = skip_digits_back(s, gen_end);
      if (gen_start == gen_end) continue;
      const size_t num_end = skip_gap_back(s, gen_start, (way & 2) != 0, lines);
      if (num_end == gen_start) continue;
      const size_t num_start = skip_digits_back(s, num_end);
      if (num_start == num_end) continue;
      // This keeps the tail of a longer token from passing as a number: in "1.5 0 obj" the digit 5
      // follows a point, so the candidate is refused.
      if (num_start > 0 && !may_precede_number(static_cast<uint8_t>(s[num_start - 1]))) continue;
      const auto number = parse_decimal_u32(s.substr(num_start, num_end - num_start));
      const auto generation = parse_decimal_u32(s.substr(gen_start, gen_end - gen_start));
      if (!number || !generation || *generation >= 65'536) continue;
      const ObjectHeader h{num_start, *number, static_cast<uint16_t>(*generation), k};
      // Where no comment is involved, the four readings agree, and the header must be listed once.
      if (std::find(found.begin(), found.end(), h) == found.end()) found.push_back(h);
    }
    headers.insert(headers.end(), found.begin(), found.end());
  }
  // Skipping comments backwards can reach different starts for neighbouring keywords, so the order
  // found is not certain to be the order of starts. split_into_layers relies on that order.
  std::stable_sort(headers.begin(), headers.end(), [](const ObjectHeader& a, const ObjectHeader& b) {
    return std::tie(a.start, a.keyword) < std::tie(b.start, b.keyword);
  });
  return headers;
}

std::vector<std::vector<ObjectHeader>> split_into_layers(const std::vector<ObjectHeader>& headers) {
  std::vector<std::vector<ObjectHeader>> layers;
  std::map<uint32_t, size_t> seen;
  for (const ObjectHeader& h : headers) {
    // The count of earlier headers with this number is the layer index. Numbers 4, 7, 4 give a
    // first layer of 4 and 7 and a second of 4. Generations are ignored, so "4 0" and "4 1" are
    // separated too. A count is at most one above the last layer, so no layer stays empty.
    const size_t c = seen[h.number]++;
    if (layers.size() <= c) layers.resize(c + 1);
    layers[c].push_back(h);
  }
  return layers;
}

std::string wrap_objects_as_pdf(std::string_view slice, const std::vector<ObjectHeader>& layer) {
  std::string out;
  out.reserve(kWrapPrefix + slice.size() + 64 + layer.size() * 40);
  out += "%PDF-1.7\n";
  // The slice is copied unchanged, which keeps its offsets valid after adding the prefix. Each
  // header gets a subsection of its own with one row: a header at 100 with generation 0 becomes
  // "0000000109 00000 n". The table's position is taken just before it is written, for startxref.
  out.append(slice);
  out += "\n";
  const size_t xref_at = out.size();
  out += "xref\n0 1\n0000000000 65535 f \n";
  uint64_t size = 1;
  for (const ObjectHeader& h : layer) {
    out += std::to_string(h.number) + " 1\n";
    out += padded(kWrapPrefix + h.start, 10) + " " + padded(h.generation, 5) + " n \n";
    size = std::max<uint64_t>(size, uint64_t{h.number} + 1);
  }
  out += "trailer\n<< /Size " + std::to_string(size) + " >>\nstartxref\n" + std::to_string(xref_at) + "\n%%EOF\n";
  return out;
}

void keep_object_streams_opaque(ObjectId, Object& object) {
  Stream* stream = object.as_stream();
  // The changed type leaves the container as an ordinary stream, to be unpacked by
  // read_object_stream under its own checks. carve_increment_objects looks for this same name, so
  // the two must stay equal.
  if (stream != nullptr && stream->dict.type_is("ObjStm")) stream->dict.set("Type", Object::name("VeskarObjStm"));
}

size_t object_end_offset(std::string_view slice, const ObjectHeader& header, const Object& object) {
  const Stream* stream = object.as_stream();
  if (stream == nullptr) {
    const size_t at = skip_ws_comments(slice, header.keyword + 3);
    const RawValueScan scan = scan_raw_value(slice, at, 0);
    // Returning the start makes a record that covers no bytes, so an object whose end is unknown
    // hides no header behind it.
    if (scan.kind == RawValueScan::Kind::Malformed) return header.start;
    return scan.end;
  }
  size_t data_start = 0;
  if (stream->data_offset && *stream->data_offset >= kWrapPrefix) {
    // data_offset counts from the start of the wrapped file. An offset of 59 with 20 bytes of data
    // means 50 in the slice and an end of 70; "endstream" is not included.
    data_start = static_cast<size_t>(*stream->data_offset - kWrapPrefix);
  } else {
    const size_t keyword = slice.find("stream", header.keyword + 3);
    if (keyword == std::string_view::npos) return header.start;
    data_start = keyword + 6;
    if (data_start < slice.size() && slice[data_start] == '\r') ++data_start;
    if (data_start < slice.size() && slice[data_start] == '\n') ++data_start;
  }
  return data_start + stream->data.size();
}

bool lex_string_literals(std::string_view b, std::vector<std::string>& out) {
  size_t depth = 0;  // array nesting
  std::string joined;
  size_t i = 0;
  // Strings inside an array are pieces of one text, so they are joined until the outermost bracket
  // closes: "[(Hel) -20 (lo)]" gives "Hello". Outside arrays each string is an entry of its own.
  // On a false return, |out| still holds what was found before the open string.
  auto emit = [&](std::string text) {
    if (depth > 0) {
      joined += text;
    } else {
      out.push_back(std::move(text));
    }
  };
  while (i < b.size()) {
    const char c = b[i];
    if (c == '(') {
      std::string text;
      size_t nest = 1;
      ++i;
      bool closed = false;
      while (i < b.size()) {
        const char d = b[i];
        if (d == '\\') {
          ++i;
          if (i >= b.size()) break;
          const char e = b[i];
          switch (e) {
            case 'n':
              text += '\n';
              ++i;
              break;
            case 'r':
              text += '\r';
              ++i;
              break;
            case 't':
              text += '\t';
              ++i;
              break;
            case 'b':
              text += '\b';
              ++i;
              break;
            case 'f':
              text += '\f';
              ++i;
              break;
            case '\r':
              // A backslash before a line end continues the string and adds nothing; CR LF counts
              // as one line end.
              ++i;
              if (i < b.size() && b[i] == '\n') ++i;
              break;
            case '\n':
              ++i;
              break;
            default:
              if (e >= '0' && e <= '7') {
                unsigned v = 0;
                // At most three octal digits are taken: "\1012" is 65, the letter A, followed by a
                // plain 2. Values above 255 lose their high bit, so "\777" becomes 255.
                for (int k = 0; k < 3 && i < b.size() && b[i] >= '0' && b[i] <= '7'; ++k, ++i)
                  v = v * 8 + static_cast<unsigned>(b[i] - '0');
                text += static_cast<char>(v & 0xFF);
              } else {
                text += e;
                ++i;
              }
          }
          continue;
        }
        // Balanced parentheses belong to the text and need no escape: "(a(b)c)" yields "a(b)c".
        if (d == '(') {
          ++nest;
        } else if (d == ')') {
          if (--nest == 0) {
            ++i;
            closed = true;
            break;
          }
        }
        text += d;
        ++i;
      }
      if (!closed) return false;
      emit(std::move(text));
      continue;
    }
    if (c == '<') {
      if (i + 1 < b.size() && b[i + 1] == '<') {
        // Both characters are passed at once; otherwise the second "<" would be read as the start
        // of a hex string.
        i += 2;
        continue;
      }
      const size_t close = b.find('>', i + 1);
      if (close == std::string_view::npos) return false;
      std::string text;
      int high = -1;
      for (size_t k = i + 1; k < close; ++k) {
        const char h = b[k];
        int v = -1;
        if (h >= '0' && h <= '9')
          v = h - '0';
        else if (h >= 'a' && h <= 'f')
          v = h - 'a' + 10;
        else if (h >= 'A' && h <= 'F')
          v = h - 'A' + 10;
        if (v < 0) continue;
        if (high < 0) {
          high = v;
        } else {
          text += static_cast<char>(high * 16 + v);
          high = -1;
        }
      }
      // A last digit without a partner is taken as the high half with 0 below it, so "<414>" gives
      // the bytes 0x41 and 0x40.
      if (high >= 0) text += static_cast<char>(high * 16);
      i = close + 1;
      emit(std::move(text));
      continue;
    }
    if (c == '[') {
      ++depth;
    } else if (c == ']' && depth > 0) {
      if (--depth == 0) {
        if (!joined.empty()) out.push_back(std::move(joined));
        joined.clear();
      }
    }
    ++i;
  }
  return true;
}

MemberTable split_member_table(const std::vector<uint64_t>& numbers) {
  MemberTable table;
  // Numbers and offsets alternate: 11 0 12 30 gives numbers 11 and 12 with offsets 0 and 30. An
  // odd last value is left out, so the caller checks the count first.
  for (size_t i = 0; i + 1 < numbers.size(); i += 2) {
    table.numbers.push_back(numbers[i]);
    table.offsets.push_back(numbers[i + 1]);
  }
  return table;
}

CarvedIncrement carve_increment_objects(std::string_view slice, const Document* resolver) {
  CarvedIncrement out;
  const auto headers = find_object_headers(slice);
  if (headers.empty()) return out;
  out.has_headers = true;
  const auto layers = split_into_layers(headers);
  // The limits are tested before loading because each layer makes its own copy of the whole slice.
  if (headers.size() > kMaxCarvedHeaders || layers.size() > kMaxCarvedLayers) {
    out.reasons.insert(RevisionReason::TooManyObjects);
    return out;
  }
  LoadedLayers loaded = load_layers(slice, layers, true, resolver, out.reasons);
  if (loaded.load_failed) out.reasons.insert(RevisionReason::Unreadable);
  // A header that did not load is harmless inside a kept object, where it is just content.
  // Outside, it means that an object went unread.
  if (missing_outside(loaded.missing, loaded.kept)) out.reasons.insert(RevisionReason::Unreadable);
  for (const auto& doc : loaded.docs) out.layers.push_back(doc);
  for (const CarveRecord& r : loaded.kept) {
    // Neither this document nor the object below can be null: records are made only from layers
    // that loaded and for objects found in them.
    const Document& doc = *loaded.docs[r.layer];
    const Object* object = doc.find(r.id);
    const Stream* stream = object->as_stream();
    if (stream != nullptr && stream->dict.type_is("VeskarObjStm")) {
      read_object_stream(doc, *stream, r.id.number, r.layer, out);
      continue;
    }
    CarvedObject carved;
    carved.value = *object;
    carved.number = r.id.number;
    carved.generation = r.id.generation;
    carved.layer = r.layer;
    out.objects.push_back(std::move(carved));
  }
  return out;
}

std::vector<uint32_t> unnamed_object_numbers(std::string_view slice, const Document& document) {
  // Cheap first: when every "obj" keyword stands alone for its number and
  // names an object the document holds, nothing is unnamed, as in most
  // files.
  std::map<uint32_t, std::set<size_t>> keywords;
  std::set<uint32_t> suspects;
  for (const ObjectHeader& h : find_object_headers(slice)) {
    // Keyword positions are kept in a set, so two readings of one keyword count once. A second
    // position for a number makes it a suspect even if the document holds it, because one of the
    // two definitions may not be the one in use.
    std::set<size_t>& at = keywords[h.number];
    at.insert(h.keyword);
    if (at.size() > 1 || document.find(ObjectId{h.number, h.generation}) == nullptr) suspects.insert(h.number);
  }
  if (suspects.empty()) return {};
  // A header inside another object's bytes (a file embedded as a stream)
  // is not a definition; the carving keeps only the outermost objects.
  // When it cannot read them all, every suspect stands.
  const CarvedIncrement carved = carve_increment_objects(slice, &document);
  if (!carved.reasons.empty()) return {suspects.begin(), suspects.end()};
  std::map<uint32_t, size_t> defined;
  std::set<uint32_t> unnamed;
  for (const CarvedObject& object : carved.objects) {
    const Stream* stream = object.value.as_stream();
    if (stream != nullptr && stream->dict.type_is("XRef")) continue;  // the table itself
    // The carving has removed embedded headers, so the same two tests now run on real definitions:
    // a second one, or a number and generation the document lacks.
    if (++defined[object.number] > 1 || document.find(ObjectId{object.number, object.generation}) == nullptr)
      unnamed.insert(object.number);
  }
  return {unnamed.begin(), unnamed.end()};
}

namespace {

std::optional<uint32_t> parse_table_u32(std::string_view token) {
  if (!token.empty() && token[0] == '+') token.remove_prefix(1);
  if (token.empty()) return std::nullopt;
  for (char c : token)
    if (!is_digit(static_cast<uint8_t>(c))) return std::nullopt;
  return parse_decimal_u32(token);
}

uint32_t carving_saturating_add(uint64_t a, uint64_t b) {
  const uint64_t sum = a + b;
  return sum > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max() : static_cast<uint32_t>(sum);
}

// Tokens: the white-space separated tokens of bytes, one after the other.
struct Tokens {
  std::string_view s;
  size_t pos = 0;
  std::optional<std::string_view> next() {
    while (pos < s.size() && is_pdf_white(static_cast<uint8_t>(s[pos]))) ++pos;
    if (pos >= s.size()) return std::nullopt;
    const size_t start = pos;
    while (pos < s.size() && !is_pdf_white(static_cast<uint8_t>(s[pos]))) ++pos;
    return s.substr(start, pos - start);
  }
};

// read_classic_tables adds the free rows of every classic table of |s|.
void read_classic_tables(std::string_view s, std::set<uint32_t>& freed) {
  size_t from = 0;
  while (true) {
    const size_t at = s.find("xref", from);
    if (at == std::string_view::npos) return;
    from = at + 4;
    // This skips the "xref" at the end of "startxref".
    if (at > 0 && !is_pdf_white(static_cast<uint8_t>(s[at - 1]))) continue;
    Tokens tokens{s, at + 4};
    while (true) {
      const auto first_token = tokens.next();
      if (!first_token) return;
      const auto first = parse_table_u32(*first_token);
      // A token that is not a number, such as "trailer", ends the table, and the search for
      // another one goes on.
      if (!first) break;
      const auto count_token = tokens.next();
      if (!count_token) return;
      const auto count = parse_table_u32(*count_token);
      if (!count) break;
      // The count is only a claim, but the loop cannot outrun the bytes, since a missing token
      // returns. With a subsection "5 2" whose second row ends in "f", number 6 is freed.
      for (uint64_t row = 0; row < *count; ++row) {
        std::optional<std::string_view> type;
        for (int k = 0; k < 3; ++k) {
          type = tokens.next();
          if (!type) return;
        }
        if (*type == "f") freed.insert(carving_saturating_add(*first, row));
      }
    }
  }
}

// read_xref_stream adds the free entries of one cross-reference stream;
// false when it could not be read completely.
bool read_xref_stream(const Document& doc, const Stream& stream, std::set<uint32_t>& freed) {
  const Array* w_array = resolve_array(doc, stream.dict.get("W"));
  const auto widths = w_array != nullptr ? collect_unsigned_integers(doc, *w_array) : std::nullopt;
  if (!widths || widths->size() != 3 || (*widths)[0] > 8 || (*widths)[1] > 8 || (*widths)[2] > 8) return false;
  const Object* size_obj = stream.dict.get("Size");
  const std::optional<int64_t> size_value = size_obj != nullptr ? size_obj->as_integer() : std::nullopt;
  const uint64_t size = size_value && *size_value > 0 ? static_cast<uint64_t>(*size_value) : 0;
  // Without a readable Index array, the entries run from 0 up to Size.
  std::vector<uint64_t> index{0, size};
  if (const Array* index_array = resolve_array(doc, stream.dict.get("Index"))) {
    if (auto values = collect_unsigned_integers(doc, *index_array)) index = std::move(*values);
  }
  const DecodedStream decoded = decode_stream(doc, stream, kCarveDecodeCap);
  if (decoded.status != DecodeStatus::Complete) return false;
  const size_t w0 = static_cast<size_t>((*widths)[0]);
  const size_t w = w0 + static_cast<size_t>((*widths)[1] + (*widths)[2]);
  // With no type field, entries count as in use by default, so there is nothing free to collect.
  if (w0 == 0 || w == 0) return true;
  size_t pos = 0;
  for (size_t p = 0; p + 1 < index.size(); p += 2) {
    for (uint64_t e = 0; e < index[p + 1]; ++e) {
      if (decoded.data.size() - pos < w) return false;
      bool free = true;
      // Type 0 marks a free entry, so all bytes of the type field must be zero. With widths 1 2 1,
      // an entry takes four bytes and only the first is looked at.
      for (size_t k = 0; k < w0; ++k) free = free && decoded.data[pos + k] == 0;
      if (free) freed.insert(carving_saturating_add(index[p], e));
      pos += w;
    }
  }
  return true;
}

}  // namespace

FreedNumbers read_freed_numbers(std::string_view slice) {
  FreedNumbers out;
  // Classic tables are read from the raw bytes and need no object header, so this comes before the
  // early returns.
  read_classic_tables(slice, out.numbers);
  const auto headers = find_object_headers(slice);
  if (headers.empty()) return out;
  const auto layers = split_into_layers(headers);
  if (headers.size() > kMaxCarvedHeaders || layers.size() > kMaxCarvedLayers) {
    out.complete = false;
    return out;
  }
  RevisionReasons unused;
  // Repair is off, so no reasons are recorded; failures show in load_failed and missing instead.
  LoadedLayers loaded = load_layers(slice, layers, false, nullptr, unused);
  if (loaded.load_failed) out.complete = false;
  for (const auto& doc : loaded.docs) {
    if (!doc) continue;
    // This walks the loaded objects and not just the kept ones, so a cross-reference stream nested
    // in another object's bytes counts too.
    for (const auto& [id, object] : doc->objects()) {
      const Stream* stream = object.as_stream();
      if (stream == nullptr) continue;
      const auto type = resolve_name(*doc, stream->dict.get("Type"));
      if (!type || *type != "XRef") continue;
      if (!read_xref_stream(*doc, *stream, out.numbers)) out.complete = false;
    }
  }
  if (missing_outside(loaded.missing, loaded.kept)) out.complete = false;
  return out;
}

}  // namespace veskar
