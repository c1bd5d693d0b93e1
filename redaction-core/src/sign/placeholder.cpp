/*
 * Reserves room for a detached PDF signature and fills it in after the file has been serialized.
 * First a signature dictionary of fixed-width dummies, a widget and a form go into the document;
 * then the dummies are located in the serialized bytes by object number. write_byte_range must run
 * before the slices from signed_byte_slices are digested, because its digits lie inside them, and
 * write_signature_contents comes last, filling the gap between the slices. Both writes replace
 * text of equal length, so located positions stay valid.
 */
#include "veskar/sign/placeholder.hpp"

#include <set>

#include "veskar/pdf/object_helpers.hpp"
#include "veskar/pdf/page_list.hpp"

namespace veskar {
namespace {

// Change both constants together: the limit is the largest number that fits in this many digits.
constexpr size_t kByteRangeDigits = 10;
constexpr uint64_t kByteRangeMax = 9'999'999'999ULL;

EngineError pdf_error(std::string sentence) { return EngineError::pdf(std::move(sentence)); }
EngineError model_error(const PdfError& e) { return EngineError::pdf(e.text()); }

// not_a_dictionary is the object model's type error for |what| (a page or
// the catalog) that must be a dictionary to be written.
EngineError not_a_dictionary(const char* what, ObjectId id, const Object& found) {
  return model_error(PdfError::type(std::string(what) + " " + object_id_text(id) + " is " +
                                    object_kind_name(found.kind()) + ", not a dictionary"));
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// existing_fields returns a copy of the catalog's /AcroForm /Fields array (a
// direct array or a reference to one); empty in every other case.
Array existing_fields(const Document& doc, const Dictionary& catalog) {
  const Dictionary* form = resolve_dict(doc, catalog.get("AcroForm"));
  if (form == nullptr) return {};
  const Array* fields = resolve_array(doc, form->get("Fields"));
  return fields != nullptr ? *fields : Array{};
}

// Looks at the /T of the listed fields themselves and takes the lowest free number: with
// Signature1 and Signature3 in use it returns Signature2.
std::string free_field_name(const Document& doc, const Array& fields) {
  std::set<std::string> used;
  for (const Object& entry : fields) {
    const Dictionary* field = resolve_dict(doc, &entry);
    if (field == nullptr) continue;
    const Object* t = resolve_object(doc, field->get("T"));
    if (t != nullptr && t->as_string() != nullptr) used.insert(t->as_string()->bytes);
  }
  for (uint64_t n = 1;; ++n) {
    std::string name = "Signature" + std::to_string(n);
    if (used.count(name) == 0) return name;
  }
}

}  // namespace

Result<uint32_t, EngineError> add_signature_placeholder(Document& doc, size_t page_index, std::string_view signing_time,
                                                        size_t reserved_bytes) {
  const std::vector<ObjectId> pages = page_list(doc).pages;
  if (page_index >= pages.size()) return fail(pdf_error("page " + std::to_string(page_index) + " out of range"));
  const ObjectId page_id = pages[page_index];

  Dictionary sig;
  sig.set("Type", Object::name("Sig"));
  sig.set("Filter", Object::name("Adobe.PPKLite"));
  sig.set("SubFilter", Object::name("adbe.pkcs7.detached"));
  sig.set("M", Object::string(signing_time));
  // The largest ten-digit value makes each number serialize to ten digits, the width that
  // locate_signature_placeholder checks and write_byte_range overwrites.
  Array dummy_range(4, Object::integer(static_cast<int64_t>(kByteRangeMax)));
  sig.set("ByteRange", Object(std::move(dummy_range)));
  // Has to serialize as a hex string of two digits per reserved byte, which caps the size of the
  // signature written later.
  sig.set("Contents", Object::string(std::string(reserved_bytes, '\0'), true));
  // Added before the widget because the widget's /V needs its number, which is also the return
  // value.
  auto sig_id = doc.add(Object(std::move(sig)));
  if (!sig_id) return fail(model_error(sig_id.error()));

  const Object* root = doc.trailer().get("Root");
  if (root == nullptr || !root->as_reference()) return fail(pdf_error("no /Root in trailer"));
  const ObjectId root_id = *root->as_reference();

  // Copied out of the document, so that nothing refers into it when the calls below change it.
  Array fields;
  std::string field_name;
  std::optional<Dictionary> old_form;
  {
    auto catalog = doc.get_dict(root_id);
    if (catalog) {
      fields = existing_fields(doc, *catalog.value());
      old_form = resolve_dict_owned(doc, catalog.value()->get("AcroForm"));
    }
    field_name = free_field_name(doc, fields);
  }

  Dictionary widget;
  widget.set("Type", Object::name("Annot"));
  widget.set("Subtype", Object::name("Widget"));
  widget.set("FT", Object::name("Sig"));
  widget.set("Rect", Object(Array{Object::integer(0), Object::integer(0), Object::integer(0), Object::integer(0)}));
  widget.set("T", Object::string(field_name));
  widget.set("V", Object(ObjectId{sig_id->number, 0}));
  widget.set("F", Object::integer(132));
  widget.set("P", Object(page_id));
  auto widget_id = doc.add(Object(std::move(widget)));
  if (!widget_id) return fail(model_error(widget_id.error()));

  // The page keeps its annotations and gains the widget, written as a direct
  // array so that no other page sharing an annotation array changes with it.
  Array annots;
  {
    const Object* page = doc.find(page_id);
    const Dictionary* page_dict = page != nullptr ? page->as_dict() : nullptr;
    if (page_dict != nullptr) {
      if (const Array* old = resolve_array(doc, page_dict->get("Annots")); old != nullptr) annots = *old;
    }
  }
  annots.push_back(Object(*widget_id));
  auto page_obj = doc.get_mut(page_id);
  if (!page_obj) return fail(model_error(page_obj.error()));
  Dictionary* page_dict = page_obj.value()->as_dict();
  if (page_dict == nullptr) return fail(not_a_dictionary("page", page_id, *page_obj.value()));
  page_dict->set("Annots", Object(std::move(annots)));

  // Starts from the old form so that its other entries survive, then replaces /Fields and
  // /SigFlags. The result is a new object, and the catalog is pointed at it whether the old form
  // was direct or a reference.
  Dictionary form = old_form.value_or(Dictionary{});
  fields.push_back(Object(*widget_id));
  form.set("Fields", Object(std::move(fields)));
  form.set("SigFlags", Object::integer(3));
  auto form_id = doc.add(Object(std::move(form)));
  if (!form_id) return fail(model_error(form_id.error()));

  auto catalog_obj = doc.get_mut(root_id);
  if (!catalog_obj) return fail(model_error(catalog_obj.error()));
  Dictionary* catalog = catalog_obj.value()->as_dict();
  if (catalog == nullptr) return fail(not_a_dictionary("catalog", root_id, *catalog_obj.value()));
  catalog->set("AcroForm", Object(*form_id));
  return sig_id->number;
}

Result<PlaceholderLocation, EngineError> locate_signature_placeholder(std::string_view bytes, uint32_t object_number,
                                                                      size_t reserved_bytes) {
  // Matched as plain text across the whole file, so exactly one hit is required; with two there is
  // no telling which is the placeholder.
  const std::string token = std::to_string(object_number) + " 0 obj";
  size_t count = 0;
  size_t first = std::string_view::npos;
  for (size_t at = bytes.find(token); at != std::string_view::npos; at = bytes.find(token, at + 1)) {
    if (count++ == 0) first = at;
  }
  if (count == 0) return fail(pdf_error("signature placeholder object not found after serialization"));
  if (count > 1) {
    return fail(pdf_error("signature placeholder object token is ambiguous (" + std::to_string(count) +
                          " occurrences) — refusing to sign"));
  }
  // Limits the key searches to this object; without an endobj they extend to the end of the file.
  size_t end = bytes.find("endobj", first);
  if (end == std::string_view::npos) end = bytes.size();
  const std::string_view object = bytes.substr(first, end - first);

  PlaceholderLocation loc;
  loc.contents_len = reserved_bytes * 2;
  const size_t contents_key = object.find("/Contents");
  if (contents_key == std::string_view::npos) {
    return fail(pdf_error("/Contents not found in signature placeholder object"));
  }
  // contents_key counts from the start of the object, so first is added to get a file position.
  // The positions stored in loc are file positions too.
  const size_t open = bytes.find('<', first + contents_key);
  if (open == std::string_view::npos) return fail(pdf_error("/Contents hex string opening '<' not found"));
  loc.contents_start = open + 1;
  // The closing ">" must stand exactly here: 8192 reserved bytes need 16384 digits. The loop below
  // then rules out a ">" that merely falls at the right distance.
  if (loc.contents_start + loc.contents_len >= bytes.size() || bytes[loc.contents_start + loc.contents_len] != '>') {
    return fail(pdf_error("/Contents placeholder did not serialize to the expected fixed-width hex run"));
  }
  for (size_t k = 0; k < loc.contents_len; ++k) {
    if (!is_hex_digit(bytes[loc.contents_start + k])) {
      return fail(pdf_error("/Contents placeholder did not serialize to the expected fixed-width hex run"));
    }
  }

  const size_t range_key = object.find("/ByteRange");
  if (range_key == std::string_view::npos) {
    return fail(pdf_error("/ByteRange not found in signature placeholder object"));
  }
  const size_t bracket = bytes.find('[', first + range_key);
  if (bracket == std::string_view::npos) return fail(pdf_error("/ByteRange opening '[' not found"));
  size_t p = bracket + 1;
  // Expects four ten-digit numbers, one space between them and "]" right after the last. With "["
  // at 100 the fields start at 101, 112, 123 and 134, and "]" is at 144.
  for (size_t field = 0; field < 4; ++field) {
    for (size_t k = 0; k < kByteRangeDigits; ++k) {
      if (p + k >= bytes.size() || bytes[p + k] < '0' || bytes[p + k] > '9') {
        return fail(pdf_error("/ByteRange placeholder did not serialize to the expected fixed-width digits"));
      }
    }
    loc.byte_range_fields[field] = p;
    p += kByteRangeDigits;
    const char separator = field < 3 ? ' ' : ']';
    if (p >= bytes.size() || bytes[p] != separator) {
      return fail(pdf_error("/ByteRange placeholder separator mismatch"));
    }
    ++p;
  }
  return loc;
}

Result<void, EngineError> write_byte_range(std::string& bytes, const PlaceholderLocation& location) {
  const uint64_t size = bytes.size();
  const uint64_t after = location.contents_start + location.contents_len;
  // Offset and length of the part before the hex digits, then of the part after them. A 50000-byte
  // file with contents_start 1000 and contents_len 16384 gives 0, 1000, 17384 and 32616.
  const uint64_t values[4] = {0, location.contents_start, after, size >= after ? size - after : 0};
  for (uint64_t v : values) {
    if (v > kByteRangeMax) {
      return fail(pdf_error("byte-range value " + std::to_string(v) + " exceeds the reserved " +
                            std::to_string(kByteRangeDigits) + "-digit width"));
    }
  }
  // These checks come before the first write, so a failed call leaves bytes unchanged.
  for (size_t field = 0; field < 4; ++field) {
    if (location.byte_range_fields[field] + kByteRangeDigits > bytes.size()) {
      return fail(pdf_error("/ByteRange placeholder lies outside the file"));
    }
  }
  for (size_t field = 0; field < 4; ++field) {
    std::string digits = std::to_string(values[field]);
    // Pads on the left, so 1000 becomes 0000001000. The limit checked above keeps the subtraction
    // from wrapping.
    digits.insert(0, kByteRangeDigits - digits.size(), '0');
    bytes.replace(location.byte_range_fields[field], kByteRangeDigits, digits);
  }
  return {};
}

std::pair<std::string_view, std::string_view> signed_byte_slices(std::string_view bytes, size_t contents_start,
                                                                 size_t contents_len) {
  // Clamped so that substr cannot throw. For a location inside the file the slices match the
  // ranges from write_byte_range. They are views, so use them before bytes is changed.
  const size_t start = std::min(contents_start, bytes.size());
  const size_t resume = std::min(bytes.size(), start + contents_len);
  return {bytes.substr(0, start), bytes.substr(resume)};
}

Result<void, EngineError> write_signature_contents(std::string& bytes, size_t contents_start, size_t contents_len,
                                                   std::span<const uint8_t> der) {
  static const char* hex = "0123456789abcdef";
  if (der.size() * 2 > contents_len) {
    return fail(pdf_error("CMS signature (" + std::to_string(der.size()) + " bytes) exceeds the reserved " +
                          std::to_string(contents_len / 2) + " bytes — raise reserved_signature_bytes"));
  }
  // Compares by subtraction so that a large contents_start cannot make a sum wrap.
  if (contents_start > bytes.size() || bytes.size() - contents_start < contents_len) {
    return fail(pdf_error("/Contents placeholder lies outside the file"));
  }
  std::string text;
  text.reserve(contents_len);
  for (uint8_t b : der) {
    text.push_back(hex[b >> 4]);
    text.push_back(hex[b & 15]);
  }
  // Zeros fill the rest of the gap, so the file length and later offsets stay as the byte range
  // states. A 3000-byte signature in 16384 digits is followed by 10384 zeros.
  text.append(contents_len - text.size(), '0');
  bytes.replace(contents_start, contents_len, text);
  return {};
}

}  // namespace veskar
