// Reading page and form content: a page's content streams joined (bounded in
// count and bytes), tokenized into content operations with two narrow
// repairs, and never handed on as a silently shortened list: content that
// cannot be decoded in full is Undecoded with its status, content that cannot
// be tokenized in full is Unparsable with a sentence saying how far reading
// got. Also the small operand and shape routines the content interpreters
// share.
//
// The reading stands on two services of the object model, given as template
// parameters so that this module does not depend on how they are built:
//
//   ContentDecoder D (the model's content tokenizer):
//     D::Operation                     one content operation
//     d.strict(bytes)  -> Result<std::vector<D::Operation>>   must read all of bytes
//     d.lenient(bytes) -> Result<std::vector<D::Operation>>   the operations before
//                                      the first unreadable token, or its own error text
//     D::operator_text(op) -> std::string_view
//
//   ContentStreams S (the document and the stream decoder):
//     S::Id                            an object id
//     s.entry(id)  -> ContentEntry     what the id holds (raw lookup, then resolved)
//     s.decode(id, cap) -> DecodedStream   the resolved stream decoded under cap
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "veskar/base/geometry.hpp"
#include "veskar/base/result.hpp"
#include "veskar/pdf/decoded_stream.hpp"
#include "veskar/pdf/generic_resolve.hpp"

namespace veskar {

inline constexpr size_t kMaxPageContentStreams = 4096;
inline constexpr size_t kPageContentBudget = 33554432;     // 32 MiB
inline constexpr size_t kStreamContentCap = 33554432;      // 32 MiB
inline constexpr size_t kMaxPartialStreamBytes = 4194304;  // 4 MiB
inline constexpr size_t kMaxWidthOpRepairs = 4;

// ContentEntry: what a content id leads to. NullObject: the document holds
// the id and its object is null (skipped); Stream: it resolves to a stream;
// NotStream: it does not resolve, or resolves to another kind.
enum class ContentEntry { NullObject, Stream, NotStream };

template <class D>
concept ContentDecoder = requires(const D& d, std::string_view bytes, const typename D::Operation& op) {
  { d.strict(bytes) } -> std::same_as<Result<std::vector<typename D::Operation>>>;
  { d.lenient(bytes) } -> std::same_as<Result<std::vector<typename D::Operation>>>;
  { D::operator_text(op) } -> std::convertible_to<std::string_view>;
};

template <class S>
concept ContentStreams = requires(const S& s, const typename S::Id& id, size_t cap) {
  { s.entry(id) } -> std::same_as<ContentEntry>;
  { s.decode(id, cap) } -> std::same_as<DecodedStream>;
};

// ContentRead: the content of a page.
template <class Op>
struct ContentParsed {
  std::vector<Op> operations;
};
struct ContentUnparsable {
  std::string error;  // display text, e.g. "invalid stream: content stream stopped parsing ..."
};
struct ContentUndecoded {
  DecodeStatus status = DecodeStatus::Encoded;  // never Complete
};
template <class Op>
using ContentRead = std::variant<ContentParsed<Op>, ContentUnparsable, ContentUndecoded>;

// StreamContentRead: the content of one stream.
struct StreamMissing {};
struct StreamUndecoded {
  DecodeStatus status = DecodeStatus::Encoded;  // never Complete
  // Incomplete and External only: the partial bytes when at most 4 MiB.
  std::optional<std::string> partial;
};
template <class Op>
using StreamContentRead = std::variant<ContentParsed<Op>, ContentUnparsable, StreamMissing, StreamUndecoded>;

// ---- byte-level helpers (no object model needed) ----

// is_type3_width_op_at returns true when the two bytes at |position| are "d0"
// or "d1" standing alone as a token. The caller guarantees position + 2 <=
// bytes.size(); |length| is the length of the data considered.
bool is_type3_width_op_at(std::string_view bytes, size_t length, size_t position);

// combine_decode_status combines the status so far with one stream's status.
DecodeStatus combine_decode_status(DecodeStatus so_far, DecodeStatus stream);

// trim_trailing_whitespace returns |bytes| without its trailing whitespace
// (space, tab, carriage return, line feed, NUL, form feed).
std::string_view trim_trailing_whitespace(std::string_view bytes);

// width_op_repair_positions returns the positions of the last four
// standalone "d0"/"d1" tokens of |trimmed|, the last one first.
std::vector<size_t> width_op_repair_positions(std::string_view trimmed);

// stopped_parsing_error returns the display text of content that the
// lenient reader read up to |operations| operations.
std::string stopped_parsing_error(size_t operations);

// ---- shapes ----

using PathPoint = std::pair<double, double>;
struct PathPoints {
  std::vector<PathPoint> points;  // user space
};
struct PathRectangle {
  double x = 0, y = 0, width = 0, height = 0;  // the operands of "re"
};
struct PathCurveList {
  std::vector<PathPoint> points;  // already in device space
};
using PathShape = std::variant<PathPoints, PathRectangle, PathCurveList>;

// transform_to_points returns the page-space points of |shape| under |m|.
std::vector<PathPoint> transform_to_points(const PathShape& shape, const Matrix& m);

// ---- operands ----

// operand_f32 returns operand |i| as the model's 32-bit float widened (an
// integer first converted to a 32-bit float); 0 when absent or not a number.
// Obj needs as_real() -> optional<float> and as_integer() -> optional<int64_t>.
template <class Obj>
double operand_f32(std::span<const Obj> operands, size_t i) {
  if (i >= operands.size()) return 0.0;
  const Obj& o = operands[i];
  if (auto r = o.as_real()) return static_cast<double>(*r);
  if (auto n = o.as_integer()) return static_cast<double>(static_cast<float>(*n));
  return 0.0;
}

// NumberOperands collects every operand of an operation as a number, one
// step at a time (next_number_operand): a non-number operand ends the
// collection and marks it failed, so a consumer never gets a shortened list.
template <class Obj>
class NumberOperands {
 public:
  explicit NumberOperands(std::span<const Obj> operands) : operands_(operands) {}
  // next_number_operand returns the next value, or none at the end or once failed.
  std::optional<double> next_number_operand() {
    if (failed_ || at_ >= operands_.size()) return std::nullopt;
    const Obj& o = operands_[at_];
    if (!o.as_real() && !o.as_integer()) {
      failed_ = true;
      return std::nullopt;
    }
    return operand_f32(operands_, at_++);
  }
  bool failed() const { return failed_; }

