/*
 * Holds a PDF's indirect objects in memory, keyed by ObjectId, and loads them from bytes. Lookups
 * go through find, which reports ids to the read traces alive on the thread; calls that change an
 * object first tell the three memos to forget its id and report it to the write traces, so a
 * memoised reading does not outlast what it was built from. DocumentLoader follows the
 * cross-reference chain from newest to oldest section, then reads the listed objects, pulling in
 * stream lengths and object streams on demand. Unreadable objects are recorded and skipped, but a
 * spent memory budget fails the load.
 */
#include "veskar/pdf/document.hpp"

#include "veskar/pdf/write_trace.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "pdf/lexer.hpp"
#include "veskar/pdf/flate.hpp"

namespace veskar {

using pdf_detail::at_offset;
using pdf_detail::is_white;
using pdf_detail::Lexer;
using pdf_detail::ParseMode;
using pdf_detail::Token;
using pdf_detail::TokKind;

static std::string id_text(ObjectId id) { return object_id_text(id); }

// A table row's generation has five digits.
static constexpr int64_t kFreeRowGenerationMax = 99'999;

// Keeps a reading only when its list of ids was passed to mark_shared beforehand; otherwise it is
// dropped silently. The size charged includes the ids held in the key as well as the caller's byte
// count.
void ContentReadMemo::keep(const ContentReadKey& key, std::shared_ptr<const void> reading, std::vector<ObjectId> reads,
                           size_t bytes) {
  if (!shared(key.ids)) return;
  readings_.keep(key, std::move(reading), std::move(reads), bytes + key.ids.size() * sizeof(ObjectId));
}

// Must run before keep for the same list of ids, because keep looks the list up at that moment and
// does not remember a reading it turned down.
void ContentReadMemo::mark_shared(std::vector<ObjectId> ids) {
  std::lock_guard lock(mutex_);
  shared_.insert(std::move(ids));
}

bool ContentReadMemo::shared(const std::vector<ObjectId>& ids) const {
  std::lock_guard lock(mutex_);
  return shared_.count(ids) != 0;
}

// The mutex here guards shared_ only, so readings_ is cleared before it is taken. After a reset,
// lists have to be marked as shared again before keep accepts them.
void ContentReadMemo::reset() noexcept {
  readings_.clear();
  std::lock_guard lock(mutex_);
  shared_.clear();
}

namespace {

// The traces alive on this thread, innermost first.
thread_local Document::ReadTrace* active_trace = nullptr;

// The write trace alive on this thread, if any.
thread_local DocumentWriteTrace* active_write_trace = nullptr;

}  // namespace

// Traces form a stack through outer_, with active_trace at its top. They must be destroyed on the
// thread that made them and in reverse order, since the destructor simply puts outer_ back.
Document::ReadTrace::ReadTrace(const Document& doc) : doc_(&doc), outer_(active_trace) { active_trace = this; }

Document::ReadTrace::~ReadTrace() { active_trace = outer_; }

// Returns the ids sorted and without repeats, and leaves the trace empty but still alive, so a
// second call reports only reads made since the first. Reads of 7 0, 3 0 and 7 0 come back as 3 0
// and 7 0.
std::vector<ObjectId> Document::ReadTrace::take() {
  std::vector<ObjectId> ids = std::move(ids_);
  ids_.clear();
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

// Walks the whole stack rather than stopping at the innermost trace, so an outer reading also
// learns what a nested one depended on. Traces of other documents on the same thread are passed
// over. Repeats are kept here and removed in take.
void Document::note_read(ObjectId id) const {
  for (ReadTrace* trace = active_trace; trace != nullptr; trace = trace->outer_) {
    if (trace->doc_ == this) trace->ids_.push_back(id);
  }
}

// Takes copies of the version and trailer at the start, for changed_any to compare with the
// current ones.
DocumentWriteTrace::DocumentWriteTrace(const Document& doc)
    : doc_(&doc), outer_(active_write_trace), version_(doc.version()), trailer_(doc.trailer()) {
  active_write_trace = this;
}

DocumentWriteTrace::~DocumentWriteTrace() { active_write_trace = outer_; }

// A changed version or trailer counts as a change for whatever ids are asked about, even an empty
// list.
bool DocumentWriteTrace::changed_any(std::span<const ObjectId> ids) const {
  // The version and the trailer are changed through references the document
  // hands out, so they are compared rather than traced.
  if (doc_->version() != version_ || !(doc_->trailer() == trailer_)) return true;
  if (ids_.empty()) return false;
  return std::any_of(ids.begin(), ids.end(), [&](ObjectId id) { return ids_.count(id) != 0; });
}

// Called before the write takes place and also for ids that turn out not to exist, so a recorded
// id means that a change was possible, not that one happened.
void note_document_write(const Document& doc, ObjectId id) {
  for (DocumentWriteTrace* trace = active_write_trace; trace != nullptr; trace = trace->outer_) {
    if (trace->doc_ == &doc) trace->ids_.insert(id);
  }
}

// A memo hit skips the find calls that built the record, so the ids it was built from are reported
// again here. Without that, an outer trace would miss them and its own result would survive a
// change to one of those objects. With no trace alive the list is not needed and is not asked for.
std::shared_ptr<const FontInfo> Document::memoised_font(ObjectId id) const {
  if (active_trace == nullptr) return fonts_.find(id, nullptr);
  std::vector<ObjectId> reads;
  auto record = fonts_.find(id, &reads);
  for (ObjectId read : reads) note_read(read);
  return record;
}

std::shared_ptr<const void> Document::memoised_table(ObjectId id) const {
  std::vector<ObjectId> reads;
  auto table = tables_.find(id, &reads);
  if (active_trace != nullptr) {
    for (ObjectId read : reads) note_read(read);
  }
  return table;
}

// Replays the reading's dependencies into the live traces on a hit, just as for fonts and tables.
std::shared_ptr<const void> Document::memoised_content(const ContentReadKey& key) const {
  std::vector<ObjectId> reads;
  auto reading = contents_.find(key, &reads);
  if (active_trace != nullptr) {
    for (ObjectId read : reads) note_read(read);
  }
  return reading;
}

Document::Document() = default;

// Returns the object as stored, without following references. The id is noted before the lookup,
// so an absent object counts as a dependency too, and adding it later can invalidate what relied
// on its absence.
const Object* Document::find(ObjectId id) const {
  if (active_trace != nullptr) note_read(id);
  auto it = objects_.find(id);
  return it == objects_.end() ? nullptr : &it->second;
}

// The memos are cleared when the pointer is handed out, not when it is written through. Finish the
// change before anything is read through the memos again, or they may be filled from the old
// value. Does not follow references; get_mut does.
Object* Document::find_mut(ObjectId id) {
  fonts_.forget(id);
  contents_.forget(id);
  tables_.forget(id);
  note_document_write(*this, id);
  auto it = objects_.find(id);
  return it == objects_.end() ? nullptr : &it->second;
}

// Follows a chain of references to the first object that is not one. Each link goes through find,
// so traces see the whole chain and not just its end. A null object at the end is returned as a
// value, not as an error.
Result<const Object*, PdfError> Document::get(ObjectId id) const {
  const Object* o = find(id);
  if (o == nullptr) return fail(PdfError::missing("object " + id_text(id) + " not found"));
  uint32_t hops = 0;
  while (auto r = o->as_reference()) {
    // Exactly kMaxReferenceHops references may be followed; one more fails. This is also what ends
    // a chain that loops, as no list of visited ids is kept.
    if (hops == kMaxReferenceHops) {
      return fail(PdfError::limit("more than " + std::to_string(kMaxReferenceHops) +
                                  " references chained from object " + id_text(id)));
    }
    ++hops;
    o = find(*r);
    if (o == nullptr) {
      return fail(PdfError::missing("object " + id_text(*r) + " (reached from " + id_text(id) + ") not found"));
    }
  }
  return o;
}

// Resolves first, so on failure no memo is cleared and no write is recorded.
Result<Object*, PdfError> Document::get_mut(ObjectId id) {
  auto r = get(id);
  if (!r) return fail(r.take_error());
  // Every object of the chain is forgotten, the last (the one handed out)
  // among them.
  fonts_.forget(id);
  contents_.forget(id);
  tables_.forget(id);
  note_document_write(*this, id);
  // Walks the same chain again. For 5 0 -> 6 0 -> 7 0 with a dictionary at 7 0, id 5 0 was handled
  // above, and the loop handles 6 0 and 7 0, then stops because it has reached the object being
  // returned.
  for (const Object* at = find(id); at != nullptr && at != r.value();) {
    const auto next = at->as_reference();
    if (!next) break;
    fonts_.forget(*next);
    contents_.forget(*next);
    tables_.forget(*next);
    note_document_write(*this, *next);
    at = find(*next);
  }
  // Casting const away is sound because the object lives in this document's own objects_ and this
  // method is not const.
  return const_cast<Object*>(r.value());
}

// For a direct object the result is the address of the argument itself, so it is valid only as
// long as the caller's object is. Do not pass a temporary.
Result<const Object*, PdfError> Document::resolve(const Object& obj) const {
  if (auto r = obj.as_reference()) return get(*r);
  return &obj;
}

// The error names the id asked for but the kind of the object at the end of its reference chain,
// and the two may belong to different objects.
Result<const Dictionary*, PdfError> Document::get_dict(ObjectId id) const {
  auto r = get(id);
  if (!r) return fail(r.take_error());
  const Dictionary* d = r.value()->as_dict();
  if (d == nullptr) {
    return fail(PdfError::type("object " + id_text(id) + " is a " + object_kind_name(r.value()->kind()) +
                               ", not a dictionary"));
  }
  return d;
}

// Relies on objects_ being ordered by object number, so that its last key carries the highest. An
// empty document gives 0, which makes 1 the first number add hands out.
uint32_t Document::max_object_number() const { return objects_.empty() ? 0 : objects_.rbegin()->first.number; }

// Takes the number after the highest one in use, with generation 0, and leaves gaps alone: with
// objects 1, 2 and 9 the new id is 10 0. Numbers up to and including kMaxXrefEntries can be given
// out.
Result<ObjectId, PdfError> Document::add(Object obj) {
  if (max_object_number() >= kMaxXrefEntries) {
    return fail(PdfError::limit("no object number left below " + std::to_string(kMaxXrefEntries + 1)));
  }
  ObjectId id{max_object_number() + 1, 0};
  // The id is new but may still be known to the memos: a reading may have looked for it and found
  // nothing, or an object with this number may have been removed earlier.
  fonts_.forget(id);
  contents_.forget(id);
  tables_.forget(id);
  note_document_write(*this, id);
  objects_.emplace(id, std::move(obj));
  return id;
}

// Creates the object or overwrites it. The loader puts cross-reference streams and expanded object
// streams in dropped_on_save_; the id is taken out so that the object stored now is not treated as
// one of them.
void Document::set(ObjectId id, Object obj) {
  fonts_.forget(id);
  contents_.forget(id);
  tables_.forget(id);
  note_document_write(*this, id);
  dropped_on_save_.erase(id);
  objects_[id] = std::move(obj);
}

// Unlike set, this refuses an id that is not present, and checks that before touching memos or
// traces. The object is assigned in place, so its address stays the same while its contents
// change.
PdfStatus Document::replace(ObjectId id, Object obj) {
  auto it = objects_.find(id);
  if (it == objects_.end()) return fail(PdfError::missing("object " + id_text(id) + " not found"));
  fonts_.forget(id);
  contents_.forget(id);
  tables_.forget(id);
  note_document_write(*this, id);
  dropped_on_save_.erase(id);
  it->second = std::move(obj);
  return {};
}

// Returns false when there was nothing to remove; the memos and write traces are told either way.
bool Document::remove(ObjectId id) {
  fonts_.forget(id);
  contents_.forget(id);
  tables_.forget(id);
  note_document_write(*this, id);
  dropped_on_save_.erase(id);
  return objects_.erase(id) != 0;
}

// /Root may be a reference or a direct dictionary, since resolve passes direct objects through.
Result<const Dictionary*, PdfError> Document::catalog() const {
  const Object* root = trailer_.get("Root");
  if (root == nullptr) return fail(PdfError::missing("trailer has no /Root"));
  auto r = resolve(*root);
  if (!r) return fail(r.take_error());
  const Dictionary* d = r.value()->as_dict();
  if (d == nullptr) return fail(PdfError::type("/Root is not a dictionary"));
  return d;
}

// Lists pages in reading order by a depth-first walk with its own stack, so a deep tree cannot
// exhaust the call stack. For a root with kids A and B, where A is a node holding P1 and P2 and B
// is a page, the result is P1, P2, B. One bad node fails the whole call.
Result<std::vector<ObjectId>, PdfError> Document::page_ids() const {
  auto cat = catalog();
  if (!cat) return fail(cat.take_error());
  const Object* pages = cat.value()->get("Pages");
  if (pages == nullptr) return fail(PdfError::missing("catalog has no /Pages"));
  auto root_ref = pages->as_reference();
  if (!root_ref) return fail(PdfError::type("catalog /Pages is not a reference"));

  std::vector<ObjectId> out;
  // Rejects any node met twice, which covers both loops and a page listed under two parents.
  std::unordered_set<uint64_t> seen;
  struct Frame {
    const Array* kids;
    size_t next;
  };
  std::vector<Frame> stack;
  size_t nodes = 0;
  // Packs an id into one integer with the generation in the low 16 bits: 5 1 becomes 5 * 65536 + 1
  // = 327681. Different ids therefore give different keys.
  auto key = [](ObjectId id) { return (uint64_t{id.number} << 16) | id.generation; };

  // visit handles one node; pushes a frame for an intermediate node.
  auto visit = [&](ObjectId id) -> PdfStatus {
    // Counted before the node is looked at, so pages and intermediate nodes both use up the limit.
    if (++nodes > kMaxPageTreeNodes) {
      return fail(PdfError::limit("page tree has more than " + std::to_string(kMaxPageTreeNodes) + " nodes"));
    }
    if (!seen.insert(key(id)).second) {
      return fail(PdfError::parse("page tree node " + id_text(id) + " appears twice"));
    }
    auto d = get_dict(id);
    if (!d) return fail(d.take_error());
    const Dictionary* dict = d.value();
    const Object* kids_obj = dict->get("Kids");
    // A dictionary without /Type counts as an intermediate node if it has /Kids. Whatever does not
    // qualify is taken as a page, including one whose /Type is something other than Pages but
    // which has /Kids.
    bool is_node = dict->type_is("Pages") || (!dict->has("Type") && kids_obj != nullptr);
    if (!is_node) {
      out.push_back(id);
      return {};
    }
    if (stack.size() >= kMaxPageTreeDepth) {
      return fail(PdfError::limit("page tree deeper than " + std::to_string(kMaxPageTreeDepth) + " levels"));
    }
    if (kids_obj == nullptr) return fail(PdfError::missing("page tree node " + id_text(id) + " has no /Kids"));
    auto kr = resolve(*kids_obj);
    if (!kr) return fail(kr.take_error());
    const Array* kids = kr.value()->as_array();
    if (kids == nullptr) return fail(PdfError::type("/Kids of " + id_text(id) + " is not an array"));
    // The frame points into the document's own array. That holds for the length of the walk
    // because this method is const and changes no object.
    stack.push_back(Frame{kids, 0});
    return {};
  };

  auto st = visit(*root_ref);
  if (!st) return fail(st.take_error());
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next >= f.kids->size()) {
      stack.pop_back();
      continue;
    }
    // The position is advanced before visit runs, because visit may push a frame, reallocate the
    // stack and leave f dangling. kid refers to the document's array, not to the stack, so it
    // stays usable.
    const Object& kid = (*f.kids)[f.next++];
    auto kid_ref = kid.as_reference();
    if (!kid_ref) return fail(PdfError::type("page tree kid is not a reference"));
    auto s = visit(*kid_ref);
    if (!s) return fail(s.take_error());
  }
  return out;
}

