#include "veskar/content/model.hpp"

#include "veskar/pdf/inflate.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <type_traits>

#include "veskar/base/deadline.hpp"
#include "veskar/base/work_meter.hpp"
#include "veskar/pdf/page_list.hpp"

namespace veskar {

namespace {

// model_decoder_result gives a decoder's failure as display text.
Result<std::vector<ContentOp>> model_decoder_result(Result<std::vector<ContentOp>, PdfError> ops) {
  if (!ops.ok()) return fail(ops.error().text());
  return std::move(ops).value();
}

}  // namespace

Result<std::vector<ContentOp>> ModelContentDecoder::strict(std::string_view bytes) const {
  return model_decoder_result(decode_content(bytes));
}

Result<std::vector<ContentOp>> ModelContentDecoder::lenient(std::string_view bytes) const {
  return model_decoder_result(decode_content_lenient(bytes));
}

Result<std::vector<ContentOp>> MarkedContentDecoder::strict(std::string_view bytes) const {
  return model_decoder_result(decode_marked_content(bytes));
}

Result<std::vector<ContentOp>> MarkedContentDecoder::lenient(std::string_view bytes) const {
  return model_decoder_result(decode_marked_content_lenient(bytes));
}

Result<std::vector<ContentOp>> parse_content(std::string_view bytes) {
  return parse_content(ModelContentDecoder{}, bytes);
}

ContentEntry ModelContentStreams::entry(ObjectId id) const {
  const Object* raw = document->find(id);
  if (raw != nullptr && raw->is_null()) return ContentEntry::NullObject;
  auto got = document->get(id);
  return got.ok() && (*got)->as_stream() != nullptr ? ContentEntry::Stream : ContentEntry::NotStream;
}

DecodedStream ModelContentStreams::decode(ObjectId id, size_t cap) const {
  auto got = document->get(id);
  const Stream* stream = got.ok() ? (*got)->as_stream() : nullptr;
  if (stream == nullptr) return DecodedStream{std::string(), DecodeStatus::Encoded};
  return budget != nullptr ? budget->decode(*document, *stream, cap) : decode_stream(*document, *stream, cap);
}

namespace {

// The memo key's kind: what was read, and through which decoder.
enum : uint8_t { kReadPage = 1, kReadPageMarked = 2, kReadStream = 3, kReadStreamMarked = 4 };

// reading_bytes estimates the heap a list of operations holds.
size_t reading_bytes(const std::vector<ContentOp>& ops) {
  size_t bytes = ops.capacity() * sizeof(ContentOp);
  for (const ContentOp& op : ops) {
    bytes += op.operands.capacity() * sizeof(Object) + op.op.capacity();
    for (const Object& operand : op.operands) {
      if (const PdfString* text = operand.as_string()) bytes += text->bytes.capacity();
    }
  }
  return bytes;
}

template <class Read>
const std::vector<ContentOp>* parsed_operations(const Read& read) {
  const auto* parsed = std::get_if<ContentParsed<ContentOp>>(&read);
  return parsed != nullptr ? &parsed->operations : nullptr;
}

template <class Read>
size_t read_bytes(const Read& read) {
  if (const auto* ops = parsed_operations(read)) return reading_bytes(*ops);
  if (const auto* unparsable = std::get_if<ContentUnparsable>(&read)) return unparsable->error.capacity() + 64;
  if constexpr (std::is_same_v<Read, StreamContentRead<ContentOp>>) {
    if (const auto* undecoded = std::get_if<StreamUndecoded>(&read); undecoded != nullptr && undecoded->partial)
      return undecoded->partial->capacity() + 64;
  }
  return 64;
}

// shared_reading returns the document's reading of |key|, made by |make|
// when none is kept. A reading made while a decode budget ran out, or
// once the work deadline passed or the work meter was spent, says what this reader could do then, not
// what the content holds: it is not kept.
template <class Read, class Make>
std::shared_ptr<const Read> shared_reading(const Document& document, ContentReadKey key, DecodeBudget* budget,
                                           Make&& make) {
  ContentReadMemo& memo = document.content_readings();
  // Content drawn once is read for this reader alone.
  if (!memo.shared(key.ids)) return std::make_shared<const Read>(make());
  if (auto kept = std::static_pointer_cast<const Read>(document.memoised_content(key))) return kept;
  Document::ReadTrace trace(document);
  auto made = std::make_shared<const Read>(make());
  std::vector<ObjectId> reads = trace.take();
  if ((budget == nullptr || budget->remaining() > 0) && !work_stopped()) {
    memo.keep(key, made, std::move(reads), read_bytes(*made));
  }
  return made;
}

template <class Read>
uint64_t operations_of(const Read& read) {
  const std::vector<ContentOp>* ops = parsed_operations(read);
  return ops != nullptr ? ops->size() : 0;
}

// resolved_dict returns the dictionary |entry| is or leads to; nullptr for
// none.
const Dictionary* resolved_dict(const Document& doc, const Object* entry) {
  if (entry == nullptr) return nullptr;
  auto resolved = doc.resolve(*entry);
  return resolved.ok() ? (*resolved)->as_dict() : nullptr;
}

// add_listed_forms appends the Form XObjects the resource dictionary
// |resources| names under /XObject.
void add_listed_forms(const Document& doc, const Dictionary* resources, std::vector<ObjectId>& out) {
  const Dictionary* names = resources != nullptr ? resolved_dict(doc, resources->get("XObject")) : nullptr;
  if (names == nullptr) return;
  for (const DictEntry& named : names->entries()) {
    const auto ref = named.value.as_reference();
    if (!ref) continue;
    auto target = doc.get(*ref);
    const Stream* stream = target.ok() ? (*target)->as_stream() : nullptr;
    if (stream == nullptr) continue;
    const Object* subtype = stream->dict.get("Subtype");
    auto resolved = subtype != nullptr ? doc.resolve(*subtype) : Result<const Object*, PdfError>(nullptr);
    if (resolved.ok() && *resolved != nullptr && (*resolved)->is_name("Form")) out.push_back(*ref);
  }
}

// own_resources returns the /Resources of the form |form|.
const Dictionary* own_resources(const Document& doc, ObjectId form) {
  auto target = doc.get(form);
  const Stream* stream = target.ok() ? (*target)->as_stream() : nullptr;
  return stream != nullptr ? resolved_dict(doc, stream->dict.get("Resources")) : nullptr;
}

// kSharedContentWalkSteps: the forms the measure may visit over all pages;
// a resource tree that needs more is itself content drawn over and over.
constexpr uint64_t kSharedContentWalkSteps = 4'194'304;

}  // namespace

SharedContentDraws measure_shared_content(const Document& doc) {
  SharedContentDraws out;
  const PageList pages = page_list(doc);
  // Content lists and forms by the pages that draw them; a page counts a
  // form once however often it names it, a form reached through others
  // included.
  std::map<std::vector<ObjectId>, uint64_t> lists;
  std::map<ObjectId, uint64_t> forms;
  uint64_t steps = 0;
  for (ObjectId page : pages.pages) {
    if (auto ids = doc.page_contents(page); ids.ok() && !ids->empty()) ++lists[std::move(ids).value()];
    std::vector<ObjectId> reached;
    if (auto resources = doc.page_resources(page); resources.ok()) {
      for (const ResourceDict& r : *resources) add_listed_forms(doc, r.dict, reached);
    }
    std::set<ObjectId> seen;
    while (!reached.empty()) {
      const ObjectId form = reached.back();
      reached.pop_back();
      if (!seen.insert(form).second) continue;
      if (++steps > kSharedContentWalkSteps) {
        out.over = true;
        return out;
      }
      ++forms[form];
      add_listed_forms(doc, own_resources(doc, form), reached);
    }
  }
  const auto draw = [&](uint64_t operations, uint64_t drawings) {
    out.operations += std::min(operations * drawings, kSharedContentDrawBound + 1);
    if (out.operations > kSharedContentDrawBound) out.over = true;
  };
  // Every page that draws shared content reads it again, from the kept
  // reading, which no tokenizer charges: the work of those drawings (the
  // operations and values of one reading, once for each further drawing) is
  // charged to the job's meter here, before any of it is done. A redaction
  // thus learns that its output could never be checked before it rewrites a
  // page.
  const auto read_shared = [&](uint64_t drawings, auto&& read) {
    WorkMeter reading(UINT64_MAX);
    const uint64_t operations = operations_of(*read());
    const uint64_t units = reading.used();
    if (units > 0 && drawings > 1 && UINT64_MAX / units >= drawings - 1) {
      charge_work(WorkKind::Values, units * (drawings - 1));
    } else if (units > 0 && drawings > 1) {
      charge_work(WorkKind::Values, UINT64_MAX);
    }
    draw(operations, drawings);
  };
  ContentReadMemo& memo = doc.content_readings();
  // Plain members, not structured bindings: the lambdas below capture them,
  // which the sanitizer build's compiler does not allow of a binding.
  for (const auto& listed : lists) {
    const auto& ids = listed.first;
    const auto drawings = listed.second;
    if (drawings < 2) continue;
    memo.mark_shared(ids);
    read_shared(drawings, [&] { return shared_page_marked_content_ops(doc, ids); });
    if (out.over || work_meter_spent()) return out;
  }
  for (const auto& drawn : forms) {
    const auto& form = drawn.first;
    const auto drawings = drawn.second;
    if (drawings < 2) continue;
    memo.mark_shared({form});
    read_shared(drawings, [&] { return shared_stream_marked_content_ops(doc, form); });
    if (out.over || work_meter_spent()) return out;
  }
  return out;
}

std::string shared_content_refusal() {
  return "the same content is drawn on many pages, more than " + std::to_string(kSharedContentDrawBound) +
         " content operations in all, more than Veskar reads in one file";
}

SharedContentRead shared_page_content_ops(const Document& document, std::span<const ObjectId> ids,
                                          DecodeBudget* budget) {
  return shared_reading<ContentRead<ContentOp>>(document, {kReadPage, {ids.begin(), ids.end()}}, budget, [&] {
    return page_content_ops(ModelContentDecoder{}, ModelContentStreams{&document, budget}, ids);
  });
}

SharedContentRead shared_page_marked_content_ops(const Document& document, std::span<const ObjectId> ids,
                                                 DecodeBudget* budget) {
  return shared_reading<ContentRead<ContentOp>>(document, {kReadPageMarked, {ids.begin(), ids.end()}}, budget, [&] {
    return page_content_ops(MarkedContentDecoder{}, ModelContentStreams{&document, budget}, ids);
  });
}

SharedStreamContentRead shared_stream_content_ops(const Document& document, ObjectId id, DecodeBudget* budget) {
  return shared_reading<StreamContentRead<ContentOp>>(document, {kReadStream, {id}}, budget, [&] {
    return stream_content_ops(ModelContentDecoder{}, ModelContentStreams{&document, budget}, id);
  });
}

SharedStreamContentRead shared_stream_marked_content_ops(const Document& document, ObjectId id, DecodeBudget* budget) {
  return shared_reading<StreamContentRead<ContentOp>>(document, {kReadStreamMarked, {id}}, budget, [&] {
    return stream_content_ops(MarkedContentDecoder{}, ModelContentStreams{&document, budget}, id);
  });
}

ContentRead<ContentOp> page_content_ops(const Document& document, std::span<const ObjectId> ids, DecodeBudget* budget) {
  return *shared_page_content_ops(document, ids, budget);
}

StreamContentRead<ContentOp> stream_content_ops(const Document& document, ObjectId id, DecodeBudget* budget) {
  return *shared_stream_content_ops(document, id, budget);
}

ContentRead<ContentOp> page_marked_content_ops(const Document& document, std::span<const ObjectId> ids,
                                               DecodeBudget* budget) {
  return *shared_page_marked_content_ops(document, ids, budget);
}

StreamContentRead<ContentOp> stream_marked_content_ops(const Document& document, ObjectId id, DecodeBudget* budget) {
  return *shared_stream_marked_content_ops(document, id, budget);
}

}  // namespace veskar
