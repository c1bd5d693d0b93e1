/*
 * Implements the value model for PDF objects: Object wraps a variant with one alternative per
 * kind, and Dictionary keeps its entries in insertion order in a vector. Once a dictionary grows,
 * a hash index maps each key to its position in that vector, so code that moves entries has to
 * drop or rebuild the index. Typed accessors return null or nullopt when the object holds another
 * kind. The numeric variant positions used by constructors, factories and accessors must agree
 * with each other and with the variant's declaration.
 */
#include "veskar/pdf/object.hpp"

#include <cstring>

namespace veskar {

std::string PdfError::text() const {
  const char* prefix = "";
  switch (kind) {
    case PdfErrorKind::Parse:
      prefix = "couldn't parse input: ";
      break;
    case PdfErrorKind::InvalidStream:
      prefix = "invalid stream: ";
      break;
    case PdfErrorKind::Xref:
      prefix = "invalid cross-reference data: ";
      break;
    case PdfErrorKind::Missing:
      prefix = "object not found: ";
      break;
    case PdfErrorKind::Type:
      prefix = "type mismatch: ";
      break;
    case PdfErrorKind::Limit:
      prefix = "limit reached: ";
      break;
    case PdfErrorKind::Io:
      prefix = "io error: ";
      break;
  }
  // A kind that matches no case leaves the prefix empty, so the detail still comes out on its own.
  return prefix + detail;
}

// Number 12 with generation 0 gives "12 0 R", the way a reference is written in a PDF file.
std::string object_id_text(ObjectId id) {
  return std::to_string(id.number) + " " + std::to_string(id.generation) + " R";
}

const char* object_kind_name(ObjectKind kind) {
  switch (kind) {
    case ObjectKind::Null:
      return "null";
    case ObjectKind::Boolean:
      return "boolean";
    case ObjectKind::Integer:
      return "integer";
    case ObjectKind::Real:
      return "real";
    case ObjectKind::String:
      return "string";
    case ObjectKind::Name:
      return "name";
    case ObjectKind::Array:
      return "array";
    case ObjectKind::Dictionary:
      return "dictionary";
    case ObjectKind::Stream:
      return "stream";
    case ObjectKind::Reference:
      return "reference";
  }
  return "unknown";
}

// Dictionaries with more entries than this get a hash index, so that a
// hostile dictionary with many keys does not make lookups quadratic.
static constexpr size_t kIndexThreshold = 12;

Dictionary::Dictionary() = default;
// The copy gets an index exactly when the source has one, built afresh over its own entries.
Dictionary::Dictionary(const Dictionary& other) : entries_(other.entries_) {
  if (other.index_) rebuild_index();
}
Dictionary::Dictionary(Dictionary&& other) noexcept
    : entries_(std::move(other.entries_)), index_(std::move(other.index_)) {}
Dictionary& Dictionary::operator=(const Dictionary& other) {
  if (this != &other) {
    entries_ = other.entries_;
    // The old index holds positions in the entries just replaced. If it stayed while the source
    // had none, get would look up stale positions.
    index_.reset();
    if (other.index_) rebuild_index();
  }
  return *this;
}
Dictionary& Dictionary::operator=(Dictionary&& other) noexcept {
  entries_ = std::move(other.entries_);
  index_ = std::move(other.index_);
  return *this;
}
Dictionary::~Dictionary() = default;

size_t Dictionary::size() const { return entries_.size(); }

void Dictionary::rebuild_index() {
  auto idx = std::make_unique<Index>();
  idx->reserve(entries_.size());
  for (size_t i = 0; i < entries_.size(); ++i) (*idx)[entries_[i].key] = i;
  index_ = std::move(idx);
}

// The returned pointer points into the entry vector. Adding a key with set may reallocate that
// vector and remove shifts later entries, so look the key up again after either.
const Object* Dictionary::get(std::string_view key) const {
  if (index_) {
    auto it = index_->find(key);
    return it == index_->end() ? nullptr : &entries_[it->second].value;
  }
  for (const auto& e : entries_) {
    if (e.key == key) return &e.value;
  }
  return nullptr;
}

Object* Dictionary::get(std::string_view key) {
  return const_cast<Object*>(static_cast<const Dictionary*>(this)->get(key));
}

void Dictionary::set(std::string_view key, Object value) {
  // With 12 entries and no index, the index is built before the lookup, so adding a 13th key
  // already uses it. The new key is then recorded at position 12. Overwriting a key keeps its
  // place in the order.
  if (!index_ && entries_.size() >= kIndexThreshold) rebuild_index();
  if (Object* existing = get(key)) {
    *existing = std::move(value);
    return;
  }
  entries_.push_back(DictEntry{std::string(key), std::move(value)});
  if (index_) (*index_)[entries_.back().key] = entries_.size() - 1;
}

bool Dictionary::remove(std::string_view key) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->key == key) {
      entries_.erase(it);
      // Erasing shifts every later entry down by one, which makes the stored positions wrong.
      // Going from 14 entries to 13 rebuilds the index; going from 13 to 12 leaves the dictionary
      // to linear search.
      index_.reset();
      if (entries_.size() > kIndexThreshold) rebuild_index();
      return true;
    }
  }
  return false;
}