// Lists the page's content streams in drawing order, repeats included. A missing or null /Contents
// gives an empty list, not an error.
Result<std::vector<ObjectId>, PdfError> Document::page_contents(ObjectId page) const {
  auto d = get_dict(page);
  if (!d) return fail(d.take_error());
  std::vector<ObjectId> out;
  const Object* contents = d.value()->get("Contents");
  if (contents == nullptr || contents->is_null()) return out;
  if (auto r = contents->as_reference()) {
    auto target = get(*r);
    // A reference to an array is opened and its elements are listed. Any other target, even a
    // missing one, is returned as the single id, so the caller meets the error when it reads that
    // id.
    if (target && target.value()->as_array() != nullptr) {
      contents = target.value();
    } else {
      out.push_back(*r);
      return out;
    }
  }
  if (const Array* arr = contents->as_array()) {
    for (const Object& e : *arr) {
      // Array elements that are not references are skipped, as they have no id to return.
      if (auto r = e.as_reference()) out.push_back(*r);
    }
  }
  return out;
}

// Collects the /Resources of the page and then of each ancestor up the /Parent chain, nearest
// first. The dictionaries are not merged, so a caller that wants inheritance takes the first one
// that serves.
Result<std::vector<ResourceDict>, PdfError> Document::page_resources(ObjectId page) const {
  std::vector<ResourceDict> out;
  std::set<ObjectId> seen;
  ObjectId node = page;
  for (size_t level = 0;; ++level) {
    // Level 0 is the page itself, so kMaxPageTreeDepth ancestors are still accepted above it.
    if (level > kMaxPageTreeDepth) {
      return fail(PdfError::limit("page " + id_text(page) + " has more than " + std::to_string(kMaxPageTreeDepth) +
                                  " ancestors"));
    }
    if (!seen.insert(node).second) {
      return fail(PdfError::parse("the /Parent chain of page " + id_text(page) + " loops"));
    }
    auto d = get_dict(node);
    if (!d) return fail(d.take_error());
    const Dictionary* dict = d.value();
    if (const Object* res = dict->get("Resources"); res != nullptr && !res->is_null()) {
      if (auto r = res->as_reference()) {
        auto rd = get(*r);
        if (!rd) return fail(rd.take_error());
        if (rd.value()->is_null()) {
          // a reference to null counts as absent
        } else if (const Dictionary* rdict = rd.value()->as_dict()) {
          // The id kept is the one written in /Resources, even if it leads through further
          // references. A direct dictionary gets no id, as it belongs to the node that holds it.
          out.push_back(ResourceDict{*r, rdict});
        } else {
          return fail(PdfError::type("/Resources of " + id_text(node) + " is not a dictionary"));
        }
      } else if (const Dictionary* rdict = res->as_dict()) {
        out.push_back(ResourceDict{std::nullopt, rdict});
      } else {
        return fail(PdfError::type("/Resources of " + id_text(node) + " is not a dictionary"));
      }
    }
    const Object* parent = dict->get("Parent");
    if (parent == nullptr || parent->is_null()) break;
    auto pr = parent->as_reference();
    if (!pr) return fail(PdfError::type("/Parent of " + id_text(node) + " is not a reference"));
    node = *pr;
  }
  return out;
}

