// Document of our own PDF object model: the object table, the trailer, the
// file's own cross-reference table, loading from bytes with a per-object hook,
// reference resolution with a hop limit, edits, and the page tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "veskar/base/result.hpp"
#include "veskar/pdf/object.hpp"

namespace veskar {

struct FontInfo;

// XrefEntry: one row of the file's own cross-reference data, as the newest
// section that lists the object number gives it.
struct XrefEntry {
  enum class Kind { Free, InUse, Compressed };
  Kind kind = Kind::Free;
  uint64_t offset = 0;      // InUse: byte offset counted from the first "%PDF-"
  uint16_t generation = 0;  // InUse and Free
  uint32_t container = 0;   // Compressed: object number of the object stream
  uint32_t index = 0;       // Compressed: position inside the object stream
  bool operator==(const XrefEntry&) const = default;
};

// ObjectHook: called with every object the loader reads (from its own offset,
// and each member taken from an object stream), before it is stored. It may
// change or replace the object; the stored object is what it leaves. An
// object stream whose /Type is no longer /ObjStm afterwards is not expanded.
// Called on the loading thread only.
using ObjectHook = std::function<void(ObjectId, Object&)>;

// Loader bounds.
inline constexpr size_t kMaxXrefEntries = 8'388'607;  // the format's own limit on indirect objects
inline constexpr size_t kMaxXrefSections = 4096;
inline constexpr size_t kMaxModelStreamDecode = 134'217'728;  // one object or xref stream
inline constexpr size_t kMaxModelDecodeTotal = 536'870'912;   // all of them in one load
inline constexpr size_t kMaxObjectStreamMembers = 1'048'576;
// The memory the values of one load may take: kLoadBuildPerFileByte bytes
// for each byte of the file, and never less than kLoadBuildFloor. Charged
// as values are parsed, so that a small file whose object streams decode
// to millions of tiny values is refused before it holds gigabytes.
inline constexpr uint64_t kLoadBuildPerFileByte = 64;
inline constexpr uint64_t kLoadBuildFloor = 134'217'728;
// The objects one load reads: a file whose cross-reference data lists more
// in use is refused before any is read. Each takes the model some hundreds
// of bytes and every reader some work: a million bookmarks or structure
// elements, sixteen megabytes of file, took the object model a gigabyte and
// a check minutes. Manuals of hundreds of pages hold some tens of thousands.
inline constexpr size_t kMaxLoadObjects = 500'000;
inline constexpr size_t kMaxPageTreeDepth = 64;
inline constexpr size_t kMaxPageTreeNodes = 1'048'576;
// Unreadable objects past this many are counted, not described.
inline constexpr size_t kMaxUnreadableListed = 64;

struct LoadOptions {
  ObjectHook hook;
  // A stream whose /Length is a reference that cannot be resolved normally
  // makes the object unreadable. With this set it is kept with empty data,
  // its data offset recorded and |length_unresolved| set, so that a caller
  // holding the length elsewhere can read the data itself.
  bool keep_streams_with_unresolved_length = false;
};

// UnreadableObject: an object the cross-reference data lists as in use or
// compressed that the loader could not read; it is absent from the document.
struct UnreadableObject {
  ObjectId id;
  std::string reason;
};

// ResourceDict: one resource dictionary of a page, the page's own first, then
// those of its ancestors nearest first. |id| is set when the /Resources entry
// was a reference.
struct ResourceDict {
  std::optional<ObjectId> id;
  const Dictionary* dict = nullptr;
};

// kMaxMemoisedFontBytes: the estimated size of the analysed font records one
// Document keeps; records past it are not kept (and so analysed again).
inline constexpr size_t kMaxMemoisedFontBytes = 67'108'864;

// ReadMemo: records by key, kept for one Document instance, each with the
// ids of every object making it asked the document for (present or not). A
// change to any of those objects drops the record. A copy, or the source
// and target of a move, starts empty: records are never carried to another
// object table. A record that would take the records past |Cap| estimated
// bytes is not kept. Safe for concurrent readers of a const Document.
template <class Key, class Record, size_t Cap>
class ReadMemo {
 public:
  ReadMemo() = default;
  ReadMemo(const ReadMemo&) {}
  ReadMemo(ReadMemo&& other) noexcept { other.clear(); }
  ReadMemo& operator=(const ReadMemo& other) {
    if (this != &other) clear();
    return *this;
  }
  ReadMemo& operator=(ReadMemo&& other) noexcept {
    clear();
    other.clear();
    return *this;
  }

