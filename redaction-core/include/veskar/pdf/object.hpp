// PDF values of our own object model: null, boolean, integer (signed 64-bit),
// real (32-bit float), string (bytes, literal or hexadecimal form), name
// (bytes), array, insertion-ordered dictionary, stream (dictionary and the
// bytes as stored) and reference (object id). Verification must not trust the
// parser that made a file, so this model owes nothing to the outside tool.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "veskar/base/result.hpp"

namespace veskar {

// PdfErrorKind: the classes of failure of the object model; each has its own
// prefix in the display text.
enum class PdfErrorKind {
  Parse,          // "couldn't parse input: {}"
  InvalidStream,  // "invalid stream: {}"
  Xref,           // "invalid cross-reference data: {}"
  Missing,        // "object not found: {}"
  Type,           // "type mismatch: {}"
  Limit,          // "limit reached: {}"
  Io,             // "io error: {}"
};

// PdfError: one failure of the object model with its sentence.
struct PdfError {
  PdfErrorKind kind = PdfErrorKind::Parse;
  std::string detail;

  static PdfError parse(std::string d) { return {PdfErrorKind::Parse, std::move(d)}; }
  static PdfError invalid_stream(std::string d) { return {PdfErrorKind::InvalidStream, std::move(d)}; }
  static PdfError xref(std::string d) { return {PdfErrorKind::Xref, std::move(d)}; }
  static PdfError missing(std::string d) { return {PdfErrorKind::Missing, std::move(d)}; }
  static PdfError type(std::string d) { return {PdfErrorKind::Type, std::move(d)}; }
  static PdfError limit(std::string d) { return {PdfErrorKind::Limit, std::move(d)}; }
  static PdfError io(std::string d) { return {PdfErrorKind::Io, std::move(d)}; }

  // text returns the display text: the kind's prefix and the detail.
  std::string text() const;
  bool operator==(const PdfError&) const = default;
};

using PdfStatus = Result<void, PdfError>;

// ObjectId: object number (unsigned 32-bit) and generation (unsigned 16-bit);
// ordered by number, then generation.
struct ObjectId {
  uint32_t number = 0;
  uint16_t generation = 0;
  auto operator<=>(const ObjectId&) const = default;
  bool operator==(const ObjectId&) const = default;
};

// ObjectIdHash: hash of an ObjectId for unordered containers.
struct ObjectIdHash {
  size_t operator()(ObjectId id) const noexcept {
    return std::hash<uint64_t>()((uint64_t{id.number} << 16) | id.generation);
  }
};

// object_id_text returns "N G R".
std::string object_id_text(ObjectId id);

// Bounds shared by the parser and the writer.
inline constexpr size_t kMaxNesting = 100;          // arrays and dictionaries inside each other
inline constexpr uint32_t kMaxReferenceHops = 128;  // further references followed by get

enum class ObjectKind { Null, Boolean, Integer, Real, String, Name, Array, Dictionary, Stream, Reference };

// object_kind_name returns "null", "boolean", ... for messages.
const char* object_kind_name(ObjectKind kind);

class Object;
class Dictionary;

namespace pdf_detail {
class ValueParser;
}

// PdfString: the bytes of a string and whether the file wrote it in
// hexadecimal form (the writer keeps the form).
struct PdfString {
  std::string bytes;
  bool hex = false;
  bool operator==(const PdfString& o) const { return bytes == o.bytes; }
};

// PdfName: the bytes of a name without the slash, escapes decoded.
struct PdfName {
  std::string bytes;
  bool operator==(const PdfName&) const = default;
};

using Array = std::vector<Object>;

struct DictEntry;

// Dictionary: name → object, iterated in insertion order. Setting an existing
// key replaces its value in place; removing keeps the order of the others.
class Dictionary {
 public:
  Dictionary();
  Dictionary(const Dictionary& other);
  Dictionary(Dictionary&& other) noexcept;
  Dictionary& operator=(const Dictionary& other);
  Dictionary& operator=(Dictionary&& other) noexcept;
  ~Dictionary();

  size_t size() const;
  bool empty() const { return size() == 0; }
  // get returns the value stored under |key| (a present /Key null is the null
  // object), or nullptr when the key is absent.
  const Object* get(std::string_view key) const;
  Object* get(std::string_view key);
  bool has(std::string_view key) const { return get(key) != nullptr; }
  // set stores |value| under |key|, replacing a present value in its place.
  void set(std::string_view key, Object value);
  // remove drops |key|; returns whether it was present.
  bool remove(std::string_view key);
  // type_is returns true when /Type is the name |type| (not following references).
  bool type_is(std::string_view type) const;
  // name_of returns the bytes of the name stored directly under |key|, or none.
  std::optional<std::string> name_of(std::string_view key) const;