// ---------------------------------------------------------------------------
// Object streams

namespace {

// ObjStmIndex: an object stream's decoded data and its header pairs
// (object number, offset after /First).
struct ObjStmIndex {
  // The decoded bytes, header included; the offsets in pairs count from first, not from the start
  // of this string.
  std::string data;
  size_t first = 0;
  // In header order, because a compressed cross-reference entry names its member by position in
  // this list.
  std::vector<std::pair<uint32_t, uint64_t>> pairs;
};

// Decodes the stream once and reads only its header; members are parsed later, one at a time. A
// header of "11 0 12 5" gives the pairs (11, 0) and (12, 5). Offsets are not compared with the
// data here; object_stream_member does that.
Result<ObjStmIndex, PdfError> index_object_stream(const Stream& stream, size_t cap) {
  const Object* first_obj = stream.dict.get("First");
  auto first = first_obj != nullptr ? first_obj->as_integer() : std::nullopt;
  if (!first || *first < 0) return fail(PdfError::parse("object stream has no valid /First"));
  auto decoded = decode_model_stream(stream, cap);
  if (!decoded) return fail(decoded.take_error());
  ObjStmIndex idx;
  idx.data = std::move(decoded).value();
  // Can be tested only after decoding, since /First counts decoded bytes. A value equal to the
  // data size passes, leaving no room for members.
  if (static_cast<uint64_t>(*first) > idx.data.size()) {
    return fail(PdfError::parse("object stream /First lies beyond its data"));
  }
  idx.first = static_cast<size_t>(*first);
  // The view ends at /First, so a malformed header cannot run on into the first member's bytes.
  Lexer hl(std::string_view(idx.data.data(), idx.first));
  Token tok;
  for (;;) {
    hl.next(tok);
    if (tok.kind == TokKind::End) break;
    if (tok.kind != TokKind::Integer || tok.integer < 0 || tok.integer > UINT32_MAX) {
      return fail(PdfError::parse("object stream header is not a list of object numbers and offsets"));
    }
    uint32_t num = static_cast<uint32_t>(tok.integer);
    // A number left without its offset meets the end of the header here, which is not an integer,
    // so an odd count is refused.
    hl.next(tok);
    if (tok.kind != TokKind::Integer || tok.integer < 0) {
      return fail(PdfError::parse("object stream header is not a list of object numbers and offsets"));
    }
    if (idx.pairs.size() == kMaxObjectStreamMembers) {
      return fail(
          PdfError::limit("object stream lists more than " + std::to_string(kMaxObjectStreamMembers) + " members"));
    }
    idx.pairs.emplace_back(num, static_cast<uint64_t>(tok.integer));
  }
  return idx;
}

// object_stream_member parses member |i|; its bytes run to the next member's
// offset when that lies further on, else to the end of the data.
Result<Object, PdfError> object_stream_member(const ObjStmIndex& idx, size_t i,
                                              pdf_detail::BuildBudget* budget = nullptr) {
  const auto& pairs = idx.pairs;
  // The caller must make sure that i is within pairs. A member starting exactly at the end of the
  // data is refused too, as it has no bytes.
  const uint64_t start = idx.first + pairs[i].second;
  if (pairs[i].second > idx.data.size() || start >= idx.data.size()) {
    return fail(PdfError::parse("object stream member " + std::to_string(pairs[i].first) + " lies beyond the data"));
  }
  // With 100 bytes of data, /First 10 and offsets 0 and 40, member 0 covers bytes 10 to 50 and
  // member 1 bytes 50 to 100. If the next offset is not larger, the end stays at 100; only one
  // value is parsed, so bytes after it do no harm.
  size_t end = idx.data.size();
  if (i + 1 < pairs.size() && pairs[i + 1].second > pairs[i].second && idx.first + pairs[i + 1].second <= end) {
    end = static_cast<size_t>(idx.first + pairs[i + 1].second);
  }
  Lexer ml(std::string_view(idx.data.data(), end), static_cast<size_t>(start));
  auto v = pdf_detail::parse_value(ml, ParseMode::File, budget);
  if (!v) {
    return fail(
        PdfError{v.error().kind, "object stream member " + std::to_string(pairs[i].first) + ": " + v.error().detail});
  }
  return v;
}

}  // namespace

