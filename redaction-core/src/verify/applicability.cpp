/*
 * Looks through a parsed PDF for traits that matter to verification: dictionary keys that carry
 * text or structure, patterns in content bytes, and one exact shape of signature field. The
 * feature scans set flags in a caller's DocumentFeatures and clear none, so results add up over
 * several calls. The content scan joins each page's streams, then reads embedded and appearance
 * streams, and hands the decoded bytes to the caller's tests. Trouble in reading turns a plain
 * not-found into a weaker answer, so damage is not taken for absence. The small checks on keys,
 * dates and DER lengths feed the signature match at the end.
 */
#include "veskar/verify/applicability.hpp"

#include <algorithm>
#include <array>

#include "veskar/content/model.hpp"
#include "veskar/content/read.hpp"
#include "veskar/pdf/inflate.hpp"
#include "veskar/pdf/object_helpers.hpp"
#include "veskar/pdf/page_list.hpp"
#include "veskar/pdf/raw_lexer.hpp"

namespace veskar {

namespace {

bool is_white_or_delimiter(unsigned char c) { return is_pdf_white(c) || is_pdf_delimiter(c); }

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// stored returns the object stored under the id |obj| refers to, without
// following it further; nullptr when |obj| is not a reference or the id is
// missing.
const Object* stored(const Document& doc, const Object* obj) {
  if (obj == nullptr) return nullptr;
  auto ref = obj->as_reference();
  return ref ? doc.find(*ref) : nullptr;
}

// stored_dict returns the dictionary (not a stream's) stored under the id
// |obj| refers to, or nullptr.
const Dictionary* stored_dict(const Document& doc, const Object* obj) {
  // An object written in place gives nullptr here, so own_signature_field may dereference
  // as_reference() on whatever yielded a dictionary.
  const Object* target = stored(doc, obj);
  return target != nullptr ? target->as_dict() : nullptr;
}

// direct_integer_is returns true when |key| holds the direct integer |value|.
bool direct_integer_is(const Dictionary& dict, std::string_view key, int64_t value) {
  const Object* v = dict.get(key);
  return v != nullptr && v->as_integer() == std::optional<int64_t>(value);
}

// dictionary_flags sets the flags |dict| itself shows, not those of its values.
void dictionary_flags(const Document& doc, const Dictionary& dict, DocumentFeatures& f) {
  if (const Object* subtype = one_hop(doc, dict.get("Subtype")); subtype != nullptr && subtype->is_name("Widget")) {
    f.widget = true;
  }
  if (has_non_null_key(doc, dict, "FT")) f.form_field = true;
  if (has_non_null_key(doc, dict, "TU") || has_non_null_key(doc, dict, "TM")) f.form_label = true;
  if (has_non_null_key(doc, dict, "ActualText") || has_non_null_key(doc, dict, "Alt")) f.alternate_text = true;
  if (const Object* e = one_hop(doc, dict.get("E")); e != nullptr && e->as_string() != nullptr) {
    f.expansion_text = true;
  }
  if (has_non_null_key(doc, dict, "StructParent") || has_non_null_key(doc, dict, "StructParents")) {
    f.structure_reference = true;
  }
  // /Contents is text in an annotation but streams in a page. Asking for a string keeps a page's
  // own content from setting the flag.
  if (const Object* c = one_hop(doc, dict.get("Contents")); c != nullptr && c->as_string() != nullptr) {
    f.accessible_name = true;
  }
}

// scan_values walks |stack| and everything written inside it, keeping its
// own stack so that hostile nesting cannot exhaust the call stack.
void scan_values(const Document& doc, std::vector<const Object*> stack, DocumentFeatures& f) {
  // A reference is looked up but not entered, so cycles between objects cannot keep the loop
  // running. What lies behind a reference is covered only if the caller scans that object too.
  while (!stack.empty()) {
    const Object* obj = stack.back();
    stack.pop_back();
    if (const Array* array = obj->as_array()) {
      // Pushed back to front, so that values are popped in the order they were written.
      for (auto it = array->rbegin(); it != array->rend(); ++it) stack.push_back(&*it);
    } else if (const Dictionary* dict = obj->dict_of()) {
      dictionary_flags(doc, *dict, f);
      const auto& entries = dict->entries();
      for (auto it = entries.rbegin(); it != entries.rend(); ++it) stack.push_back(&it->value);
    } else if (auto ref = obj->as_reference()) {
      if (doc.find(*ref) == nullptr) f.unresolvable_reference = true;
    }
  }
}

// content_readable returns true when |decoded| is complete and parses.
bool content_readable(const DecodedStream& decoded) {
  return content_parses_cleanly(ModelContentDecoder{}, decoded.data, decoded.status);
}

}  // namespace

// Equal size plus every listed key present means that no other key is there, provided |keys| has
// no repeats: {A, A} would accept a dictionary with A and B. own_signature_field relies on a true
// result when it uses get() on a listed key without testing for nullptr.
bool has_exactly_keys(const Dictionary& dict, std::initializer_list<std::string_view> keys) {
  if (dict.size() != keys.size()) return false;
  return std::all_of(keys.begin(), keys.end(), [&](std::string_view k) { return dict.has(k); });
}

bool key_is_name(const Dictionary& dict, std::string_view key, std::string_view name) {
  const Object* v = dict.get(key);
  return v != nullptr && v->is_name(name);
}

// An empty span also gives true, so a caller that needs four numbers has to test the size itself.
bool all_zero_numbers(std::span<const Object> elements) {
  return std::all_of(elements.begin(), elements.end(), [](const Object& e) {
    if (auto i = e.as_integer()) return *i == 0;
    if (auto r = e.as_real()) return *r == 0.0f;  // false for NaN, true for -0
    return false;
  });
}

bool array_contains_reference(std::span<const Object> elements, ObjectId id) {
  return std::any_of(elements.begin(), elements.end(),
                     [&](const Object& e) { return e.as_reference() == std::optional<ObjectId>(id); });
}

// Seventeen bytes are the two of D:, fourteen digits from year to second, and the closing Z. Only
// this shape is tested, not whether the digits form a real date.
bool is_utc_pdf_date(std::string_view bytes) {
  if (bytes.size() != 17 || bytes.substr(0, 2) != "D:" || bytes.back() != 'Z') return false;
  return std::all_of(bytes.begin() + 2, bytes.end() - 1, [](char c) { return c >= '0' && c <= '9'; });
}

// Accepts one DER SEQUENCE (tag 0x30) followed by zero bytes, or zeros alone, which includes an
// empty string. The header gives the length: 30 82 01 0A means four header bytes and 0x010A = 266
// content bytes, so everything from offset 270 on must be zero.
bool der_contents_then_zeros(std::string_view bytes) {
  const auto zero = [](char c) { return c == '\0'; };
  if (std::all_of(bytes.begin(), bytes.end(), zero)) return true;
  const size_t n = bytes.size();
  if (n < 2 || static_cast<unsigned char>(bytes[0]) != 0x30) return false;
  const auto at = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
  size_t header = 0;
  uint64_t length = 0;
  const unsigned char form = at(1);
  if (form < 0x80) {
    header = 2;
    length = form;
  } else if (form == 0x81) {
    // DER demands the shortest length form, so a value below 0x80 is refused here, as is a leading
    // zero byte in the longer forms below. The size test comes first because at() does no bounds
    // check.
    if (n < 3 || at(2) < 0x80) return false;
    header = 3;
    length = at(2);
  } else if (form == 0x82 || form == 0x83) {
    const size_t length_bytes = form == 0x82 ? 2 : 3;
    if (n < 2 + length_bytes || at(2) == 0) return false;
    header = 2 + length_bytes;
    for (size_t k = 0; k < length_bytes; ++k) length = (length << 8) | at(2 + k);
  } else {
    return false;
  }
  // The length has at most three bytes, so the sum cannot overflow. A length running past the
  // string must be refused before the iterator below is formed.
  if (header + length > n) return false;
  return std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(header + length), bytes.end(), zero);
}