  // find returns the record kept for |key| and adds its reads to |reads|
  // when not null; an empty record when none is kept.
  Record find(const Key& key, std::vector<ObjectId>* reads) const {
    std::lock_guard lock(mutex_);
    auto it = records_.find(key);
    if (it == records_.end()) return Record();
    if (reads != nullptr) reads->insert(reads->end(), it->second.reads.begin(), it->second.reads.end());
    return it->second.record;
  }
  // keep stores |record| for |key| with the ids it was read from, unless the
  // records would exceed |Cap| with its |bytes| (the reads counted in).
  void keep(const Key& key, Record record, std::vector<ObjectId> reads, size_t bytes) {
    // Each read is held twice: in the record and in the index by object.
    constexpr size_t kReadBytes = 3 * sizeof(ObjectId) + 48;
    if (bytes > Cap || reads.size() > (Cap - bytes) / kReadBytes) return;
    bytes += reads.size() * kReadBytes;
    std::lock_guard lock(mutex_);
    if (records_.count(key) != 0 || bytes > Cap - bytes_) return;
    for (ObjectId read : reads) readers_[read].insert(key);
    records_.emplace(key, Kept{std::move(record), std::move(reads), bytes});
    bytes_ += bytes;
  }
  // forget drops every record read from object |id|.
  void forget(ObjectId id) {
    std::lock_guard lock(mutex_);
    auto readers = readers_.find(id);
    if (readers == readers_.end()) return;
    const std::set<Key> keys = std::move(readers->second);
    readers_.erase(readers);
    for (const Key& key : keys) {
      if (auto it = records_.find(key); it != records_.end()) drop(it);
    }
  }
  void clear() noexcept {
    std::lock_guard lock(mutex_);
    records_.clear();
    readers_.clear();
    bytes_ = 0;
  }

 private:
  struct Kept {
    Record record;
    std::vector<ObjectId> reads;  // sorted, unique
    size_t bytes = 0;
  };
  void drop(typename std::map<Key, Kept>::iterator it) {
    for (ObjectId read : it->second.reads) {
      auto readers = readers_.find(read);
      if (readers == readers_.end()) continue;
      readers->second.erase(it->first);
      if (readers->second.empty()) readers_.erase(readers);
    }
    bytes_ -= it->second.bytes;
    records_.erase(it);
  }

  mutable std::mutex mutex_;
  std::map<Key, Kept> records_;
  std::map<ObjectId, std::set<Key>> readers_;  // object read -> records read from it
  size_t bytes_ = 0;
};

// FontRecordMemo: analysed font records by font dictionary id.
using FontRecordMemo = ReadMemo<ObjectId, std::shared_ptr<const FontInfo>, kMaxMemoisedFontBytes>;

// ContentReadKey: one reading of content: how it was read (|kind|, the
// reader's own number) and the ids of the streams it read, in order.
struct ContentReadKey {
  uint8_t kind = 0;
  std::vector<ObjectId> ids;
  auto operator<=>(const ContentReadKey&) const = default;
};

// kMaxMemoisedContentBytes: the estimated size of the content readings one
// Document keeps; a reading past it is not kept (and so read again). Room
// for one stream of the most operations one reading may hold.
inline constexpr size_t kMaxMemoisedContentBytes = 402'653'184;

// ContentReadMemo: content readings by key, kept as the font records are.
// Only readings of content marked as shared (drawn by more than one page)
// are kept: content drawn once is read once by each reader, and keeping it
// would only hold the heap of every page at once. The readings are held
// type-erased: only the content layer knows their type, and it alone keeps
// and finds them, each kind with one type. A copy or move starts without
// marks too.
class ContentReadMemo {
 public:
  ContentReadMemo() = default;
  ContentReadMemo(const ContentReadMemo&) {}
  ContentReadMemo(ContentReadMemo&& other) noexcept { other.reset(); }
  ContentReadMemo& operator=(const ContentReadMemo& other) {
    if (this != &other) reset();
    return *this;
  }
  ContentReadMemo& operator=(ContentReadMemo&& other) noexcept {
    reset();
    other.reset();
    return *this;
  }

  std::shared_ptr<const void> find(const ContentReadKey& key, std::vector<ObjectId>* reads) const {
    return readings_.find(key, reads);
  }
  // keep stores |reading| as ReadMemo::keep does, when its ids are marked.
  void keep(const ContentReadKey& key, std::shared_ptr<const void> reading, std::vector<ObjectId> reads, size_t bytes);
  // mark_shared marks the content of the streams |ids| (in that order) as
  // drawn by more than one page, or a form by more than one drawing.
  void mark_shared(std::vector<ObjectId> ids);
  bool shared(const std::vector<ObjectId>& ids) const;
  void forget(ObjectId id) { readings_.forget(id); }
  // clear drops every reading; the marks stay.
  void clear() noexcept { readings_.clear(); }

 private:
  void reset() noexcept;