// Stricter than the loader: one bad member fails the whole stream. Members get generation 0, the
// only one an object in an object stream can have. No build budget is charged.
Result<std::vector<ObjectStreamMember>, PdfError> parse_object_stream(const Stream& stream) {
  auto idx = index_object_stream(stream, kMaxModelStreamDecode);
  if (!idx) return fail(idx.take_error());
  std::vector<ObjectStreamMember> out;
  out.reserve(idx->pairs.size());
  for (size_t i = 0; i < idx->pairs.size(); ++i) {
    auto v = object_stream_member(*idx, i);
    if (!v) return fail(v.take_error());
    out.push_back(ObjectStreamMember{ObjectId{idx->pairs[i].first, 0}, std::move(v).value()});
  }
  return out;
}

// The input must be one value and nothing else but white space and comments: "[1] " is accepted,
// "[1] 2" is not.
Result<Object, PdfError> parse_pdf_value(std::string_view bytes) {
  Lexer lex(bytes);
  auto v = pdf_detail::parse_value(lex, ParseMode::File);
  if (!v) return v;
  lex.skip_white_and_comments();
  if (lex.pos() != bytes.size()) return fail(PdfError::parse("unexpected data after the value" + at_offset(lex.pos())));
  return v;
}

// ---------------------------------------------------------------------------
// Loader

class DocumentLoader {
 public:
  // Keeps a view of the bytes and a reference to the options, so both must outlive the loader.
  DocumentLoader(std::string_view bytes, const LoadOptions& options) : all_(bytes), options_(options) {}

  Result<Document, PdfError> run();
  // list reads the header and the cross-reference data only, and returns
  // how many objects they list in use.
  Result<size_t, PdfError> list();

 private:
  // A number missing from state_ has not been tried yet. Loading marks an object whose read is
  // still under way, which is how reference cycles are noticed; Done and Failed both prevent a
  // second attempt.
  enum class State : uint8_t { Loading, Done, Failed };

  PdfStatus read_xref_chain();
  PdfStatus read_section(uint64_t offset, bool is_newest);
  PdfStatus read_classic(Lexer& lex, std::vector<std::pair<uint32_t, XrefEntry>>& rows);
  PdfStatus read_xref_stream(uint64_t offset, std::vector<std::pair<uint32_t, XrefEntry>>& rows,
                             Dictionary* trailer_out);
  void merge_rows(const std::vector<std::pair<uint32_t, XrefEntry>>& rows);

  // load_object reads object |num| per its entry and stores it; false when it
  // is unreadable (recorded).
  void load_object(uint32_t num);
  Result<Object, PdfError> read_indirect_at(uint64_t offset, std::optional<ObjectId> expect, ObjectId* got);
  Result<int64_t, PdfError> resolve_length(ObjectId ref);
  const ObjStmIndex* container_index(uint32_t container, std::string& why);
  // take_budget returns the decode cap left for one object or cross-reference
  // stream; spend records what a decode used.
  size_t decode_cap() const { return std::min(kMaxModelStreamDecode, decode_budget_); }
  // Stops at zero instead of wrapping: using 15 with 10 left gives 0.
  void spend(size_t n) { decode_budget_ -= std::min(n, decode_budget_); }
  void mark_unreadable(ObjectId id, std::string reason);
  // entries_fit fails when |count| more entries would make the chain list
  // more objects than the file has bytes: each object takes at least one.
  PdfStatus entries_fit(uint64_t count) const {
    if (rows_read_ + count <= data_.size()) return {};
    return fail(PdfError::limit("the cross-reference data lists more objects than the file's " +
                                std::to_string(data_.size()) + " bytes can hold"));
  }

  std::string_view all_;
  std::string_view data_;  // from the first "%PDF-"
  // Where the header starts in all_. File offsets are read relative to data_, and base_ is added
  // back to give stream positions in the caller's bytes.
  size_t base_ = 0;
  const LoadOptions& options_;
  Document doc_;
  std::unordered_map<uint32_t, State> state_;
  std::unordered_map<uint32_t, int64_t> integers_;  // integer objects as read, before the hook
  // Failures are kept along with successes, so a broken object stream is decoded once and its
  // reason serves all its members.
  std::unordered_map<uint32_t, Result<ObjStmIndex, PdfError>> containers_;
  // One allowance shared by cross-reference and object streams over the whole load.
  size_t decode_budget_ = kMaxModelDecodeTotal;
  pdf_detail::BuildBudget build_;
  std::unordered_set<uint32_t> expandable_;  // object streams still /ObjStm after the hook
  size_t length_depth_ = 0;
  // While true, xref_ is still incomplete, so resolve_length refuses to look anything up.
  bool in_xref_phase_ = true;
  // Counts rows over all sections, including those for objects listed before, so it can exceed the
  // size of xref_.
  size_t rows_read_ = 0;
  std::optional<uint64_t> next_prev_;
};

// The list stops growing at kMaxUnreadableListed but the count goes on, so the count may be larger
// than the list.
void DocumentLoader::mark_unreadable(ObjectId id, std::string reason) {
  if (doc_.unreadable_.size() < kMaxUnreadableListed)
    doc_.unreadable_.push_back(UnreadableObject{id, std::move(reason)});
  ++doc_.unreadable_count_;
}

// emplace leaves an existing entry alone, and sections arrive newest first, so the newest row for
// a number wins. If the newest section lists object 7 as free and an older one has it in use, it
// stays free.
void DocumentLoader::merge_rows(const std::vector<std::pair<uint32_t, XrefEntry>>& rows) {
  for (const auto& [num, entry] : rows) doc_.xref_.emplace(num, entry);
}

