/*
 * Finds the signature dictionaries of a parsed document and checks the finding against qpdf's JSON
 * description of the same file. Both sides are walked without following references, then filtered
 * in two passes: dictionaries that look like signatures themselves, then the /V values of
 * signature fields. cross_check_signatures reduces each side's dictionaries to Records and pairs
 * them one to one. The description it needs can come from describe_in_private_dir, which runs qpdf
 * on a copy of the bytes. The gathered pointers refer into the document or the JSON, which must
 * stay alive and unchanged while they are used.
 */
#include "veskar/sign/discovery.hpp"

#include <set>
#include <unordered_set>
#include <utility>

#include "veskar/base/digest.hpp"
#include "veskar/base/private_fs.hpp"
#include "veskar/base/utf8.hpp"
#include "veskar/pdf/document_walks.hpp"
#include "veskar/pdf/object_helpers.hpp"
#include "veskar/qpdf/description.hpp"
#include "veskar/qpdf/qpdf.hpp"

namespace veskar {
namespace {

// kMaxFieldLookups: /FT is looked for on a dictionary and its /Parent chain
// with at most this many lookups in all.
constexpr size_t kMaxFieldLookups = 64;

// gather_dictionaries returns the trailer and every dictionary inside any
// object, references not followed, a stream's dictionary included; each
// dictionary is listed before the values it holds.
std::vector<const Dictionary*> gather_dictionaries(const Document& doc) {
  // An explicit stack replaces recursion, so deeply nested arrays and dictionaries cannot exhaust
  // the call stack. References are not followed, which also keeps reference cycles from making the
  // walk endless.
  std::vector<const Dictionary*> out;
  std::vector<const Object*> stack;
  auto push_entries = [&](const Dictionary& dict) {
    const auto& entries = dict.entries();
    // Pushed in reverse because the stack hands back the last item first; the entries then come
    // out in their stored order.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) stack.push_back(&it->value);
  };
  auto drain = [&] {
    while (!stack.empty()) {
      const Object* obj = stack.back();
      stack.pop_back();
      const Dictionary* dict = obj->as_dict();
      if (dict == nullptr && obj->as_stream() != nullptr) dict = &obj->as_stream()->dict;
      if (dict != nullptr) {
        out.push_back(dict);
        push_entries(*dict);
      } else if (const Array* array = obj->as_array(); array != nullptr) {
        for (auto it = array->rbegin(); it != array->rend(); ++it) stack.push_back(&*it);
      }
    }
  };
  out.push_back(&doc.trailer());
  push_entries(doc.trailer());
  drain();
  // The stack is drained after each object, so one object's dictionaries are all listed before the
  // next object's.
  for (const auto& [id, obj] : doc.objects()) {
    stack.push_back(&obj);
    drain();
  }
  return out;
}

// signature_field_value returns the /V dictionary of |dict| when |dict| or
// the nearest ancestor holding /FT says /Sig; nullptr otherwise.
const Dictionary* signature_field_value(const Document& doc, const Dictionary& dict) {
  const Dictionary* node = &dict;
  // The bound also ends a /Parent chain that loops back on itself.
  for (size_t lookups = 0; node != nullptr && lookups < kMaxFieldLookups; ++lookups) {
    if (const Object* ft = node->get("FT"); ft != nullptr) {
      const Object* name = resolve_object(doc, ft);
      // The nearest /FT decides: a field type other than /Sig ends the search, even if an ancestor
      // further up says /Sig.
      if (name == nullptr || !name->is_name("Sig")) return nullptr;
      // /V is read from |dict| itself, not from the ancestor that supplied /FT, so a field without
      // its own /V yields nothing.
      const Object* v = resolve_object(doc, dict.get("V"));
      if (v == nullptr) return nullptr;
      if (const Dictionary* d = v->as_dict(); d != nullptr) return d;
      if (const Stream* s = v->as_stream(); s != nullptr) return &s->dict;
      return nullptr;
    }
    node = resolve_dict(doc, node->get("Parent"));
  }
  return nullptr;
}

// ---- The cross-check's records ---------------------------------------------

struct Record {
  // Empty when /ByteRange is missing, is not an array or has an element that is not an accepted
  // integer. An empty array is different: it gives a vector with no numbers.
  std::optional<std::vector<int64_t>> byte_range;
  // Contents: bytes, text (qpdf's "u:" form) or none.
  enum class Form { None, Bytes, Text } form = Form::None;
  std::string contents;
};

std::optional<int64_t> next_integer_element(const Document& doc, const Object& element) {
  const Object* v = resolve_object(doc, &element);
  if (v == nullptr) return std::nullopt;
  return v->as_integer();
}

// Reads a JSON number into the int64_t that Record holds. Negative numbers are refused, and so are
// those above INT64_MAX: 9223372036854775808 gives nothing instead of wrapping to a negative
// value.
std::optional<int64_t> next_json_unsigned(const Json& table, const Json& element) {
  const QpdfJsonTarget t = resolve_qpdf_json_ref(table, element);
  if (t.kind != QpdfJsonTarget::Kind::Direct || !t.value->is_number_integer()) return std::nullopt;
  if (t.value->is_number_unsigned()) {
    const uint64_t u = t.value->get<uint64_t>();
    if (u > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  const int64_t i = t.value->get<int64_t>();
  if (i < 0) return std::nullopt;
  return i;
}

// Builds the document's side of the comparison. One bad element drops the whole range, so a partly
// read range is never compared, and /Contents that is not a string leaves the form at None.
Record model_record(const Document& doc, const Dictionary& dict) {
  Record r;
  if (const Array* range = resolve_array(doc, dict.get("ByteRange")); range != nullptr) {
    std::vector<int64_t> numbers;
    bool valid = true;
    for (const Object& e : *range) {
      auto n = next_integer_element(doc, e);
      if (!n) {
        valid = false;
        break;
      }
      numbers.push_back(*n);
    }
    if (valid) r.byte_range = std::move(numbers);
  }
  const Object* contents = resolve_object(doc, dict.get("Contents"));
  if (contents != nullptr && contents->as_string() != nullptr) {
    r.form = Record::Form::Bytes;
    r.contents = contents->as_string()->bytes;
  }
  return r;
}

// The pointer refers into |object| and is valid only as long as it is; nullptr means the key is
// absent.
const Json* json_member(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// json_target returns what |value| resolves to when that is an object (a
// value or a stream's dictionary), else nullptr.
const Json* json_object_target(const Json& table, const Json* value) {
  if (value == nullptr) return nullptr;
  const QpdfJsonTarget t = resolve_qpdf_json_ref(table, *value);
  if (t.value == nullptr || !t.value->is_object()) return nullptr;
  return t.value;
}

// An empty |b| means there is no second choice, so a JSON string that is empty does not match
// through it.
bool json_resolves_to_string(const Json& table, const Json* value, std::string_view a, std::string_view b = {}) {
  if (value == nullptr) return false;
  const QpdfJsonTarget t = resolve_qpdf_json_ref(table, *value);
  if (t.kind != QpdfJsonTarget::Kind::Direct || !t.value->is_string()) return false;
  const std::string& s = t.value->get_ref<const std::string&>();
  return s == a || (!b.empty() && s == b);
}

// The counterpart of model_record for qpdf's JSON, where names carry their slash and strings carry
// a prefix telling their form. Anything that cannot be read leaves its part of the Record unset.
Record qpdf_record(const Json& table, const Json& dict) {
  Record r;
  if (const Json* range = json_member(dict, "/ByteRange"); range != nullptr) {
    const QpdfJsonTarget t = resolve_qpdf_json_ref(table, *range);
    if (t.kind == QpdfJsonTarget::Kind::Direct && t.value->is_array()) {
      std::vector<int64_t> numbers;
      bool valid = true;
      for (const Json& e : *t.value) {
        auto n = next_json_unsigned(table, e);
        if (!n) {
          valid = false;
          break;
        }
        numbers.push_back(*n);
      }
      if (valid) r.byte_range = std::move(numbers);
    }
  }
  if (const Json* contents = json_member(dict, "/Contents"); contents != nullptr) {
    const QpdfJsonTarget t = resolve_qpdf_json_ref(table, *contents);
    if (t.kind == QpdfJsonTarget::Kind::Direct && t.value->is_string()) {
      const std::string& s = t.value->get_ref<const std::string&>();
      if (s.rfind("b:", 0) == 0) {
        std::string bytes;
        // After "b:" come two hex digits a byte: "b:4142" has four digits and gives the bytes 41
        // 42. "b:414" has an odd count and leaves the form at None, while "b:" alone is a valid
        // empty string.
        bool good = (s.size() - 2) % 2 == 0;
        for (size_t i = 2; good && i + 1 < s.size(); i += 2) {
          auto b = hex_pair_byte(s[i], s[i + 1]);
          if (!b)
            good = false;
          else
            bytes.push_back(static_cast<char>(*b));
        }
        if (good) {
          r.form = Record::Form::Bytes;
          r.contents = std::move(bytes);
        }
      } else if (s.rfind("u:", 0) == 0) {
        r.form = Record::Form::Text;
        r.contents = s.substr(2);
      }
    }
  }
  return r;
}

// model_bytes_as_text reads a string's bytes as text the way a text string
// is read: UTF-16 after a byte-order mark (unpaired surrogates replaced),
// otherwise UTF-8; none for bytes that are neither.
std::optional<std::string> model_bytes_as_text(const std::string& bytes) {
  // The mark selects the byte order and is cut off before decoding: FE FF 00 41 is big-endian and
  // gives "A".
  const bool be = bytes.size() >= 2 && uint8_t(bytes[0]) == 0xFE && uint8_t(bytes[1]) == 0xFF;
  const bool le = bytes.size() >= 2 && uint8_t(bytes[0]) == 0xFF && uint8_t(bytes[1]) == 0xFE;
  if (be || le) {
    std::string out;
    append_utf16(out, std::string_view(bytes).substr(2), be, false);
    return out;
  }
  if (valid_utf8(bytes)) return bytes;
  return std::nullopt;
}

// The arguments are not interchangeable: |qpdf| may hold text, while |ours| comes from
// model_record, which yields bytes or none. Text is therefore compared by decoding our bytes,
// never by encoding qpdf's text.
bool records_match(const Record& qpdf, const Record& ours) {
  if (qpdf.byte_range != ours.byte_range) return false;
  switch (qpdf.form) {
    case Record::Form::None:
      return ours.form == Record::Form::None;
    case Record::Form::Bytes:
      return ours.form == Record::Form::Bytes && ours.contents == qpdf.contents;
    case Record::Form::Text: {
      if (ours.form != Record::Form::Bytes) return false;
      auto text = model_bytes_as_text(ours.contents);
      return text && *text == qpdf.contents;
    }
  }
  return false;
}

}  // namespace

// Dictionaries that are signatures by their own entries come first, then the values reached
// through signature fields. A dictionary found both ways is listed once, since |kept| compares
// addresses.
std::vector<const Dictionary*> collect_signature_dictionaries(const Document& doc) {
  const std::vector<const Dictionary*> all = gather_dictionaries(doc);
  std::vector<const Dictionary*> out;
  std::unordered_set<const Dictionary*> kept;
  auto keep = [&](const Dictionary* d) {
    if (kept.insert(d).second) out.push_back(d);
  };
  for (const Dictionary* d : all) {
    if (is_signature_dict(doc, *d)) keep(d);
  }
  for (const Dictionary* d : all) {
    if (const Dictionary* v = signature_field_value(doc, *d); v != nullptr) keep(v);
  }
  return out;
}

// A candidate counts when its /ByteRange holds exactly four integers and its /Contents is a
// string; others are passed over. With no such candidate the lookup is returned as it was
// constructed.
SignatureLookup find_signature_value(const Document& doc) {
  SignatureLookup lookup;
  for (const Dictionary* dict : collect_signature_dictionaries(doc)) {
    const Array* range = resolve_array(doc, dict->get("ByteRange"));
    if (range == nullptr || range->size() != 4) continue;
    SignatureValue value;
    bool valid = true;
    for (size_t i = 0; i < 4 && valid; ++i) {
      auto n = next_integer_element(doc, (*range)[i]);
      if (n)
        value.byte_range[i] = *n;
      else
        valid = false;
    }
    const Object* contents = resolve_object(doc, dict->get("Contents"));
    if (!valid || contents == nullptr || contents->as_string() == nullptr) continue;
    // Tested after the candidate has proved complete, so a malformed second dictionary does not
    // turn One into Several. Several carries no value, as none of the candidates is preferred.
    if (lookup.kind == SignatureLookup::Kind::One) return SignatureLookup{SignatureLookup::Kind::Several, {}};
    value.contents = contents->as_string()->bytes;
    lookup = SignatureLookup{SignatureLookup::Kind::One, std::move(value)};
  }
  return lookup;
}

// Compares by object number alone, ignoring the generation. With entries 1, 2 and 3 in use and
// objects 1 and 3 loaded, the result holds just 2.
std::vector<uint32_t> list_unloaded_objects(const Document& doc) {
  std::set<uint32_t> loaded;
  for (const auto& [id, obj] : doc.objects()) loaded.insert(id.number);
  std::vector<uint32_t> missing;
  for (const auto& [number, entry] : doc.xref()) {
    // Number 0 heads the free list in a cross-reference table and never names an object.
    if (number == 0 || entry.kind == XrefEntry::Kind::Free) continue;
    if (loaded.count(number) == 0) missing.push_back(number);
  }
  return missing;
}

// qpdf reads from a path, so the bytes are first written into a new work directory, held in |dir|
// until the function returns. A failure to make the directory, write the file or run qpdf gives
// the same empty result.
std::optional<Json> describe_in_private_dir(std::string_view bytes) {
  auto dir = make_work_dir("veskar-sigdiscover-");
  if (!dir) return std::nullopt;
  const std::string input = dir->file("input.pdf");
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  if (!write_new_private_file(input, std::span<const uint8_t>(data, bytes.size()))) return std::nullopt;
  auto description = qpdf_describe(locate_qpdf(), input);
  if (!description) return std::nullopt;
  return std::move(description).value();
}

// Undescribed means the JSON lacks the expected shape, so nothing was compared; Disagree means a
// comparison was made and failed, or there were too many records to make one.
CrossCheck cross_check_signatures(const Document& doc, const Json& description) {
  if (!description.is_object()) return CrossCheck::Undescribed;
  const Json* qpdf = json_member(description, "qpdf");
  if (qpdf == nullptr || !qpdf->is_array() || qpdf->size() < 2 || !(*qpdf)[1].is_object()) {
    return CrossCheck::Undescribed;
  }
  const Json& table = (*qpdf)[1];

  // Every JSON object reachable from the objects' values and stream
  // dictionaries, each listed before what it holds.
  std::vector<const Json*> gathered;
  std::vector<const Json*> stack;
  for (const auto& [key, entry] : table.items()) {
    if (!entry.is_object()) continue;
    const Json* root = json_member(entry, "value");
    // An entry without "value" is taken as a stream, of which the dictionary alone is walked.
    if (root == nullptr) {
      const Json* stream = json_member(entry, "stream");
      if (stream == nullptr || !stream->is_object()) continue;
      root = json_member(*stream, "dict");
      if (root == nullptr || !root->is_object()) continue;
    }
    stack.push_back(root);
    while (!stack.empty()) {
      const Json* v = stack.back();
      stack.pop_back();
      if (v->is_object()) {
        gathered.push_back(v);
        // Strings are dropped here, qpdf's references among them, so an object is gathered under
        // its own entry and not again wherever it is referred to.
        for (auto it = v->rbegin(); it != v->rend(); ++it) stack.push_back(&*it);
      } else if (v->is_array()) {
        for (auto it = v->rbegin(); it != v->rend(); ++it) stack.push_back(&*it);
      }
    }
  }

  std::vector<const Json*> qpdf_sigs;
  std::unordered_set<const Json*> kept;
  auto keep = [&](const Json* d) {
    if (kept.insert(d).second) qpdf_sigs.push_back(d);
  };
  for (const Json* d : gathered) {
    // Either a signature /Type or the mere presence of both keys is enough. This test has to
    // select the same dictionaries as is_signature_dict does for the document, or the two counts
    // can differ and the check fails.
    if (json_resolves_to_string(table, json_member(*d, "/Type"), "/Sig", "/DocTimeStamp") ||
        (json_member(*d, "/ByteRange") != nullptr && json_member(*d, "/Contents") != nullptr)) {
      keep(d);
    }
  }
  // Follows the same rule as signature_field_value: the nearest /FT decides, /V comes from the
  // starting dictionary, and the lookup limit is shared.
  for (const Json* d : gathered) {
    const Json* node = d;
    for (size_t lookups = 0; node != nullptr && lookups < kMaxFieldLookups; ++lookups) {
      if (const Json* ft = json_member(*node, "/FT"); ft != nullptr) {
        if (json_resolves_to_string(table, ft, "/Sig")) {
          if (const Json* v = json_object_target(table, json_member(*d, "/V")); v != nullptr) keep(v);
        }
        break;
      }
      node = json_object_target(table, json_member(*node, "/Parent"));
    }
  }

  const std::vector<const Dictionary*> ours_dicts = collect_signature_dictionaries(doc);
  // Equal counts are what make the pairing below complete: if each qpdf record takes a different
  // one of ours, none of ours is left over. The upper limit bounds the pairing, which may compare
  // every record with every other.
  if (ours_dicts.size() != qpdf_sigs.size() || ours_dicts.size() > kMaxCrossCheckRecords) {
    return CrossCheck::Disagree;
  }
  std::vector<Record> ours;
  ours.reserve(ours_dicts.size());
  for (const Dictionary* d : ours_dicts) ours.push_back(model_record(doc, *d));
  std::vector<Record> theirs;
  for (const Json* d : qpdf_sigs) theirs.push_back(qpdf_record(table, *d));

  std::vector<bool> matched(ours.size(), false);
  // Text records go last because their match is looser. Say ours hold the bytes 41 and FE FF 00
  // 41, and qpdf lists "u:A" and "b:41" with equal ranges. Both of ours read as "A", so if the
  // text went first it could take 41 and leave "b:41" without a partner.
  for (const bool text_pass : {false, true}) {
    for (const Record& q : theirs) {
      if ((q.form == Record::Form::Text) != text_pass) continue;
      bool found = false;
      for (size_t i = 0; i < ours.size() && !found; ++i) {
        // A record of ours is used once, so two identical qpdf records need two matching ones
        // here.
        if (!matched[i] && records_match(q, ours[i])) {
          matched[i] = true;
          found = true;
        }
      }
      if (!found) return CrossCheck::Disagree;
    }
  }
  // Also reached when neither side found a signature, since there is then nothing to pair.
  return CrossCheck::Agree;
}

}  // namespace veskar