// A reference to a missing object counts as a value, while a reference to a stored null does not.
// Only one step is followed.
bool has_non_null_key(const Document& doc, const Dictionary& dict, std::string_view key) {
  const Object* value = dict.get(key);
  if (value == nullptr || value->is_null()) return false;
  if (auto ref = value->as_reference()) {
    const Object* target = doc.find(*ref);
    return target == nullptr || !target->is_null();
  }
  return true;
}

void scan_object_features(const Document& doc, const Object& obj, DocumentFeatures& features) {
  scan_values(doc, {&obj}, features);
}

// Serves a dictionary with no Object around it: its own flags are taken first, then its values go
// through the same walk as in scan_object_features.
void scan_dictionary_features(const Document& doc, const Dictionary& dict, DocumentFeatures& features) {
  dictionary_flags(doc, dict, features);
  std::vector<const Object*> stack;
  const auto& entries = dict.entries();
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) stack.push_back(&it->value);
  scan_values(doc, std::move(stack), features);
}

// Lists the content ids in reading order. A missing or null /Contents gives an empty list and is
// not malformed. A reference to anything but an array is returned as it stands, even when its
// target is missing, which leaves the reader of that id to judge it.
PageContentIds page_content_ids(const Document& doc, const Dictionary& page) {
  PageContentIds out;
  const Object* contents = page.get("Contents");
  if (contents == nullptr || contents->is_null()) return out;
  const Array* array = contents->as_array();
  if (auto ref = contents->as_reference()) {
    const Object* target = doc.find(*ref);
    if (target != nullptr && target->is_null()) return out;
    array = target != nullptr ? target->as_array() : nullptr;
    if (array == nullptr) {
      out.ids.push_back(*ref);
      return out;
    }
  }
  if (array == nullptr) {
    out.malformed = true;
    return out;
  }
  for (const Object& element : *array) {
    if (element.is_null()) continue;
    // Tested before the append, so a list of exactly kMaxScannedContentIds ids is not marked
    // truncated; that takes one more non-null element.
    if (out.ids.size() == kMaxScannedContentIds) {
      out.truncated = true;
      break;
    }
    if (auto ref = element.as_reference()) {
      out.ids.push_back(*ref);
    } else {
      out.malformed = true;
    }
  }
  return out;
}

