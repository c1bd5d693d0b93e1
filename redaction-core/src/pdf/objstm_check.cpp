/*
 * Checks object streams by decoding the bytes captured during a load a second time and comparing
 * their members with the objects in the document. The calls must run in order: begin_capture, a
 * load with capture_object_streams as its hook, end_capture, then check_object_streams with the
 * records. A stream that cannot be checked gets a finding and an entry in report.unchecked, while
 * one that gets through has its header's member numbers stored in report.members for later
 * comparison with cross-reference entries. All streams of a file share one decoding budget.
 */
#include "veskar/pdf/objstm_check.hpp"

#include <algorithm>
#include <mutex>
#include <string_view>
#include <utility>

#include "veskar/pdf/decoded_stream.hpp"
#include "veskar/pdf/inflate.hpp"
#include "veskar/pdf/provenance.hpp"

namespace veskar {

namespace {

// CaptureState: the object-model loader's hook carries no context, so the
// records of the load in progress live here, behind their own lock. The
// provenance check's load lock keeps two loads from ever mixing them.
struct CaptureState {
  // Guards both fields below; begin, hook and end each take it for their own step only, so it does
  // not keep a whole load apart from another.
  std::mutex lock;
  // While this is false the hook stores nothing, so loads outside a capture leave no records
  // behind.
  bool active = false;
  CapturedObjectStreams records;
};

CaptureState& capture_state() {
  static CaptureState state;
  return state;
}

const char* const kUnreadableList = "has an unreadable object list";
const char* const kBadOffsets = "has member offsets that overlap, run backwards or leave the data";

// next_code_point decodes one UTF-8 sequence of |s| at |i| (moving |i| past
// it); none for an invalid one (overlong, surrogate, beyond U+10FFFF, cut).
std::optional<uint32_t> next_code_point(std::string_view s, size_t& i) {
  const auto b0 = static_cast<uint8_t>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  size_t len = 0;
  // min is the smallest code point that needs the chosen length. It exposes overlong forms: the
  // bytes C0 80 decode to 0, which is below 0x80 and so refused.
  uint32_t cp = 0, min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    // Reached for a continuation byte in first position and for F8 to FF.
    return std::nullopt;
  }
  // The caller must pass i inside s, which also keeps this subtraction from wrapping.
  if (s.size() - i < len) return std::nullopt;
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<uint8_t>(s[i + k]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  i += len;
  return cp;
}

// is_unicode_white: the characters Unicode gives the White_Space property.
bool is_unicode_white(uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

// split_header returns the tokens of |header| split at Unicode white space,
// or none when it is not valid UTF-8.
std::optional<std::vector<std::string_view>> split_header(std::string_view header) {
  std::vector<std::string_view> tokens;
  size_t i = 0;
  // Byte position where the open token began; empty between tokens, so runs of white space yield
  // no empty tokens.
  std::optional<size_t> token_start;
  while (i < header.size()) {
    const size_t at = i;
    auto cp = next_code_point(header, i);
    if (!cp) return std::nullopt;
    if (is_unicode_white(*cp)) {
      if (token_start) tokens.push_back(header.substr(*token_start, at - *token_start));
      token_start.reset();
    } else if (!token_start) {
      token_start = at;
    }
  }
  // A token that reaches the end of the header has no white space after it to close it.
  if (token_start) tokens.push_back(header.substr(*token_start));
  return tokens;
}

// parse_plus_decimal reads decimal digits with an optional leading "+" that
// fit |max|.
std::optional<uint64_t> parse_plus_decimal(std::string_view t, uint64_t max) {
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<uint64_t>(c - '0');
    // Tests v * 10 + d <= max without computing it, so nothing overflows. For max 4294967295 and v
    // 429496729, the digit 5 gives a limit of 429496729 and passes, while 6 gives 429496728 and
    // fails.
    if (v > (max - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// read_member_numbers checks the header of a decoded object stream and
// returns its member numbers in header order, or the failure text.
Result<std::vector<uint32_t>> read_member_numbers(const Dictionary& dict, std::string_view decoded) {
  const Object* first_obj = dict.get("First");
  const auto first = first_obj != nullptr ? first_obj->as_integer() : std::nullopt;
  // /First may equal the decoded size, which leaves no data after the header; any member listed
  // then fails the offset check below.
  if (!first || *first < 0 || static_cast<uint64_t>(*first) > decoded.size()) return fail(kUnreadableList);
  const auto first_pos = static_cast<uint64_t>(*first);
  auto tokens = split_header(decoded.substr(0, static_cast<size_t>(first_pos)));
  // The header is a run of number and offset pairs, so an odd count means one is torn. No tokens
  // at all is accepted and gives an empty list.
  if (!tokens || tokens->size() % 2 != 0) return fail(kUnreadableList);
  std::vector<uint32_t> numbers;
  std::vector<uint64_t> offsets;
  for (size_t i = 0; i < tokens->size(); i += 2) {
    auto number = parse_plus_decimal((*tokens)[i], UINT32_MAX);
    auto offset = parse_plus_decimal((*tokens)[i + 1], UINT64_MAX);
    if (!number || !offset) return fail(kUnreadableList);
    numbers.push_back(static_cast<uint32_t>(*number));
    offsets.push_back(*offset);
  }
  for (size_t i = 0; i < offsets.size(); ++i) {
    // Offsets count from /First. A sum that would wrap is set to UINT64_MAX, which the next test
    // refuses, instead of becoming a small and plausible position.
    const uint64_t position = offsets[i] > UINT64_MAX - first_pos ? UINT64_MAX : first_pos + offsets[i];
    // Offsets must strictly increase. With /First 10 and 30 decoded bytes, offsets 0, 8, 20 give
    // positions 10, 18, 30, and the last fails because it lies at the end of the data.
    if (position >= decoded.size() || (i > 0 && offsets[i] <= offsets[i - 1])) return fail(kBadOffsets);
  }
  return numbers;
}

}  // namespace

void begin_capture() {
  CaptureState& state = capture_state();
  std::lock_guard<std::mutex> hold(state.lock);
  state.records.clear();
  state.active = true;
}

// Copies the raw data, filter and parameters as the hook sees them and leaves the object
// unchanged. The later check decodes these copies, so it does not depend on what the document's
// stream holds by then.
void capture_object_streams(ObjectId id, Object& object) {
  const Stream* stream = object.as_stream();
  if (stream == nullptr || !stream->dict.type_is("ObjStm")) return;
  CaptureRecord record;
  record.data = stream->data;
  if (const Object* f = stream->dict.get("Filter")) record.filter = *f;
  if (const Object* p = stream->dict.get("DecodeParms")) record.decode_parms = *p;
  CaptureState& state = capture_state();
  std::lock_guard<std::mutex> hold(state.lock);
  // If an id comes round twice in one load, the last record wins.
  if (state.active) state.records.insert_or_assign(id, std::move(record));
}

CapturedObjectStreams end_capture() {
  CaptureState& state = capture_state();
  std::lock_guard<std::mutex> hold(state.lock);
  const bool was_active = state.active;
  state.active = false;
  CapturedObjectStreams out;
  // Without a matching begin_capture the result is empty. The clear after the move is needed
  // because a moved-from map has no specified contents.
  if (was_active) out = std::move(state.records);
  state.records.clear();
  return out;
}

ObjStmReport check_object_streams(const Document& doc, const CapturedObjectStreams& captured, bool encrypted,
                                  const std::map<uint32_t, XrefEntry>& xref, FindingList& findings) {
  ObjStmReport report;
  // Shared by all streams in the file, so many modest streams cannot add up to unbounded work.
  uint64_t budget = kObjStmCheckBudget;
  for (const auto& [id, object] : doc.objects()) {
    const Stream* stream = object.as_stream();
    if (stream == nullptr || !stream->dict.type_is("ObjStm")) continue;
    const uint32_t n = id.number;
    const std::string name = "object stream " + std::to_string(n);
    if (encrypted) {
      push_finding(findings, name +
                                 " is in an encrypted file, whose object streams cannot be decoded a second time, "
                                 "so it could not be checked");
      report.unchecked.insert(n);
      continue;
    }
    if (budget == 0) {
      push_finding(findings,
                   name + " was not checked: the file's object streams are too large to decode again in full");
      report.unchecked.insert(n);
      continue;
    }
    auto unchecked = [&](const std::string& text) {
      push_finding(findings, name + " " + text);
      report.unchecked.insert(n);
    };

    // Object streams have generation 0 by the PDF standard, so the record is sought under that
    // generation.
    auto record = captured.find(ObjectId{n, 0});
    if (record == captured.end()) {
      unchecked("was not captured at load, so it could not be checked");
      continue;
    }
    Stream second;
    second.dict = stream->dict;
    // The loaded dictionary's own filter entries go first, so that a stream captured without a
    // filter is decoded as plain data.
    second.dict.remove("Filter");
    second.dict.remove("DecodeParms");
    if (record->second.filter) second.dict.set("Filter", *record->second.filter);
    if (record->second.decode_parms) second.dict.set("DecodeParms", *record->second.decode_parms);
    second.dict.set("Length", Object::integer(static_cast<int64_t>(record->second.data.size())));
    second.data = record->second.data;
    const uint64_t before = budget;
    const uint64_t cap = std::min(budget, kObjStmCheckDecodeCap);
    DecodedStream decoded = decode_stream(doc, second, static_cast<size_t>(cap));
    // The raw copy is given up before parsing, to avoid holding it alongside the decoded data.
    second.data.clear();
    second.data.shrink_to_fit();
    // Output is charged even when decoding fails, and the minimum keeps the unsigned budget from
    // wrapping.
    budget -= std::min<uint64_t>(decoded.data.size(), budget);
    if (decoded.status != DecodeStatus::Complete) {
      // Output that filled a cap set by the remaining budget, not by kObjStmCheckDecodeCap, means
      // the budget is spent, and later streams are reported as not checked. A stream that hits its
      // own cap does not by itself end the checks.
      if (decoded.data.size() >= cap && before < kObjStmCheckDecodeCap) budget = 0;
      unchecked("could not be decoded in full: " + std::string(decode_status_description(decoded.status)));
      continue;
    }

    auto numbers = read_member_numbers(stream->dict, decoded.data);
    if (!numbers) {
      unchecked(numbers.error());
      continue;
    }

    // The parser gets already decoded data, so this stream carries no /Filter and only the entries
    // needed to find the members.
    Stream plain;
    if (const Object* v = stream->dict.get("N")) plain.dict.set("N", *v);
    if (const Object* v = stream->dict.get("First")) plain.dict.set("First", *v);
    plain.dict.set("Length", Object::integer(static_cast<int64_t>(decoded.data.size())));
    // Moving the data is fine here, since numbers holds plain integers and no views into it.
    plain.data = std::move(decoded.data);
    auto parsed = parse_object_stream(plain);
    if (!parsed) {
      unchecked(std::string(kUnreadableList) + " (" + parsed.error().text() + ")");
      continue;
    }
    std::vector<ObjectStreamMember>& members = parsed.value();

    const Object* declared = stream->dict.get("N");
    const auto declared_count = declared != nullptr ? declared->as_integer() : std::nullopt;
    // A wrong /N is only reported; the members that were read are still compared, and the stream
    // does not count as unchecked.
    if (!declared_count || *declared_count < 0 || static_cast<uint64_t>(*declared_count) != members.size()) {
      const std::string count = declared_count ? std::to_string(*declared_count) : "an unreadable number of";
      push_finding(findings,
                   name + " declares " + count + " objects but " + std::to_string(members.size()) + " could be read");
    }

    // Sorting gives findings in id order, and members with equal ids keep their relative order.
    // Positions no longer match the header afterwards, which is why the report stores numbers and
    // not these members.
    std::stable_sort(members.begin(), members.end(),
                     [](const ObjectStreamMember& a, const ObjectStreamMember& b) { return a.id < b.id; });
    for (const ObjectStreamMember& member : members) {
      auto entry = xref.find(member.id.number);
      // Only members that the cross-reference table places in this stream are compared. After an
      // incremental update an old stream may still hold a superseded copy, which rightly differs
      // from the loaded object.
      if (entry == xref.end() || entry->second.kind != XrefEntry::Kind::Compressed || entry->second.container != n) {
        continue;
      }
      const Object* loaded = doc.find(member.id);
      if (loaded == nullptr || !(*loaded == member.object)) {
        push_finding(findings, "object " + std::to_string(member.id.number) + " in object stream " + std::to_string(n) +
                                   " was lost or altered while loading");
      }
    }
    // Reached only when no step above gave up on the stream, so the stored list is one whose
    // header was read in full.
    report.members.insert_or_assign(n, std::move(numbers).value());
  }
  return report;
}

}  // namespace veskar