bool Dictionary::type_is(std::string_view type) const {
  const Object* t = get("Type");
  return t != nullptr && t->is_name(type);
}

std::optional<std::string> Dictionary::name_of(std::string_view key) const {
  const Object* v = get(key);
  if (v == nullptr) return std::nullopt;
  const std::string* n = v->as_name();
  if (n == nullptr) return std::nullopt;
  return *n;
}

const std::vector<DictEntry>& Dictionary::entries() const { return entries_; }
// The caller may rename, reorder or erase entries, so the index is dropped first and lookups scan
// the vector. A later set can build a new index, so call this again before further edits rather
// than keeping the old reference.
std::vector<DictEntry>& Dictionary::entries_mut() {
  index_.reset();
  return entries_;
}

// Entries are compared position by position, so the same keys in a different order compare
// unequal. Whether either side has an index plays no part.
bool Dictionary::operator==(const Dictionary& other) const { return entries_ == other.entries_; }

Object::Object(Array a) : value_(std::in_place_index<6>, std::move(a)) {}
Object::Object(Dictionary d) : value_(std::in_place_index<7>, std::move(d)) {}
Object::Object(Stream s) : value_(std::in_place_index<8>, std::move(s)) {}

// Arrays, dictionaries and content operands are almost all small values; the
// stream is the one large alternative and lives in its box.
static_assert(sizeof(Object) <= 48);
Object::Object(PdfString s) : value_(std::in_place_index<4>, std::move(s)) {}
Object::Object(PdfName n) : value_(std::in_place_index<5>, std::move(n)) {}
Object::Object(ObjectId id) : value_(std::in_place_index<9>, id) {}

Object Object::boolean(bool b) {
  Object o;
  o.value_.emplace<1>(b);
  return o;
}
Object Object::integer(int64_t i) {
  Object o;
  o.value_.emplace<2>(i);
  return o;
}
Object Object::real(float f) {
  Object o;
  o.value_.emplace<3>(f);
  return o;
}
Object Object::name(std::string_view bytes) { return Object(PdfName{std::string(bytes)}); }
Object Object::string(std::string_view bytes, bool hex) { return Object(PdfString{std::string(bytes), hex}); }
Object Object::reference(uint32_t number, uint16_t generation) { return Object(ObjectId{number, generation}); }

std::optional<bool> Object::as_bool() const {
  if (auto* p = std::get_if<1>(&value_)) return *p;
  return std::nullopt;
}
std::optional<int64_t> Object::as_integer() const {
  if (auto* p = std::get_if<2>(&value_)) return *p;
  return std::nullopt;
}
std::optional<float> Object::as_real() const {
  if (auto* p = std::get_if<3>(&value_)) return *p;
  return std::nullopt;
}
// Accepts both numeric kinds, unlike as_integer and as_real, which never convert. Integers beyond
// 2^53 in magnitude may be rounded by the cast.
std::optional<double> Object::as_number() const {
  if (auto* p = std::get_if<2>(&value_)) return static_cast<double>(*p);
  if (auto* p = std::get_if<3>(&value_)) return static_cast<double>(*p);
  return std::nullopt;
}
const std::string* Object::as_name() const {
  if (auto* p = std::get_if<5>(&value_)) return &p->bytes;
  return nullptr;
}
bool Object::is_name(std::string_view bytes) const {
  const std::string* n = as_name();
  return n != nullptr && *n == bytes;
}
const PdfString* Object::as_string() const { return std::get_if<4>(&value_); }
const Array* Object::as_array() const { return std::get_if<6>(&value_); }
Array* Object::as_array() { return std::get_if<6>(&value_); }
const Dictionary* Object::as_dict() const { return std::get_if<7>(&value_); }
Dictionary* Object::as_dict() { return std::get_if<7>(&value_); }
const Stream* Object::as_stream() const {
  // The variant holds a box, so the stream inside it has to be unwrapped; the pointer stays owned
  // by this object.
  const auto* box = std::get_if<8>(&value_);
  return box != nullptr ? box->get() : nullptr;
}
Stream* Object::as_stream() {
  auto* box = std::get_if<8>(&value_);
  return box != nullptr ? box->get() : nullptr;
}
std::optional<ObjectId> Object::as_reference() const {
  if (auto* p = std::get_if<9>(&value_)) return *p;
  return std::nullopt;
}
// Lets callers treat a dictionary and a stream alike where only the keys matter.
const Dictionary* Object::dict_of() const {
  if (auto* d = as_dict()) return d;
  if (auto* s = as_stream()) return &s->dict;
  return nullptr;
}
Dictionary* Object::dict_of() {
  if (auto* d = as_dict()) return d;
  if (auto* s = as_stream()) return &s->dict;
  return nullptr;
}

bool Object::operator==(const Object& o) const {
  // Kinds must match first, so integer 1 and real 1.0 are unequal. For reals, 0.0 and -0.0 differ,
  // while two NaNs with the same bits are equal.
  if (value_.index() != o.value_.index()) return false;
  if (kind() == ObjectKind::Real) {
    // Compare bit patterns so that equality is exact and total.
    float a = std::get<3>(value_), b = std::get<3>(o.value_);
    return std::memcmp(&a, &b, sizeof a) == 0;
  }
  return value_ == o.value_;
}

}  // namespace veskar