  ReadMemo<ContentReadKey, std::shared_ptr<const void>, kMaxMemoisedContentBytes> readings_;
  mutable std::mutex mutex_;
  std::set<std::vector<ObjectId>> shared_;
};

// load_build_budget returns the bytes the values of a load of a file of
// |file_size| bytes may take; load_build_refusal the error of a load that
// would take more.
uint64_t load_build_budget(uint64_t file_size);
PdfError load_build_refusal(uint64_t file_size);

// load_objects_refusal returns the error of a load refused because the
// cross-reference data lists |listed| objects in use, more than
// kMaxLoadObjects.
PdfError load_objects_refusal(size_t listed);

// listed_object_count returns how many objects the cross-reference data of
// |bytes| lists in use, reading that data alone and no object, within the
// bounds Document::load keeps while reading it; it fails as that load would
// fail there. A caller about to hand the file to a heavier reader learns at
// once whether the file holds more objects than may be read.
Result<size_t, PdfError> listed_object_count(std::string_view bytes);

class Document {
 public:
  // A new empty document (version 1.7, empty trailer, no objects).
  Document();

  // load reads |bytes| as a PDF file: the cross-reference chain from the last
  // "startxref" (classic tables, cross-reference streams, hybrid files and
  // /Prev links, newer sections winning), then every in-use object from its
  // offset and every compressed object from its object stream. Offsets count
  // from the first "%PDF-". Stream data is kept as stored; nothing is
  // decrypted (see encrypted()). Objects that cannot be read are left out and
  // listed in unreadable() (the first kMaxUnreadableListed of them; all are
  // counted in unreadable_count()). The cross-reference data may list no more
  // objects, over all its sections, than the file has bytes: more cannot
  // all be in it, and the load fails (Limit) rather than try each one.
  // Object and cross-reference streams decode to at
  // most kMaxModelStreamDecode bytes each and kMaxModelDecodeTotal together;
  // the members of an object stream beyond that are unreadable (Limit).
  // The values read may take at most load_build_budget(bytes.size()) bytes;
  // past that the load fails with load_build_refusal (Limit).
  // A file listing more than kMaxLoadObjects objects in use fails with
  // load_objects_refusal (Limit) before any object is read.
  // Fails when the cross-reference data or the trailer cannot be read or a
  // bound is reached while reading them.
  static Result<Document, PdfError> load(std::string_view bytes, const LoadOptions& options = {});

  const std::string& version() const { return version_; }
  void set_version(std::string v) {
    fonts_.clear();
    contents_.clear();
    tables_.clear();
    version_ = std::move(v);
  }
  // encrypted returns true when the trailer carries /Encrypt.
  bool encrypted() const { return encrypted_; }

  const Dictionary& trailer() const { return trailer_; }
  Dictionary& trailer_mut() {
    fonts_.clear();
    contents_.clear();
    tables_.clear();
    return trailer_;
  }

  // objects returns the object table in ascending id order.
  const std::map<ObjectId, Object>& objects() const { return objects_; }
  // xref returns the file's own cross-reference table by object number (empty
  // for a document not loaded from a file).
  const std::map<uint32_t, XrefEntry>& xref() const { return xref_; }
  const std::vector<UnreadableObject>& unreadable() const { return unreadable_; }
  size_t unreadable_count() const { return unreadable_count_; }

  // find returns the object stored under |id| without following a reference
  // stored there, or nullptr when there is none (a stored null is an object).
  const Object* find(ObjectId id) const;
  Object* find_mut(ObjectId id);
  // get returns the object stored under |id|, following references stored
  // there for at most 128 further hops. Fails with Missing for an absent
  // object anywhere on the chain and with Limit beyond 128 hops.
  Result<const Object*, PdfError> get(ObjectId id) const;
  Result<Object*, PdfError> get_mut(ObjectId id);
  // resolve returns |obj| itself, or get() of the reference it is.
  Result<const Object*, PdfError> resolve(const Object& obj) const;
  // get_dict returns the dictionary (not a stream's) reached by get().
  Result<const Dictionary*, PdfError> get_dict(ObjectId id) const;

  // add stores |obj| under the number after the highest in use, generation
  // 0. Fails with Limit when that number would exceed kMaxXrefEntries.
  Result<ObjectId, PdfError> add(Object obj);
  // set stores |obj| under |id|, adding or replacing.
  void set(ObjectId id, Object obj);
  // replace stores |obj| under an existing |id|; Missing when there is none.
  PdfStatus replace(ObjectId id, Object obj);
  // remove drops the object under |id|; returns whether there was one.
  bool remove(ObjectId id);
  uint32_t max_object_number() const;

  // catalog returns the dictionary the trailer's /Root leads to.
  Result<const Dictionary*, PdfError> catalog() const;