Result<size_t, PdfError> DocumentLoader::list() {
  // Bytes in front of the header are tolerated; offsets then count from the header.
  size_t hdr = all_.find("%PDF-");
  if (hdr == std::string_view::npos) return fail(PdfError::parse("no %PDF- header"));
  base_ = hdr;
  data_ = all_.substr(hdr);
  build_.left = load_build_budget(all_.size());
  {
    // Starts behind the five characters of "%PDF-" and takes at most 8 digits and dots: "%PDF-1.7"
    // gives "1.7". If none follow, the document keeps its default version.
    size_t v = 5;
    std::string version;
    while (v < data_.size() && version.size() < 8 && ((data_[v] >= '0' && data_[v] <= '9') || data_[v] == '.')) {
      version.push_back(data_[v++]);
    }
    if (!version.empty()) doc_.version_ = version;
  }
  auto chain = read_xref_chain();
  // Tested before the chain's own error, because running out of budget shows up there as some
  // parse failure and this message gives the real cause.
  if (build_.spent) return fail(load_build_refusal(all_.size()));
  if (!chain) return fail(chain.take_error());
  in_xref_phase_ = false;
  size_t listed = 0;
  for (const auto& [num, entry] : doc_.xref_) listed += entry.kind != XrefEntry::Kind::Free && num != 0 ? 1 : 0;
  return listed;
}

// Checks the object count before reading any object, so an oversized file is refused early. A
// single unreadable object does not make this fail.
Result<Document, PdfError> DocumentLoader::run() {
  auto listed = list();
  if (!listed) return fail(listed.take_error());
  if (*listed > kMaxLoadObjects) return fail(load_objects_refusal(*listed));
  // Must be set before the loop below, since load_object refuses to open object streams in an
  // encrypted file.
  if (const Object* enc = doc_.trailer_.get("Encrypt"); enc != nullptr && !enc->is_null()) doc_.encrypted_ = true;
  for (const auto& [num, entry] : doc_.xref_) {
    if (build_.spent) break;
    if (entry.kind == XrefEntry::Kind::Free || num == 0) continue;
    // Loading one object may load others first, such as a stream's length or its container. When
    // their own turn comes, state_ makes the call return at once.
    load_object(num);
  }
  if (build_.spent) return fail(load_build_refusal(all_.size()));
  return std::move(doc_);
}

// Starts from the last startxref, which belongs to the latest update of a file that was saved by
// appending.
PdfStatus DocumentLoader::read_xref_chain() {
  size_t sx = data_.rfind("startxref");
  if (sx == std::string_view::npos) return fail(PdfError::xref("no startxref"));
  Lexer lex(data_, sx + 9);
  Token tok;
  lex.next(tok);
  if (tok.kind != TokKind::Integer || tok.integer < 0) {
    return fail(PdfError::xref("startxref is not followed by an offset"));
  }
  uint64_t offset = static_cast<uint64_t>(tok.integer);
  std::unordered_set<uint64_t> visited;
  bool newest = true;
  for (;;) {
    if (visited.size() >= kMaxXrefSections) {
      return fail(PdfError::limit("more than " + std::to_string(kMaxXrefSections) + " cross-reference sections"));
    }
    // Each section's offset is remembered, so a /Prev that points back to an earlier one is an
    // error instead of an endless loop.
    if (!visited.insert(offset).second) return fail(PdfError::xref("the /Prev chain loops"));
    // read_section sets next_prev_
    auto st = read_section(offset, newest);
    if (!st) return st;
    newest = false;
    if (!next_prev_) break;
    offset = *next_prev_;
  }
  if (doc_.trailer_.empty()) return fail(PdfError::xref("empty trailer"));
  return {};
}

PdfStatus DocumentLoader::read_section(uint64_t offset, bool is_newest) {
  // Cleared first so that a section without /Prev ends the chain rather than repeating the
  // previous section's link.
  next_prev_.reset();
  if (offset >= data_.size()) {
    return fail(PdfError::xref("cross-reference section offset " + std::to_string(offset) +
                               " lies beyond the end of the file"));
  }
  Lexer lex(data_, static_cast<size_t>(offset));
  lex.skip_white_and_comments();
  const size_t p = lex.pos();
  std::vector<std::pair<uint32_t, XrefEntry>> rows;
  Dictionary trailer;
  if (data_.substr(p, 4) == "xref") {
    lex.set_pos(p + 4);
    auto st = read_classic(lex, rows);
    if (!st) return st;
    // read_classic has consumed the word "trailer", so the lexer now stands at the dictionary.
    auto tv = pdf_detail::parse_value(lex, ParseMode::File, &build_);
    if (!tv) return fail(PdfError::xref("trailer at offset " + std::to_string(offset) + ": " + tv.error().detail));
    Dictionary* td = tv.value().as_dict();
    if (td == nullptr) return fail(PdfError::xref("trailer is not a dictionary" + at_offset(p)));
    trailer = std::move(*td);
    if (const Object* xs = trailer.get("XRefStm")) {
      auto xo = xs->as_integer();
      if (!xo || *xo < 0) return fail(PdfError::xref("/XRefStm is not an offset"));
      std::vector<std::pair<uint32_t, XrefEntry>> stream_rows;
      // A null trailer_out means that only the rows of this stream are used; its own /Prev is not
      // followed.
      auto s2 = read_xref_stream(static_cast<uint64_t>(*xo), stream_rows, nullptr);
      if (!s2) return s2;
      // The stream's entries complete the table of the same section and win
      // over its rows, which list compressed objects as free.
      merge_rows(stream_rows);
    }
  } else {
    auto st = read_xref_stream(offset, rows, &trailer);
    if (!st) return st;
  }
  merge_rows(rows);
  if (const Object* prev = trailer.get("Prev")) {
    auto po = prev->as_integer();
    if (!po || *po < 0) return fail(PdfError::xref("/Prev is not an offset"));
    next_prev_ = static_cast<uint64_t>(*po);
  }
  // The document keeps the newest trailer only. Older ones serve just for their /Prev and
  // /XRefStm.
  if (is_newest) doc_.trailer_ = std::move(trailer);
  return {};
}