 private:
  std::span<const Obj> operands_;
  size_t at_ = 0;
  bool failed_ = false;
};

// ---- parsing with recovery ----

// parse_content returns the operations of |bytes|: a strict decode, then the
// whitespace repair, then the Type 3 width-operator repair, and otherwise the
// error (the lenient reader's count in the sentence, or its own error).
// Never a partial list.
// A decoder may say that a failure is a bound it reached
// (D::is_bound(error)): no repair can help then, and the failure is the
// answer, without reading the content again.
template <ContentDecoder D>
Result<std::vector<typename D::Operation>> parse_content(const D& decoder, std::string_view bytes) {
  using Ops = std::vector<typename D::Operation>;
  Result<Ops> first = decoder.strict(bytes);
  if (first.ok()) return first;
  if constexpr (requires { D::is_bound(first.error()); }) {
    if (D::is_bound(first.error())) return fail(first.error());
  }

  const std::string_view trimmed = trim_trailing_whitespace(bytes);
  std::string repaired(trimmed);
  repaired += '\n';
  if (repaired != bytes) {
    if (Result<Ops> ops = decoder.strict(repaired); ops.ok()) return ops;
  }

  for (size_t position : width_op_repair_positions(trimmed)) {
    std::string attempt;
    attempt.reserve(trimmed.size());
    attempt.append(trimmed.substr(0, position + 1));
    attempt.append(trimmed.substr(position + 2));
    attempt += '\n';
    Result<Ops> ops = decoder.strict(attempt);
    if (ops.ok() && !ops->empty() && std::string_view(D::operator_text(ops->back())) == "d") return ops;
  }

  Result<Ops> lenient = decoder.lenient(bytes);
  if (!lenient.ok()) return fail(lenient.error());
  return fail(stopped_parsing_error(lenient->size()));
}

// content_parses_cleanly returns true when |status| is Complete and
// parse_content gives operations; it does not parse otherwise.
template <ContentDecoder D>
bool content_parses_cleanly(const D& decoder, std::string_view bytes, DecodeStatus status) {
  if (status != DecodeStatus::Complete) return false;
  return parse_content(decoder, bytes).ok();
}

// concat_page_content joins the decoded content streams |ids| (in /Contents
// order), each fully read one followed by a line feed, within 4,096 streams
// and a 32 MiB budget; the status says whether all of it was read.
template <ContentStreams S>
DecodedStream concat_page_content(const S& streams, std::span<const typename S::Id> ids) {
  DecodedStream out;
  size_t budget = kPageContentBudget;
  size_t taken = 0;
  for (const auto& id : ids) {
    if (taken == kMaxPageContentStreams) {
      out.status = DecodeStatus::Encoded;
      break;
    }
    ++taken;
    const ContentEntry entry = streams.entry(id);
    if (entry == ContentEntry::NullObject) continue;
    if (entry == ContentEntry::NotStream) {
      out.status = combine_decode_status(out.status, DecodeStatus::Encoded);
      continue;
    }
    DecodedStream one = streams.decode(id, budget);
    const size_t length = one.data.size();
    // Most pages have one stream, and a capped one is 32 MiB: take it over
    // rather than copy it.
    if (out.data.empty()) {
      out.data = std::move(one.data);
    } else {
      out.data.append(one.data);
    }
    out.status = combine_decode_status(out.status, one.status);
    if (length >= budget) {
      if (out.status != DecodeStatus::Encoded) out.status = DecodeStatus::Incomplete;
      break;
    }
    out.data += '\n';
    budget -= length + 1;
  }
  return out;
}

// joined_content_ops returns the operations of page content already joined
// by concat_page_content, or why it could not be read; a reader that also
// wants what was decoded of content it could not read in full keeps
// |joined| instead of decoding the page again.
template <ContentDecoder D>
ContentRead<typename D::Operation> joined_content_ops(const D& decoder, const DecodedStream& joined) {
  if (joined.status != DecodeStatus::Complete) return ContentUndecoded{joined.status};
  auto ops = parse_content(decoder, joined.data);
  if (!ops.ok()) return ContentUnparsable{ops.error()};
  return ContentParsed<typename D::Operation>{std::move(ops).value()};
}

// page_content_ops returns the operations of a page's content streams, or
// why they could not be read.
template <ContentDecoder D, ContentStreams S>
ContentRead<typename D::Operation> page_content_ops(const D& decoder, const S& streams,
                                                    std::span<const typename S::Id> ids) {
  return joined_content_ops(decoder, concat_page_content(streams, ids));
}

// stream_content_ops returns the operations of one content-bearing stream.
template <ContentDecoder D, ContentStreams S>
StreamContentRead<typename D::Operation> stream_content_ops(const D& decoder, const S& streams,
                                                            const typename S::Id& id) {
  if (streams.entry(id) != ContentEntry::Stream) return StreamMissing{};
  DecodedStream decoded = streams.decode(id, kStreamContentCap);
  switch (decoded.status) {
    case DecodeStatus::Complete: {
      auto ops = parse_content(decoder, decoded.data);
      if (!ops.ok()) return ContentUnparsable{ops.error()};
      return ContentParsed<typename D::Operation>{std::move(ops).value()};
    }
    case DecodeStatus::Encoded:
      return StreamUndecoded{DecodeStatus::Encoded, std::nullopt};
    case DecodeStatus::Incomplete:
    case DecodeStatus::External:
      break;
  }
  std::optional<std::string> partial;
  if (decoded.data.size() <= kMaxPartialStreamBytes) partial = std::move(decoded.data);
  return StreamUndecoded{decoded.status, std::move(partial)};
}

// ---- content-bearing streams outside page content ----
//
// The walks read the document through the object model's interface:
//   doc.objects()      the object table, iterated as (id, object) pairs and
//                      searched with find(id)
//   doc.trailer()      the trailer dictionary
//   doc.resolve(obj)   the object a reference leads to (at most 128 further
//                      hops), as a result with ok() and value() (a pointer)
// and objects through as_reference(), as_dict(), as_array(), as_stream(),
// dict_of(), is_name(), as_integer(); dictionaries through get(key) and
// entries() (each with .key and .value). They descend with an explicit stack,
// so hostile nesting cannot exhaust the call stack, and never follow a
// reference while descending, so shared or cyclic structures cannot loop.

namespace content_walk_detail {

using generic::resolved;
using generic::resolved_entry;

// walk_inline visits |root| and every array, dictionary and stream
// dictionary written inside it, in discovery order, calling
// visit(dictionary) for each dictionary (a stream's included).
template <class Obj, class Visit>
void walk_inline(const Obj& root, Visit&& visit) {
  std::vector<const Obj*> stack{&root};
  while (!stack.empty()) {
    const Obj* obj = stack.back();
    stack.pop_back();
    if (const auto* array = obj->as_array()) {
      for (auto it = array->rbegin(); it != array->rend(); ++it) stack.push_back(&*it);
    } else if (const auto* dict = obj->dict_of()) {
      visit(*dict);
      const auto& entries = dict->entries();
      for (auto it = entries.rbegin(); it != entries.rend(); ++it) stack.push_back(&it->value);
    }
  }
}

}  // namespace content_walk_detail

// appearance_stream_ids returns the ids reached from every /AP entry of the
// document's objects, in discovery order, duplicates kept.
template <class Doc>
auto appearance_stream_ids(const Doc& doc) {
  using namespace content_walk_detail;
  using Id = std::remove_cvref_t<decltype(doc.objects().begin()->first)>;
  std::vector<Id> ids;
  auto collect_refs = [&](const auto& dict) {
    for (const auto& entry : dict.entries()) {
      if (auto ref = entry.value.as_reference()) ids.push_back(*ref);
    }
  };
  auto visit = [&](const auto& dict) {
    const auto* ap = resolved_entry(doc, dict, "AP");
    const auto* ap_dict = ap != nullptr ? ap->as_dict() : nullptr;
    if (ap_dict == nullptr) return;
    for (const auto& entry : ap_dict->entries()) {
      if (auto ref = entry.value.as_reference()) {
        const auto* target = resolved(doc, entry.value);
        const auto* state = target != nullptr ? target->as_dict() : nullptr;
        if (state != nullptr) {
          collect_refs(*state);
        } else {
          ids.push_back(*ref);
        }
      } else if (const auto* inline_dict = entry.value.as_dict()) {
        collect_refs(*inline_dict);
      }
    }
  };
  for (const auto& [id, obj] : doc.objects()) walk_inline(obj, visit);
  return ids;
}

// embedded_content_stream_ids returns the sorted, de-duplicated ids of the
// document's content streams outside page content: Form XObjects, tiling
// patterns, Type 3 glyph procedures, every stream an /AP entry reaches and
// every stream of an /XObject resource dictionary that is not an image. A
// viewer draws an appearance, and a form a Do invokes, whatever its
// /Subtype says, so the stream's own label cannot be what decides.
template <class Doc>
auto embedded_content_stream_ids(const Doc& doc) {
  using namespace content_walk_detail;
  using Id = std::remove_cvref_t<decltype(doc.objects().begin()->first)>;
  std::vector<Id> ids;
  for (const auto& [id, obj] : doc.objects()) {
    const auto* stream = obj.as_stream();
    if (stream == nullptr) continue;
    const auto* subtype = resolved_entry(doc, stream->dict, "Subtype");
    const auto* pattern = resolved_entry(doc, stream->dict, "PatternType");
    if ((subtype != nullptr && subtype->is_name("Form")) ||
        (pattern != nullptr && pattern->as_integer() == std::optional<int64_t>(1))) {
      ids.push_back(id);
    }
  }
  auto collect_char_procs = [&](const auto& dict) {
    const auto* subtype = resolved_entry(doc, dict, "Subtype");
    if (subtype == nullptr || !subtype->is_name("Type3")) return;
    const auto* procs = resolved_entry(doc, dict, "CharProcs");
    const auto* procs_dict = procs != nullptr ? procs->as_dict() : nullptr;
    if (procs_dict == nullptr) return;
    for (const auto& entry : procs_dict->entries()) {
      if (auto ref = entry.value.as_reference()) ids.push_back(*ref);
    }
  };
  auto collect_xobjects = [&](const auto& dict) {
    const auto* xobjects = resolved_entry(doc, dict, "XObject");
    const auto* xobjects_dict = xobjects != nullptr ? xobjects->as_dict() : nullptr;
    if (xobjects_dict == nullptr) return;
    for (const auto& entry : xobjects_dict->entries()) {
      auto ref = entry.value.as_reference();
      if (!ref) continue;
      const auto* target = resolved(doc, entry.value);
      const auto* stream = target != nullptr ? target->as_stream() : nullptr;
      if (stream == nullptr) continue;
      const auto* subtype = resolved_entry(doc, stream->dict, "Subtype");
      if (subtype == nullptr || !subtype->is_name("Image")) ids.push_back(*ref);
    }
  };
  auto visit = [&](const auto& dict) {
    collect_char_procs(dict);
    collect_xobjects(dict);
  };
  for (const auto& [id, obj] : doc.objects()) walk_inline(obj, visit);
  visit(doc.trailer());
  for (const auto& entry : doc.trailer().entries()) walk_inline(entry.value, visit);
  // An appearance that leads to no stream draws nothing.
  for (const auto& id : appearance_stream_ids(doc)) {
    const auto found = doc.objects().find(id);
    if (found != doc.objects().end() && found->second.as_stream() != nullptr) ids.push_back(id);
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

// extend_ids appends the ids of |more| to |list|.
template <class Id>
void extend_ids(std::vector<Id>& list, std::span<const Id> more) {
  list.insert(list.end(), more.begin(), more.end());
}

}  // namespace veskar