  // page_ids walks the page tree from the catalog's /Pages and returns the
  // page objects in page order. Kids must be references; a node is a page
  // tree node when /Type is /Pages or, without /Type, when it has /Kids.
  // Fails on a loop, a depth above 64, more than 1,048,576 nodes, or a node
  // that is missing or not a dictionary.
  Result<std::vector<ObjectId>, PdfError> page_ids() const;
  // page_contents returns the ids of the page's content streams in /Contents
  // order (a reference, or an array of references possibly behind one
  // reference). Entries that are not references are skipped; no /Contents
  // gives an empty list.
  Result<std::vector<ObjectId>, PdfError> page_contents(ObjectId page) const;
  // page_resources returns the page's resource dictionaries and those it
  // inherits, nearest first. Fails when a /Resources entry is neither a
  // dictionary nor a reference to one (null counts as absent), or the /Parent
  // chain loops or exceeds the page-tree depth.
  Result<std::vector<ResourceDict>, PdfError> page_resources(ObjectId page) const;

  // Objects the writer leaves out: cross-reference streams read at load and
  // object streams whose members were expanded into the table. Replacing or
  // removing such an object forgets the mark.
  bool is_dropped_on_save(ObjectId id) const { return dropped_on_save_.count(id) != 0; }

  // Analysed font records kept for this instance (see font.hpp's
  // document_font), by the id of the font dictionary's object. Every
  // non-const member above drops the records read from the objects it may
  // change (the trailer and version: all of them), so no record outlives
  // what it was read from. A pointer or reference taken from a mutable
  // accessor must therefore not be written through after fonts of the
  // document were analysed again: take it anew.
  //
  // ReadTrace: while alive, collects on its own thread the id of every object
  // |doc| is asked for (found or not); traces nest, an inner one's ids
  // reaching the outer ones too.
  class ReadTrace {
   public:
    explicit ReadTrace(const Document& doc);
    ~ReadTrace();
    ReadTrace(const ReadTrace&) = delete;
    ReadTrace& operator=(const ReadTrace&) = delete;
    // take returns the ids collected so far, sorted and unique.
    std::vector<ObjectId> take();

   private:
    friend class Document;
    const Document* doc_;
    ReadTrace* outer_;
    std::vector<ObjectId> ids_;
  };
  // memoised_font returns the record kept for |id|, whose reads reach the
  // active trace of this document on this thread, if any.
  std::shared_ptr<const FontInfo> memoised_font(ObjectId id) const;
  void memoise_font(ObjectId id, std::shared_ptr<const FontInfo> record, std::vector<ObjectId> reads,
                    size_t bytes) const {
    fonts_.keep(id, std::move(record), std::move(reads), bytes);
  }
  // Content readings kept for this instance (see content/model.hpp), under
  // the same rule as the font records. memoised_content returns the reading
  // kept for |key|, whose reads reach the active trace of this document on
  // this thread, if any; content_readings is the memo itself.
  std::shared_ptr<const void> memoised_content(const ContentReadKey& key) const;
  ContentReadMemo& content_readings() const { return contents_; }
  // Tables read from one object and shared by the records of many (a
  // /Widths array many fonts name), kept by the object's id under the same
  // rule, so that such an object is read once however often it is named.
  // Held type-erased: only the reader knows the table's type.
  std::shared_ptr<const void> memoised_table(ObjectId id) const;
  void memoise_table(ObjectId id, std::shared_ptr<const void> table, std::vector<ObjectId> reads, size_t bytes) const {
    tables_.keep(id, std::move(table), std::move(reads), bytes);
  }

 private:
  friend class DocumentLoader;
  // note_read adds |id| to this document's traces alive on this thread.
  void note_read(ObjectId id) const;

  std::string version_ = "1.7";
  bool encrypted_ = false;
  Dictionary trailer_;
  std::map<ObjectId, Object> objects_;
  std::map<uint32_t, XrefEntry> xref_;
  std::vector<UnreadableObject> unreadable_;
  size_t unreadable_count_ = 0;
  std::set<ObjectId> dropped_on_save_;
  mutable FontRecordMemo fonts_;
  mutable ContentReadMemo contents_;
  mutable ReadMemo<ObjectId, std::shared_ptr<const void>, kMaxMemoisedFontBytes> tables_;
};

// ObjectStreamMember: one object held by an object stream.
struct ObjectStreamMember {
  ObjectId id;  // generation 0
  Object object;
};

// parse_object_stream reads the members of an object stream: every number
// pair of the header before /First (not limited by /N, at most
// kMaxObjectStreamMembers), each member's value at /First plus its offset.
// The data is decoded when /Filter is /FlateDecode (at most
// kMaxModelStreamDecode bytes). Fails with a sentence when the header or a
// member cannot be read.
Result<std::vector<ObjectStreamMember>, PdfError> parse_object_stream(const Stream& stream);

// parse_pdf_value reads |bytes| as exactly one direct PDF value (references
// allowed, streams not); white space and comments may surround it.
Result<Object, PdfError> parse_pdf_value(std::string_view bytes);

}  // namespace veskar