// Reads by tokens rather than by fixed row width, so unusual spacing does no harm. Subsections
// follow one another until the word "trailer": a heading "3 2" is followed by the rows of objects
// 3 and 4.
PdfStatus DocumentLoader::read_classic(Lexer& lex, std::vector<std::pair<uint32_t, XrefEntry>>& rows) {
  Token t;
  auto bad = [&](const char* what) { return fail(PdfError::xref(std::string(what) + at_offset(t.start))); };
  for (;;) {
    lex.next(t);
    if (t.kind == TokKind::Word && t.word == "trailer") return {};
    if (t.kind != TokKind::Integer || t.integer < 0 || t.integer > UINT32_MAX) {
      return bad("malformed cross-reference table");
    }
    const uint64_t start = static_cast<uint64_t>(t.integer);
    lex.next(t);
    if (t.kind != TokKind::Integer || t.integer < 0) return bad("malformed cross-reference subsection");
    const uint64_t count = static_cast<uint64_t>(t.integer);
    if (count > kMaxXrefEntries || rows_read_ + count > kMaxXrefEntries) {
      return fail(PdfError::limit("more than " + std::to_string(kMaxXrefEntries) + " cross-reference entries"));
    }
    // Done before any row is read, so a huge count in a tiny file is refused without allocating
    // for it.
    if (auto st = entries_fit(count); !st) return st;
    // Keeps the cast of start + i below from losing bits: start 4294967295 with count 1 passes,
    // with count 2 it fails.
    if (count > 0 && start + count - 1 > UINT32_MAX) return bad("cross-reference subsection beyond object numbers");
    rows_read_ += count;
    for (uint64_t i = 0; i < count; ++i) {
      lex.next(t);
      if (t.kind != TokKind::Integer || t.integer < 0) return bad("malformed cross-reference row");
      const uint64_t off = static_cast<uint64_t>(t.integer);
      lex.next(t);
      if (t.kind != TokKind::Integer || t.integer < 0 || t.integer > kFreeRowGenerationMax) {
        return bad("malformed cross-reference row");
      }
      const int64_t written_gen = t.integer;
      lex.next(t);
      if (t.kind != TokKind::Word || (t.word != "n" && t.word != "f")) return bad("malformed cross-reference row");
      // Writers head the free list with generation 65536 (one past the
      // largest); a free row's generation names no object, so only a row in
      // use must fit.
      if (written_gen > UINT16_MAX && t.word == "n") return bad("malformed cross-reference row");
      // A free row written with 65536 is stored as 65535, the largest value the field holds.
      const uint16_t gen = static_cast<uint16_t>(std::min<int64_t>(written_gen, UINT16_MAX));
      XrefEntry e;
      e.generation = gen;
      if (t.word == "n") {
        e.kind = XrefEntry::Kind::InUse;
        e.offset = off;
      }
      rows.emplace_back(static_cast<uint32_t>(start + i), e);
    }
  }
}

// Reads big-endian: bytes 01 2C give 1 * 256 + 44 = 300. Width 0 gives 0; the caller keeps widths
// at 8 or less so that the value fits in 64 bits.
static uint64_t read_field(const unsigned char* p, int64_t width) {
  uint64_t v = 0;
  for (int64_t i = 0; i < width; ++i) v = (v << 8) | p[i];
  return v;
}

// Turns the stream's fixed-width binary records into rows. All ranges and totals are checked
// against the dictionary before the data is decoded, so an impossible listing costs no decoding.
PdfStatus DocumentLoader::read_xref_stream(uint64_t offset, std::vector<std::pair<uint32_t, XrefEntry>>& rows,
                                           Dictionary* trailer_out) {
  ObjectId sid;
  auto r = read_indirect_at(offset, std::nullopt, &sid);
  if (!r) {
    return fail(PdfError::xref("cross-reference stream at offset " + std::to_string(offset) + ": " + r.error().detail));
  }
  Stream* s = r.value().as_stream();
  if (s == nullptr || !s->dict.type_is("XRef")) {
    return fail(PdfError::xref("no cross-reference table or stream at offset " + std::to_string(offset)));
  }
  // The stream describes the file as it was read, not the document's content, so its id is marked
  // for leaving out on save.
  doc_.dropped_on_save_.insert(sid);
  const Dictionary& d = s->dict;
  const Object* w_obj = d.get("W");
  const Array* w = w_obj != nullptr ? w_obj->as_array() : nullptr;
  int64_t widths[3];
  if (w == nullptr || w->size() != 3) return fail(PdfError::xref("cross-reference stream /W is not three widths"));
  for (int i = 0; i < 3; ++i) {
    auto v = (*w)[i].as_integer();
    if (!v || *v < 0 || *v > 8) return fail(PdfError::xref("cross-reference stream /W width out of range"));
    widths[i] = *v;
  }
  const Object* size_obj = d.get("Size");
  auto size = size_obj != nullptr ? size_obj->as_integer() : std::nullopt;
  if (!size || *size < 0 || *size > int64_t{UINT32_MAX} + 1) {
    return fail(PdfError::xref("cross-reference stream /Size is missing or out of range"));
  }
  std::vector<std::pair<uint64_t, uint64_t>> index;
  if (const Object* idx = d.get("Index")) {
    const Array* a = idx->as_array();
    if (a == nullptr || a->size() % 2 != 0) return fail(PdfError::xref("cross-reference stream /Index is malformed"));
    for (size_t i = 0; i < a->size(); i += 2) {
      auto f = (*a)[i].as_integer();
      auto c = (*a)[i + 1].as_integer();
      if (!f || !c || *f < 0 || *c < 0 || *f > UINT32_MAX) {
        return fail(PdfError::xref("cross-reference stream /Index is malformed"));
      }
      index.emplace_back(static_cast<uint64_t>(*f), static_cast<uint64_t>(*c));
    }
  } else {
    // Without /Index the stream covers one run, from object 0 up to /Size - 1.
    index.emplace_back(0, static_cast<uint64_t>(*size));
  }
  uint64_t total = 0;
  for (auto& [f, c] : index) {
    if (c > kMaxXrefEntries || (c > 0 && f + c - 1 > UINT32_MAX)) {
      return fail(PdfError::xref("cross-reference stream /Index is out of range"));
    }
    total += c;
  }
  if (total > kMaxXrefEntries || rows_read_ + total > kMaxXrefEntries) {
    return fail(PdfError::limit("more than " + std::to_string(kMaxXrefEntries) + " cross-reference entries"));
  }
  if (auto st = entries_fit(total); !st) return st;
  rows_read_ += total;
  auto decoded = decode_model_stream(*s, decode_cap());
  if (!decoded) {
    // A limit error passes through unchanged so that callers can still tell it from a malformed
    // table.
    if (decoded.error().kind == PdfErrorKind::Limit) return fail(decoded.take_error());
    return fail(PdfError::xref("cross-reference stream: " + decoded.error().text()));
  }
  spend(decoded->size());
  const std::string& bytes = decoded.value();
  const uint64_t wsum = static_cast<uint64_t>(widths[0] + widths[1] + widths[2]);
  // Dividing avoids a product of size and count, and the zero test must come first. With widths 1,
  // 2 and 1 a record takes 4 bytes, so 40 bytes satisfy up to 10 entries; surplus bytes are
  // ignored.
  if (wsum == 0 || bytes.size() / wsum < total) {
    return fail(PdfError::xref("cross-reference stream holds fewer entries than its /Index lists"));
  }
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  for (auto& [f, c] : index) {
    for (uint64_t i = 0; i < c; ++i, p += wsum) {
      // A type field of width 0 means type 1. With widths 1, 2, 1 the bytes 01 01 2C 00 give an
      // object at offset 300 with generation 0, and 02 00 05 03 gives position 3 in object stream
      // 5.
      uint64_t type = widths[0] == 0 ? 1 : read_field(p, widths[0]);
      uint64_t f2 = read_field(p + widths[0], widths[1]);
      uint64_t f3 = read_field(p + widths[0] + widths[1], widths[2]);
      XrefEntry e;
      if (type == 1) {
        if (f3 > UINT16_MAX) return fail(PdfError::xref("cross-reference stream generation out of range"));
        e.kind = XrefEntry::Kind::InUse;
        e.offset = f2;
        e.generation = static_cast<uint16_t>(f3);
      } else if (type == 2) {
        // An object stream may hold as many objects as a file may number,
        // so its positions run as far as object numbers do.
        if (f2 > UINT32_MAX || f3 > UINT32_MAX) {
          return fail(PdfError::xref("cross-reference stream compressed entry out of range"));
        }
        e.kind = XrefEntry::Kind::Compressed;
        e.container = static_cast<uint32_t>(f2);
        e.index = static_cast<uint32_t>(f3);
      } else {
        // Types other than 1 and 2 keep the default kind of XrefEntry, with the generation clamped
        // to what the field holds.
        e.generation = static_cast<uint16_t>(std::min<uint64_t>(f3, UINT16_MAX));
      }
      rows.emplace_back(static_cast<uint32_t>(f + i), e);
    }
  }
  if (trailer_out != nullptr) {
    *trailer_out = s->dict;
    // The stream's dictionary doubles as the trailer. Keys that describe the stream itself are
    // removed; others, such as /Root and /Prev, stay for read_section and the document.
    for (const char* k :
         {"Type", "W", "Index", "Length", "Filter", "DecodeParms", "DL", "F", "FFilter", "FDecodeParms"}) {
      trailer_out->remove(k);
    }
  }
  return {};
}