std::vector<ObjectId> embedded_and_appearance_ids(const Document& doc) {
  std::vector<ObjectId> ids = embedded_content_stream_ids(doc);
  const std::vector<ObjectId> appearances = appearance_stream_ids(doc);
  extend_ids(ids, std::span<const ObjectId>(appearances));
  // unique() drops only neighbouring repeats, so the sort has to come first. An id found in both
  // lists is then read once.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

// A stored null is Skipped, but a missing id or a non-stream is Unreadable. Read says only that
// decoding was tried: the caller must still look at the status, since a decode that stopped early
// comes back the same way.
EmbeddedStreamRead read_embedded_stream(const Document& doc, ObjectId id, DecodeBudget* budget) {
  const Object* obj = doc.find(id);
  if (obj != nullptr && obj->is_null()) return {EmbeddedStreamRead::Kind::Skipped, {}};
  const Stream* stream = obj != nullptr ? obj->as_stream() : nullptr;
  if (stream == nullptr) return {EmbeddedStreamRead::Kind::Unreadable, {}};
  return {EmbeddedStreamRead::Kind::Read, budget != nullptr ? budget->decode(doc, *stream, kStreamContentCap)
                                                            : decode_stream(doc, *stream, kStreamContentCap)};
}

// Gives one answer per test, in the order of |tests|. A test that matched stays Found whatever
// else fails; the others share one answer, in which a failed page tree outranks an unreadable
// stream. With two tests, one match and one damaged stream, the result is Found and
// NotFoundUnreadable.
std::vector<ContentScan> scan_content_streams(const Document& doc, std::span<const ContentBytesTest> tests) {
  std::vector<bool> found(tests.size(), false);
  size_t left = tests.size();
  // One reading of each stream serves every test still looking: a capped
  // stream is 32 MiB, too much to decode again per test.
  auto run_tests = [&](std::string_view bytes) {
    for (size_t k = 0; k < tests.size(); ++k) {
      if (!found[k] && tests[k](bytes)) {
        found[k] = true;
        --left;
      }
    }
    return left == 0;
  };
  auto answer = [&](ContentScan otherwise) {
    std::vector<ContentScan> out;
    for (bool f : found) out.push_back(f ? ContentScan::Found : otherwise);
    return out;
  };
  bool unreadable = false;
  // Starts true, so a missing catalog counts the same as a failed walk. Neither stops the embedded
  // and appearance streams from being searched below.
  bool tree_failed = true;
  if (auto catalog = doc.catalog(); catalog.ok()) {
    auto pages = walk_page_tree(doc, *catalog.value(), false);
    if (pages.ok()) {
      tree_failed = false;
      const ModelContentStreams streams{&doc};
      for (const std::optional<ObjectId>& page_id : *pages) {
        // A page written inside /Kids has no id to read its content by.
        const Object* page_obj = page_id ? doc.find(*page_id) : nullptr;
        const Dictionary* page = page_obj != nullptr ? page_obj->as_dict() : nullptr;
        if (page == nullptr) {
          unreadable = true;
          continue;
        }
        const PageContentIds content = page_content_ids(doc, *page);
        if (content.malformed) unreadable = true;
        if (content.ids.empty()) continue;
        // PDF reads a page's streams as one run, so they are joined before testing; an operator
        // and its operands may sit in different streams.
        const DecodedStream joined = concat_page_content(streams, std::span<const ObjectId>(content.ids));
        // The tests run before the readability check: bytes recovered ahead of any damage can
        // still prove a match.
        if (run_tests(joined.data)) return answer(ContentScan::Found);
        if (!content_readable(joined)) unreadable = true;
      }
    }
  }
  for (ObjectId id : embedded_and_appearance_ids(doc)) {
    const EmbeddedStreamRead read = read_embedded_stream(doc, id);
    if (read.kind == EmbeddedStreamRead::Kind::Skipped) continue;
    if (read.kind == EmbeddedStreamRead::Kind::Unreadable) {
      unreadable = true;
      continue;
    }
    if (run_tests(read.decoded.data)) return answer(ContentScan::Found);
    if (!content_readable(read.decoded)) unreadable = true;
  }
  if (tree_failed) return answer(ContentScan::PageTreeUnreadable);
  return answer(unreadable ? ContentScan::NotFoundUnreadable : ContentScan::NotFound);
}

ContentScan scan_content_streams(const Document& doc, const ContentBytesTest& test) {
  return scan_content_streams(doc, std::span<const ContentBytesTest>(&test, 1)).front();
}

bool has_marked_content_operator(std::string_view bytes) {
  if (bytes.size() < 2) return false;
  static constexpr std::array<std::string_view, 4> kOperators = {"BDC", "BMC", "DP", "MP"};
  // Every operator starts with B, D or M. Each letter's next place is found
  // with a library search, so content of megabytes without them (a bomb's
  // zeros) is passed over in a few calls, not byte by byte.
  static constexpr std::array<char, 3> kFirst = {'B', 'D', 'M'};
  std::array<size_t, 3> next{};
  for (size_t k = 0; k < kFirst.size(); ++k) next[k] = bytes.find(kFirst[k]);
  // next holds each letter's nearest position not yet examined, and each turn takes the smallest.
  // npos is the largest size_t, so it is picked only when no letter has a place left. For "/P BMC"
  // next starts as 3, npos and 4; position 3 follows a space and BMC runs to the end of the data,
  // so the answer is true.
  for (;;) {
    const size_t k = static_cast<size_t>(std::min_element(next.begin(), next.end()) - next.begin());
    const size_t i = next[k];
    if (i == std::string_view::npos) return false;
    next[k] = bytes.find(kFirst[k], i + 1);
    if (i > 0 && !is_white_or_delimiter(static_cast<unsigned char>(bytes[i - 1]))) continue;
    for (std::string_view op : kOperators) {
      if (bytes.compare(i, op.size(), op) != 0) continue;
      const size_t end = i + op.size();
      if (end == bytes.size() || is_white_or_delimiter(static_cast<unsigned char>(bytes[end]))) return true;
    }
  }
}

bool has_text_layer_tag(std::string_view bytes) {
  static constexpr std::string_view kTag = "VeskarOCR";
  // One more than the nine letters of kTag, so a name too long for the buffer can be abandoned as
  // no match.
  constexpr size_t kMaxName = 10;
  size_t i = 0;
  while (i < bytes.size()) {
    // A library search to the next name, as in has_marked_content_operator.
    i = bytes.find('/', i);
    if (i == std::string_view::npos) return false;
    ++i;
    std::array<char, kMaxName> name{};
    size_t length = 0;
    bool ended = false;  // ended at white space, a delimiter or the end
    while (true) {
      if (i == bytes.size() || is_white_or_delimiter(static_cast<unsigned char>(bytes[i]))) {
        ended = true;
        break;
      }
      if (length == kMaxName) break;
      char c = bytes[i];
      // A name may spell a character as # and two hex digits, so /Veskar#4FCR has to match: 4 * 16
      // + 15 = 79 is the letter O. A # without two digits after it leaves |ended| false, and the
      // name is passed over.
      if (c == '#') {
        const int hi = i + 1 < bytes.size() ? hex_value(static_cast<unsigned char>(bytes[i + 1])) : -1;
        const int lo = i + 2 < bytes.size() ? hex_value(static_cast<unsigned char>(bytes[i + 2])) : -1;
        if (hi < 0 || lo < 0) {
          ++i;
          break;
        }
        c = static_cast<char>(hi * 16 + lo);
        i += 3;
      } else {
        ++i;
      }
      name[length++] = c;
    }
    if (ended && std::string_view(name.data(), length) == kTag) return true;
  }
  return false;
}

// Matches a signature field in one exact form and returns the ids of the form dictionary, the
// widget and the signature. The first difference gives nullopt. The key checks have to stay ahead
// of the get() calls that follow them, since those results are used without a null test.
std::optional<OwnSignatureField> own_signature_field(const Document& doc) {
  auto catalog = doc.catalog();
  if (!catalog.ok()) return std::nullopt;
  const Object* acroform_ref = catalog.value()->get("AcroForm");
  const Dictionary* acroform = stored_dict(doc, acroform_ref);
  if (acroform == nullptr || !has_exactly_keys(*acroform, {"Fields", "SigFlags"})) return std::nullopt;
  // 3 sets both signature flags, SignaturesExist (1) and AppendOnly (2).
  if (!direct_integer_is(*acroform, "SigFlags", 3)) return std::nullopt;
  const Array* fields = acroform->get("Fields")->as_array();
  if (fields == nullptr || fields->size() != 1) return std::nullopt;

  const Object& widget_ref = fields->front();
  const Dictionary* widget = stored_dict(doc, &widget_ref);
  if (widget == nullptr || !has_exactly_keys(*widget, {"Type", "Subtype", "FT", "Rect", "T", "V", "F", "P"})) {
    return std::nullopt;
  }
  // An /F of 132 is Print (4) plus Locked (128).
  if (!key_is_name(*widget, "Type", "Annot") || !key_is_name(*widget, "Subtype", "Widget") ||
      !key_is_name(*widget, "FT", "Sig") || !direct_integer_is(*widget, "F", 132)) {
    return std::nullopt;
  }
  const PdfString* title = widget->get("T")->as_string();
  if (title == nullptr || title->bytes != "Signature1") return std::nullopt;
  const Array* rect = widget->get("Rect")->as_array();
  if (rect == nullptr || rect->size() != 4 || !all_zero_numbers(*rect)) return std::nullopt;
  const Dictionary* page = stored_dict(doc, widget->get("P"));
  const Array* annots = page != nullptr ? resolve_array(doc, page->get("Annots")) : nullptr;
  // The page named by /P must list the widget by the same reference, so the link holds in both
  // directions.
  if (annots == nullptr || !array_contains_reference(*annots, *widget_ref.as_reference())) return std::nullopt;

  const Object* signature_ref = widget->get("V");
  const Dictionary* signature = stored_dict(doc, signature_ref);
  if (signature == nullptr ||
      !has_exactly_keys(*signature, {"Type", "Filter", "SubFilter", "M", "ByteRange", "Contents"})) {
    return std::nullopt;
  }
  if (!key_is_name(*signature, "Type", "Sig") || !key_is_name(*signature, "Filter", "Adobe.PPKLite") ||
      !key_is_name(*signature, "SubFilter", "adbe.pkcs7.detached")) {
    return std::nullopt;
  }
  const PdfString* time = signature->get("M")->as_string();
  if (time == nullptr || !is_utc_pdf_date(time->bytes)) return std::nullopt;
  const PdfString* contents = signature->get("Contents")->as_string();
  // The string must have been written in hex. Zeros alone are accepted, so room reserved for a
  // signature but not yet filled passes as well.
  if (contents == nullptr || !contents->hex || !der_contents_then_zeros(contents->bytes)) return std::nullopt;
  const Array* range = signature->get("ByteRange")->as_array();
  if (range == nullptr || range->size() != 4) return std::nullopt;
  std::array<int64_t, 4> r{};
  for (size_t k = 0; k < 4; ++k) {
    auto v = (*range)[k].as_integer();
    if (!v) return std::nullopt;
    r[k] = *v;
  }
  // 128-bit arithmetic: the file chooses both numbers.
  const __int128 gap = static_cast<__int128>(r[2]) - r[1];
  if (r[0] != 0 || r[1] <= 0 || r[3] < 0 || gap != static_cast<__int128>(contents->bytes.size()) * 2) {
    return std::nullopt;
  }
  return OwnSignatureField{*acroform_ref->as_reference(), *widget_ref.as_reference(), *signature_ref->as_reference()};
}

}  // namespace veskar
