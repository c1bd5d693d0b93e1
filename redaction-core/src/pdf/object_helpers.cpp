/*
 * Helpers that read typed values out of a document or out of content operators. The resolving
 * functions build on resolve_object, which turns a reference into its target, and then narrow the
 * result to one kind, giving null or nullopt when either step fails. Variants ending in "owned"
 * return copies, while the others return borrowed pointers. The operand functions take no document
 * and work on the operands as they stand, either reading numbers or looking for replacement text
 * in marked-content operators.
 */
#include "veskar/pdf/object_helpers.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "veskar/pdf/raw_lexer.hpp"

namespace veskar {

// ---- Resolution -------------------------------------------------------------

const Object* resolve_object(const Document& doc, const Object* obj) {
  // Null passes through, so callers can hand in the result of a dictionary lookup unchecked. A
  // direct object comes back as the caller's own pointer, and a failed lookup becomes null with
  // its error dropped.
  if (obj == nullptr) return nullptr;
  auto ref = obj->as_reference();
  if (!ref) return obj;
  auto got = doc.get(*ref);
  return got ? got.value() : nullptr;
}

const Dictionary* resolve_dict(const Document& doc, const Object* obj) {
  const Object* r = resolve_object(doc, obj);
  // A stream gives null here, because as_dict does not look inside streams; dict_copy_of accepts
  // one.
  return r != nullptr ? r->as_dict() : nullptr;
}

const Object* one_hop(const Document& doc, const Object* obj) {
  if (obj == nullptr) return nullptr;
  if (auto id = obj->as_reference()) return doc.find(*id);
  return obj;
}

Dictionary* catalog_mut(Document& doc) {
  // Root may be a reference or a direct dictionary, and both are handled. Null means that it is
  // absent, does not resolve or is not a dictionary.
  Object* root = doc.trailer_mut().get("Root");
  if (root == nullptr) return nullptr;
  if (auto ref = root->as_reference()) {
    auto target = doc.get_mut(*ref);
    return target ? target.value()->as_dict() : nullptr;
  }
  return root->as_dict();
}

const Array* resolve_array(const Document& doc, const Object* obj) {
  const Object* r = resolve_object(doc, obj);
  return r != nullptr ? r->as_array() : nullptr;
}

std::optional<std::string> resolve_name(const Document& doc, const Object* obj) {
  const Object* r = resolve_object(doc, obj);
  if (r == nullptr) return std::nullopt;
  const std::string* n = r->as_name();
  if (n == nullptr) return std::nullopt;
  return *n;
}

Result<Object, PdfError> resolve_owned(const Document& doc, const Object& obj) {
  auto r = doc.resolve(obj);
  // Passes the document's error on, where resolve_object reduces it to null. On success the object
  // is copied, so the result can be changed without touching the document.
  if (!r) return fail(r.take_error());
  return *r.value();
}

std::optional<Dictionary> resolve_dict_owned(const Document& doc, const Object* obj) {
  const Dictionary* d = resolve_dict(doc, obj);
  if (d == nullptr) return std::nullopt;
  return *d;
}

std::optional<Array> resolve_array_owned(const Document& doc, const Object* obj) {
  const Array* a = resolve_array(doc, obj);
  if (a == nullptr) return std::nullopt;
  return *a;
}

std::optional<Dictionary> dict_copy_of(const Document& doc, ObjectId id) {
  auto got = doc.get(id);
  if (!got) return std::nullopt;
  // dict_of also accepts a stream and gives its dictionary, so the copy leaves the stream's data
  // behind.
  const Dictionary* d = got.value()->dict_of();
  if (d == nullptr) return std::nullopt;
  return *d;
}

// ---- Numbers ----------------------------------------------------------------

std::optional<double> resolve_number(const Document& doc, const Object* obj) {
  const Object* r = resolve_object(doc, obj);
  if (r == nullptr) return std::nullopt;
  // Integers go straight to double here, so 16777217 stays exact; resolve_f32 would round it to
  // 16777216.
  if (auto i = r->as_integer()) return static_cast<double>(*i);
  if (auto f = r->as_real()) return static_cast<double>(*f);
  return std::nullopt;
}

// f32_reading returns a Real, or an Integer rounded to the nearest float.
static std::optional<float> f32_reading(const Object& obj) {
  if (auto i = obj.as_integer()) return static_cast<float>(*i);
  if (auto f = obj.as_real()) return *f;
  return std::nullopt;
}

std::optional<float> resolve_f32(const Document& doc, const Object* obj) {
  const Object* r = resolve_object(doc, obj);
  if (r == nullptr) return std::nullopt;
  return f32_reading(*r);
}

// ---- Collectors ---------------------------------------------------------------

std::optional<std::vector<double>> collect_numbers(const Document& doc, const Array& array) {
  std::vector<double> out;
  out.reserve(array.size());
  for (const Object& e : array) {
    auto f = resolve_f32(doc, &e);
    // One element that is missing or not a number fails the whole array, while an empty array
    // gives an empty list. Values pass through float before being widened, so they carry float
    // precision.
    if (!f) return std::nullopt;
    out.push_back(static_cast<double>(*f));
  }
  return out;
}

std::optional<double> next_finite_number(const Document& doc, const Object& obj) {
  const Object* r = resolve_object(doc, &obj);
  if (r == nullptr) return std::nullopt;
  if (auto i = r->as_integer()) return static_cast<double>(*i);
  // Only reals need the check, since an integer converted to double is always finite. NaN and the
  // infinities give nullopt.
  if (auto f = r->as_real(); f && std::isfinite(*f)) return static_cast<double>(*f);
  return std::nullopt;
}

std::optional<std::vector<uint64_t>> collect_unsigned_integers(const Document& doc, const Array& array) {
  std::vector<uint64_t> out;
  out.reserve(array.size());
  for (const Object& e : array) {
    const Object* r = resolve_object(doc, &e);
    auto i = r != nullptr ? r->as_integer() : std::nullopt;
    // The sign is tested before the cast, because -1 would otherwise become the largest uint64_t.
    // Reals are refused even when whole, so 3.0 fails the list.
    if (!i || *i < 0) return std::nullopt;
    out.push_back(static_cast<uint64_t>(*i));
  }
  return out;
}

// kind_title returns the kind's name with a capital first letter, as the
// Type error of next_name_owned names it.
static std::string kind_title(ObjectKind kind) {
  std::string s = object_kind_name(kind);
  if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
  return s;
}

Result<std::string, PdfError> next_name_owned(const Object& obj) {
  // References are not followed, as there is no document to ask: one gives "expected Name, found
  // Reference".
  if (const std::string* n = obj.as_name()) return *n;
  return fail(PdfError::type("expected Name, found " + kind_title(obj.kind())));
}

// parse_unsigned_token reads an unsigned 64-bit decimal with an optional
// leading "+"; none for anything else or an overflow. Tokens of ASCII digits
// are valid UTF-8, so any token that is not fails here as well.
static std::optional<uint64_t> parse_unsigned_token(std::string_view tok) {
  if (!tok.empty() && tok[0] == '+') tok.remove_prefix(1);
  // Catches a lone "+" as well as an empty token. A second sign, as in "++1", fails the digit test
  // below.
  if (tok.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : tok) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t d = static_cast<uint64_t>(c - '0');
    // Tests for overflow before multiplying. With v at 1844674407370955161, a digit of 5 passes
    // and gives exactly the uint64_t maximum, while a digit of 6 lowers the bound to
    // 1844674407370955160 and is refused.
    if (v > (std::numeric_limits<uint64_t>::max() - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// Splits on PDF white space, so "12 +7 3" gives 12, 7 and 3. Empty or all-white input gives an
// empty list, but one bad token discards everything.
std::optional<std::vector<uint64_t>> parse_unsigned_list(std::string_view bytes) {
  std::vector<uint64_t> out;
  size_t i = 0;
  while (i < bytes.size()) {
    if (is_pdf_white(static_cast<unsigned char>(bytes[i]))) {
      ++i;
      continue;
    }
    size_t start = i;
    while (i < bytes.size() && !is_pdf_white(static_cast<unsigned char>(bytes[i]))) ++i;
    auto v = parse_unsigned_token(bytes.substr(start, i - start));
    if (!v) return std::nullopt;
    out.push_back(*v);
  }
  return out;
}

void push_literal_strings(Array& out, const std::vector<std::string>& strings) {
  for (const std::string& s : strings) out.push_back(Object::string(s, false));
}

std::vector<ObjectId> next_within_use_limit(const std::vector<ObjectId>& ids, const UseTally& first,
                                            const UseTally& second) {
  auto count = [](const UseTally& t, ObjectId id) -> uint64_t {
    // An id absent from a tally counts as zero uses.
    auto it = t.find(id);
    return it == t.end() ? 0 : it->second;
  };
  std::vector<ObjectId> out;
  for (ObjectId id : ids) {
    const uint64_t a = count(first, id);
    const uint64_t b = count(second, id);
    // The sum saturates instead of wrapping: the maximum plus 1 would wrap to 0 and slip under the
    // limit. Ids that pass keep their order, and repeats are kept.
    const uint64_t sum = a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
    if (sum <= kObjectUseLimit) out.push_back(id);
  }
  return out;
}

// ---- Operator operands --------------------------------------------------------

Result<double> operand_finite(const Array& operands, size_t index, std::string_view op) {
  // The index is zero-based and checked before the read, so a short operand list gives the same
  // error as a wrong kind: with two operands, index 2 reports "cm: missing/non-numeric operand 2".
  std::optional<float> f = index < operands.size() ? f32_reading(operands[index]) : std::nullopt;
  if (!f) return fail(std::string(op) + ": missing/non-numeric operand " + std::to_string(index));
  if (!std::isfinite(*f)) return fail(std::string(op) + ": operand " + std::to_string(index) + " is not finite");
  return static_cast<double>(*f);
}

Result<double> next_cm_operand(const Array& operands, size_t index) { return operand_finite(operands, index, "cm"); }

Result<std::array<double, 6>> collect_tm_operands(const Array& operands) {
  std::array<double, 6> out{};
  // Six finite numbers, nearly always the case, are read without a Result
  // apiece; only a bad operand goes through operand_finite for its wording.
  for (size_t i = 0; i < out.size(); ++i) {
    const std::optional<float> f = i < operands.size() ? f32_reading(operands[i]) : std::nullopt;
    // This test must refuse only what operand_finite refuses, because take_error is called on its
    // result without checking that it failed. The first bad operand is the one reported, and
    // operands past the sixth are ignored.
    if (!f || !std::isfinite(*f)) return fail(operand_finite(operands, i, "Tm").take_error());
    out[i] = static_cast<double>(*f);
  }
  return out;
}

bool marked_content_semantic_text(const ContentOp& op) {
  if (op.op != "BDC" && op.op != "DP") return false;
  for (const Object& operand : op.operands) {
    const Dictionary* d = operand.as_dict();
    // Only dictionaries written directly among the operands are searched; a name operand is passed
    // over.
    if (d == nullptr) continue;
    for (const char* key : {"ActualText", "Alt", "E"}) {
      const Object* v = d->get(key);
      // The value has to be a string, but an empty one counts too.
      if (v != nullptr && v->as_string() != nullptr) return true;
    }
  }
  return false;
}

bool any_marked_content_semantic_text(const std::vector<ContentOp>& ops) {
  return std::any_of(ops.begin(), ops.end(), [](const ContentOp& op) { return marked_content_semantic_text(op); });
}

// Returns a pointer into the operator's own operands, valid only while they are unchanged. DP is
// left out, since it marks a point and encloses no content.
const std::string* marked_actual_text(const ContentOp& op) {
  if (op.op != "BDC") return nullptr;
  for (const Object& operand : op.operands) {
    const Dictionary* d = operand.as_dict();
    if (d == nullptr) continue;
    if (const Object* v = d->get("ActualText"); v != nullptr && v->as_string() != nullptr)
      return &v->as_string()->bytes;
  }
  return nullptr;
}

// Sorts replacement text into payloads tied to a BDC, listed by operator index, and a flag for the
// rest. A BDC with ActualText at index 0, a Tj and an EMC give tied {0} and untied false; without
// the EMC, tied is empty and untied is true.
MarkedSemanticPayloads marked_semantic_payloads(const std::vector<ContentOp>& ops) {
  MarkedSemanticPayloads out;
  size_t open = 0;
  bool balanced = true;
  for (size_t i = 0; i < ops.size(); ++i) {
    const ContentOp& op = ops[i];
    if (op.op == "BMC" || op.op == "BDC") {
      ++open;
    } else if (op.op == "EMC") {
      // A surplus EMC marks the sequence unbalanced for good, even if later pairs match. The count
      // stays at 0, as decrementing the unsigned value would wrap.
      if (open == 0) balanced = false;
      open = open == 0 ? 0 : open - 1;
    }
    if (op.op != "BDC" && op.op != "DP") continue;
    for (const Object& operand : op.operands) {
      const Dictionary* d = operand.as_dict();
      if (d == nullptr) continue;
      for (const char* key : {"Alt", "E"}) {
        const Object* v = d->get(key);
        if (v != nullptr && v->as_string() != nullptr) out.untied = true;
      }
      const Object* actual = d->get("ActualText");
      if (actual == nullptr || actual->as_string() == nullptr) continue;
      if (op.op == "DP") {
        out.untied = true;
      } else if (out.tied.empty() || out.tied.back() != i) {
        // An operator with several matching dictionaries is listed once. Since i only grows,
        // comparing with the last entry is enough.
        out.tied.push_back(i);
      }
    }
  }
  if (open != 0) balanced = false;
  // When nesting is broken, no BDC can be relied on to have a definite end, so the tied entries
  // are given up and reported through the flag instead.
  if (!balanced && !out.tied.empty()) {
    out.tied.clear();
    out.untied = true;
  }
  return out;
}

std::optional<std::string> operand_name(const Object* operand) {
  // Accepts null, so a caller can pass an operand that may be absent; the name is copied out.
  if (operand == nullptr) return std::nullopt;
  const std::string* name = operand->as_name();
  if (name == nullptr) return std::nullopt;
  return *name;
}

}  // namespace veskar