// Reads one "number generation obj ... endobj" at an offset counted from the header. With expect
// set, the header must carry that very id, so a cross-reference entry pointing at another object
// is refused; otherwise the id found goes to got.
Result<Object, PdfError> DocumentLoader::read_indirect_at(uint64_t offset, std::optional<ObjectId> expect,
                                                          ObjectId* got) {
  if (offset >= data_.size())
    return fail(PdfError::parse("offset " + std::to_string(offset) + " lies beyond the file"));
  Lexer lex(data_, static_cast<size_t>(offset));
  Token t;
  lex.next(t);
  if (t.kind != TokKind::Integer || t.integer < 0 || t.integer > UINT32_MAX) {
    return fail(PdfError::parse("no object header" + at_offset(offset)));
  }
  ObjectId id;
  id.number = static_cast<uint32_t>(t.integer);
  lex.next(t);
  if (t.kind != TokKind::Integer || t.integer < 0 || t.integer > UINT16_MAX) {
    return fail(PdfError::parse("no object header" + at_offset(offset)));
  }
  id.generation = static_cast<uint16_t>(t.integer);
  lex.next(t);
  if (t.kind != TokKind::Word || t.word != "obj") return fail(PdfError::parse("no object header" + at_offset(offset)));
  if (expect && *expect != id) {
    return fail(PdfError::parse("the object at offset " + std::to_string(offset) + " is " + id_text(id) + ", not " +
                                id_text(*expect)));
  }
  if (got != nullptr) *got = id;
  auto v = pdf_detail::parse_value(lex, ParseMode::File, &build_);
  if (!v) return fail(PdfError{v.error().kind, "object " + id_text(id) + ": " + v.error().detail});
  Object obj = std::move(v).value();
  lex.next(t);
  if (t.kind == TokKind::Word && t.word == "stream") {
    Dictionary* d = obj.as_dict();
    if (d == nullptr) return fail(PdfError::parse("object " + id_text(id) + ": stream without a dictionary"));
    size_t p = lex.pos();
    // The data starts after exactly one line end: CR LF, LF, or a lone CR. Skipping more would eat
    // data bytes that happen to look like line ends.
    if (p < data_.size() && data_[p] == '\r') {
      ++p;
      if (p < data_.size() && data_[p] == '\n') ++p;
    } else if (p < data_.size() && data_[p] == '\n') {
      ++p;
    } else {
      return fail(PdfError::parse("object " + id_text(id) + ": stream keyword is not followed by an end of line"));
    }
    const Object* len_obj = d->get("Length");
    int64_t len = -1;
    if (len_obj == nullptr) return fail(PdfError::parse("object " + id_text(id) + ": stream has no /Length"));
    if (auto li = len_obj->as_integer()) {
      len = *li;
    } else if (auto lr = len_obj->as_reference()) {
      // May load another object in the middle of this one. That is harmless to the position here,
      // as each read has its own lexer.
      auto rl = resolve_length(*lr);
      if (!rl) {
        // Returns a stream with no data, marked and with the offset where its data begins. Neither
        // endstream nor endobj is looked for, as the end is unknown.
        if (options_.keep_streams_with_unresolved_length) {
          Stream s;
          s.dict = std::move(*d);
          s.data_offset = base_ + p;
          s.length_unresolved = true;
          return Object(std::move(s));
        }
        return fail(PdfError::parse("object " + id_text(id) + ": stream /Length " + rl.error().detail));
      }
      len = rl.value();
    } else {
      return fail(PdfError::parse("object " + id_text(id) + ": stream /Length is not an integer"));
    }
    // p is at most the data's size, so the subtraction cannot wrap, whereas p + len could grow too
    // large for a huge length.
    if (len < 0 || static_cast<uint64_t>(len) > data_.size() - p) {
      return fail(PdfError::parse("object " + id_text(id) + ": stream data runs past the end of the file"));
    }
    // Charged before the copy, so a refused stream does not take the memory first.
    if (!build_.charge(static_cast<uint64_t>(len))) return fail(load_build_refusal(all_.size()));
    Stream s;
    s.data.assign(data_.data() + p, static_cast<size_t>(len));
    s.data_offset = base_ + p;
    // Jumps over the data, which may be binary and must not be read as tokens. Finding endstream
    // right after it confirms the length.
    lex.set_pos(p + static_cast<size_t>(len));
    lex.next(t);
    if (t.kind != TokKind::Word || t.word != "endstream") {
      return fail(PdfError::parse("object " + id_text(id) + ": stream data is not followed by endstream"));
    }
    // d points into obj, so the dictionary has to be moved out before obj is overwritten on the
    // next line.
    s.dict = std::move(*d);
    obj = Object(std::move(s));
    lex.next(t);
  }
  if (t.kind != TokKind::Word || t.word != "endobj") {
    return fail(PdfError::parse("object " + id_text(id) + " is not followed by endobj"));
  }
  return obj;
}

// Finds the integer behind an indirect /Length, loading it if necessary. The messages are sentence
// endings: the caller puts "stream /Length " in front of them.
Result<int64_t, PdfError> DocumentLoader::resolve_length(ObjectId ref) {
  if (in_xref_phase_) return fail(PdfError::parse("is a reference, which cannot be read here"));
  auto it = doc_.xref_.find(ref.number);
  if (it == doc_.xref_.end() || it->second.kind == XrefEntry::Kind::Free ||
      (it->second.kind == XrefEntry::Kind::InUse && it->second.generation != ref.generation) ||
      (it->second.kind == XrefEntry::Kind::Compressed && ref.generation != 0)) {
    return fail(PdfError::missing("refers to " + id_text(ref) + ", which is not in the file"));
  }
  auto st = state_.find(ref.number);
  // Catches a stream whose length leads back to itself, for example one that names its own object
  // as /Length.
  if (st != state_.end() && st->second == State::Loading) {
    return fail(PdfError::parse("refers back to an object being read"));
  }
  if (length_depth_ >= 8) return fail(PdfError::limit("stream lengths chained too deeply"));
  ++length_depth_;
  load_object(ref.number);
  --length_depth_;
  // Uses the value as it stood in the file. The hook may have changed the stored object, but the
  // stream's bytes still have the original length.
  if (auto iv = integers_.find(ref.number); iv != integers_.end()) return iv->second;
  if (it->second.kind == XrefEntry::Kind::Compressed) {
    // A container the hook kept from expanding is still read for lengths.
    auto c = containers_.find(it->second.container);
    // load_object has then left the number as failed, so the value is parsed straight from the
    // container's index. Position and object number must both match, as they must for an ordinary
    // member.
    if (c != containers_.end() && c->second.ok() && it->second.index < c->second.value().pairs.size() &&
        c->second.value().pairs[it->second.index].first == ref.number) {
      auto m = object_stream_member(c->second.value(), it->second.index, &build_);
      if (m.ok()) {
        if (auto v = m->as_integer()) return *v;
      }
    }
  }
  return fail(PdfError::type("refers to " + id_text(ref) + ", which is not an integer"));
}