  const std::vector<DictEntry>& entries() const;
  // entries_mut gives the entries for edits in place (values, order, or
  // erasing); keys must stay unique. Lookups scan until the next set().
  std::vector<DictEntry>& entries_mut();

  bool operator==(const Dictionary& other) const;

 private:
  struct KeyHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using Index = std::unordered_map<std::string, size_t, KeyHash, std::equal_to<>>;
  void rebuild_index();
  std::vector<DictEntry> entries_;
  // Built by the editing operations only (never by a lookup), so that
  // concurrent reads of a shared dictionary are safe.
  std::unique_ptr<Index> index_;
};

// Stream: its dictionary and its data as stored in the file (still encoded).
// |data_offset| is where the data began in the loaded bytes (none for a
// stream made in memory); |length_unresolved| marks a stream whose /Length
// could not be resolved while loading (data empty; see LoadOptions).
struct Stream {
  Dictionary dict;
  std::string data;
  std::optional<uint64_t> data_offset;
  bool length_unresolved = false;
  bool operator==(const Stream& o) const { return dict == o.dict && data == o.data; }
};

namespace pdf_detail {

// StreamBox holds an Object's stream on the heap. A stream inline would make
// every value as large as itself (96 bytes instead of 48), and arrays,
// dictionaries and content operands are almost all small values. Copies are
// deep, as every Object copy is; a moved-from box is empty.
class StreamBox {
 public:
  explicit StreamBox(Stream s) : stream_(std::make_unique<Stream>(std::move(s))) {}
  StreamBox(const StreamBox& other) : stream_(other.stream_ ? std::make_unique<Stream>(*other.stream_) : nullptr) {}
  StreamBox(StreamBox&&) noexcept = default;
  StreamBox& operator=(const StreamBox& other) {
    if (this != &other) stream_ = other.stream_ ? std::make_unique<Stream>(*other.stream_) : nullptr;
    return *this;
  }
  StreamBox& operator=(StreamBox&&) noexcept = default;
  ~StreamBox() = default;

  Stream* get() const { return stream_.get(); }
  bool operator==(const StreamBox& other) const {
    if (!stream_ || !other.stream_) return stream_ == other.stream_;
    return *stream_ == *other.stream_;
  }

 private:
  std::unique_ptr<Stream> stream_;
};

}  // namespace pdf_detail

// Object: one PDF value. Copies are deep.
class Object {
 public:
  Object() = default;  // null
  Object(Array a);
  Object(Dictionary d);
  Object(Stream s);
  Object(PdfString s);
  Object(PdfName n);
  Object(ObjectId id);

  static Object null() { return Object(); }
  static Object boolean(bool b);
  static Object integer(int64_t i);
  static Object real(float f);
  static Object name(std::string_view bytes);
  static Object string(std::string_view bytes, bool hex = false);
  static Object reference(uint32_t number, uint16_t generation = 0);

  ObjectKind kind() const { return static_cast<ObjectKind>(value_.index()); }
  bool is_null() const { return kind() == ObjectKind::Null; }
  bool is_number() const { return kind() == ObjectKind::Integer || kind() == ObjectKind::Real; }

  std::optional<bool> as_bool() const;
  std::optional<int64_t> as_integer() const;
  std::optional<float> as_real() const;
  // as_number returns an integer or a real widened to double.
  std::optional<double> as_number() const;
  const std::string* as_name() const;
  bool is_name(std::string_view bytes) const;
  const PdfString* as_string() const;
  const Array* as_array() const;
  Array* as_array();
  const Dictionary* as_dict() const;
  Dictionary* as_dict();
  const Stream* as_stream() const;
  Stream* as_stream();
  std::optional<ObjectId> as_reference() const;
  // dict_of returns the dictionary of a dictionary or of a stream.
  const Dictionary* dict_of() const;
  Dictionary* dict_of();

  bool operator==(const Object& o) const;

 private:
  // The parser builds each value in its place on its stack: a temporary
  // moved in would cost two more visits of the variant per operand.
  friend class pdf_detail::ValueParser;

  std::variant<std::monostate, bool, int64_t, float, PdfString, PdfName, Array, Dictionary, pdf_detail::StreamBox,
               ObjectId>
      value_;
};

struct DictEntry {
  std::string key;
  Object value;
  bool operator==(const DictEntry&) const = default;
};

}  // namespace veskar