// Returns the index of an object stream, loading the stream if it has not been tried. On null, why
// holds the reason. The container must itself be stored at an offset, so one object stream cannot
// sit inside another.
const ObjStmIndex* DocumentLoader::container_index(uint32_t container, std::string& why) {
  auto it = doc_.xref_.find(container);
  if (it == doc_.xref_.end() || it->second.kind != XrefEntry::Kind::InUse) {
    why = "its object stream " + std::to_string(container) + " is not an object in use at an offset";
    return nullptr;
  }
  auto st = state_.find(container);
  if (st == state_.end()) {
    // The outcome is judged by containers_ below, which stays without an entry if the object was
    // unreadable or not an object stream.
    load_object(container);
  } else if (st->second == State::Loading) {
    // Happens when an object stream's own /Length is held inside that same stream.
    why = "its object stream " + std::to_string(container) + " is being read";
    return nullptr;
  }
  auto c = containers_.find(container);
  if (c == containers_.end()) {
    why = "object " + std::to_string(container) + " is not a readable object stream";
    return nullptr;
  }
  if (!c->second) {
    why = "object stream " + std::to_string(container) + ": " + c->second.error().text();
    return nullptr;
  }
  // Points into an unordered_map, whose elements keep their address when more are inserted, so it
  // stays valid while other containers load.
  return &c->second.value();
}

// Tries each number at most once and records the outcome in state_. Failures go to the unreadable
// list and the caller carries on. Free and unlisted numbers are ignored without a record.
void DocumentLoader::load_object(uint32_t num) {
  if (state_.count(num) != 0) return;
  auto eit = doc_.xref_.find(num);
  if (eit == doc_.xref_.end() || eit->second.kind == XrefEntry::Kind::Free) return;
  const XrefEntry entry = eit->second;
  // Set before reading, so that a nested call for the same number returns at once instead of
  // recursing.
  state_[num] = State::Loading;
  if (entry.kind == XrefEntry::Kind::InUse) {
    ObjectId id{num, entry.generation};
    auto r = read_indirect_at(entry.offset, id, nullptr);
    if (!r) {
      state_[num] = State::Failed;
      mark_unreadable(id, r.error().text());
      return;
    }
    Object obj = std::move(r).value();
    // Noted before the hook runs, as resolve_length needs the number the file holds.
    if (auto iv = obj.as_integer()) integers_[num] = *iv;
    // The index is also built before the hook, so members come from the stream as read even if the
    // hook alters it.
    if (const Stream* s = obj.as_stream(); s != nullptr && s->dict.type_is("ObjStm")) {
      if (doc_.encrypted_) {
        containers_.emplace(num, fail(PdfError::invalid_stream("it is in an encrypted file")));
      } else if (decode_budget_ == 0) {
        containers_.emplace(num, fail(PdfError::limit("object and cross-reference streams decode beyond " +
                                                      std::to_string(kMaxModelDecodeTotal) + " bytes in all")));
      } else {
        auto idx = index_object_stream(*s, decode_cap());
        if (idx.ok()) spend(idx->data.size());
        // A limit refusal uses up the whole allowance, so later object streams are refused without
        // being decoded.
        if (!idx.ok() && idx.error().kind == PdfErrorKind::Limit) decode_budget_ = 0;
        containers_.emplace(num, std::move(idx));
      }
    }
    if (options_.hook) options_.hook(id, obj);
    // Looked at again after the hook. If the hook turned the stream into something else, its
    // members are not stored as objects, though resolve_length can still read lengths from it.
    if (const Stream* s = obj.as_stream(); s != nullptr && s->dict.type_is("ObjStm")) expandable_.insert(num);
    doc_.objects_.insert_or_assign(id, std::move(obj));
    state_[num] = State::Done;
    return;
  }
  ObjectId id{num, 0};
  std::string why;
  const ObjStmIndex* members = container_index(entry.container, why);
  if (members == nullptr) {
    state_[num] = State::Failed;
    mark_unreadable(id, why);
    return;
  }
  if (expandable_.count(entry.container) == 0) {
    state_[num] = State::Failed;
    mark_unreadable(id, "its object stream " + std::to_string(entry.container) + " was not expanded");
    return;
  }
  // The cross-reference entry and the stream's header must agree on which object sits at this
  // position; otherwise the wrong object could be stored under this number.
  if (entry.index >= members->pairs.size() || members->pairs[entry.index].first != num) {
    state_[num] = State::Failed;
    mark_unreadable(id, "object stream " + std::to_string(entry.container) + " does not hold object " +
                            std::to_string(num) + " at position " + std::to_string(entry.index));
    return;
  }
  auto member = object_stream_member(*members, entry.index, &build_);
  if (!member) {
    state_[num] = State::Failed;
    mark_unreadable(id, member.error().text());
    return;
  }
  Object obj = std::move(member).value();
  if (auto iv = obj.as_integer()) integers_[num] = *iv;
  if (options_.hook) options_.hook(id, obj);
  doc_.objects_.insert_or_assign(id, std::move(obj));
  auto cit = doc_.xref_.find(entry.container);
  // Once a member is stored on its own, saving the container as well would duplicate it. A
  // container none of whose members could be stored is not marked here.
  doc_.dropped_on_save_.insert(ObjectId{entry.container, cit->second.generation});
  state_[num] = State::Done;
}

// Grows with the file size but never falls below kLoadBuildFloor. If the product would overflow,
// it becomes the largest 64-bit value instead of wrapping to a small budget.
uint64_t load_build_budget(uint64_t file_size) {
  const uint64_t scaled =
      file_size > UINT64_MAX / kLoadBuildPerFileByte ? UINT64_MAX : file_size * kLoadBuildPerFileByte;
  return std::max(kLoadBuildFloor, scaled);
}

// Divides down to whole MiB, so the figure shown may be slightly below the real limit.
PdfError load_build_refusal(uint64_t file_size) {
  return PdfError::limit("the file's objects would take more than " +
                         std::to_string(load_build_budget(file_size) / (1024 * 1024)) +
                         " MiB of memory to hold, far more than a file of its size needs, so it was not read");
}

PdfError load_objects_refusal(size_t listed) {
  return PdfError::limit("the file holds " + std::to_string(listed) + " objects, more than the " +
                         std::to_string(kMaxLoadObjects) + " one file may hold to be read");
}

// Counts without reading the listed objects, so damaged ones are included and no hook runs.
// Malformed cross-reference data still gives an error.
Result<size_t, PdfError> listed_object_count(std::string_view bytes) {
  const LoadOptions options;
  DocumentLoader loader(bytes, options);
  return loader.list();
}

// Success does not mean that all objects were read: those that failed are in the document's
// unreadable list and count.
Result<Document, PdfError> Document::load(std::string_view bytes, const LoadOptions& options) {
  DocumentLoader loader(bytes, options);
  return loader.run();
}

}  // namespace veskar
