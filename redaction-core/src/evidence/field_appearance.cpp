/*
 * Counts the form fields that hold a text value which no visible widget of theirs on a page draws.
 * The constructor gathers the form's field array, its default resources and the ids of the
 * annotations the pages list; count() then walks the field tree and judges each field it reaches.
 * A field's value is compared with the text drawn by its widgets' normal appearances, white space
 * removed on both sides. Appearances are decoded through the caller's budget, and one that cannot
 * be read shows nothing, which leans towards counting the field.
 */
#include "veskar/evidence/field_appearance.hpp"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "veskar/content/model.hpp"
#include "veskar/content/text_interpreter.hpp"
#include "veskar/detect/earlier_revision_scan.hpp"
#include "veskar/detect/page_detect.hpp"
#include "veskar/font/font.hpp"
#include "veskar/pdf/document_walks.hpp"
#include "veskar/pdf/object_helpers.hpp"
#include "veskar/pdf/page_list.hpp"

namespace veskar {

namespace {

constexpr size_t kFieldAppearanceCap = 16'777'216;
// Top-level fields are depth 0, so depths 0 to 16 are visited and deeper ones are left uncounted.
constexpr size_t kFieldTreeDepthMax = 16;
// A set bit of either kind hides the widget: flags 6 & 0x22 is 2, hidden; flags 4 & 0x22 is 0,
// visible.
constexpr int64_t kFieldWidgetHidden = 0x22;  // Hidden or NoView

// without_white_space drops every ASCII white-space byte: an appearance
// wraps, spaces and combs a value as it likes.
std::string without_white_space(std::string_view text) {
  std::string out;
  for (char ch : text) {
    if (ch != ' ' && ch != '\t' && ch != '\n' && ch != '\r' && ch != '\f' && ch != '\0') out += ch;
  }
  return out;
}

// inherited_field_type: the field's /FT, or its nearest ancestor's.
std::optional<std::string> inherited_field_type(const Document& doc, const Dictionary& field) {
  const Dictionary* node = &field;
  // The step limit ends the climb when /Parent links form a loop.
  for (size_t step = 0; node != nullptr && step < kFieldAncestryMax; ++step) {
    if (std::optional<std::string> type = resolve_name(doc, node->get("FT"))) return type;
    node = resolve_dict(doc, node->get("Parent"));
  }
  return std::nullopt;
}

// FieldAppearances: what one document's widgets show.
class FieldAppearances {
 public:
  FieldAppearances(const Document& doc, DecodeBudget& budget) : doc_(doc), budget_(budget) {
    if (auto catalog = doc.catalog(); catalog.ok() && catalog.value() != nullptr) {
      if (const Dictionary* form = resolve_dict(doc, catalog.value()->get("AcroForm"))) {
        default_resources_ = resolve_dict(doc, form->get("DR"));
        fields_ = resolve_array(doc, form->get("Fields"));
      }
    }
    for (const ObjectId page : page_list(doc).pages) {
      const Dictionary* dict = resolve_dict(doc, doc.find(page));
      const Array* annots = dict != nullptr ? resolve_array(doc, dict->get("Annots")) : nullptr;
      if (annots == nullptr) continue;
      for (const Object& entry : *annots) {
        // Only annotations listed by reference are kept, since widgets are matched to pages by
        // object id.
        if (const std::optional<ObjectId> id = entry.as_reference()) on_page_.insert(*id);
      }
    }
  }

  // seen starts afresh on a call but visited_ runs on, so use one object for one count.
  size_t count() {
    if (fields_ == nullptr) return 0;
    size_t unshown = 0;
    std::set<ObjectId> seen;
    visit(*fields_, 0, seen, unshown);
    return unshown;
  }

 private:
  void visit(const Array& fields, size_t depth, std::set<ObjectId>& seen, size_t& unshown) {
    if (depth > kFieldTreeDepthMax) return;
    for (const Object& entry : fields) {
      // The limit covers entries at all levels together, repeated and unusable ones included; once
      // it is reached the result covers only the fields met so far.
      if (visited_++ >= kFieldObjectsMax) return;
      const std::optional<ObjectId> id = entry.as_reference();
      // A field reached twice is judged once, which also stops a /Kids loop.
      if (id && !seen.insert(*id).second) continue;
      const Dictionary* field = resolve_dict(doc_, &entry);
      if (field == nullptr) continue;
      if (!value_shown(entry, *field)) ++unshown;
      if (const Array* kids = resolve_array(doc_, field->get("Kids"))) visit(*kids, depth + 1, seen, unshown);
    }
  }

  // value_shown: whether the field holds no text value to show, or one of
  // its visible widgets shows it; a field no page carries is not judged.
  bool value_shown(const Object& entry, const Dictionary& field) {
    const std::optional<std::string> type = inherited_field_type(doc_, field);
    // A field with no type at all also compares unequal to both names and passes as shown.
    if (type != "Tx" && type != "Ch") return true;
    std::vector<std::string> values;
    // Unlike the type, the value is not inherited: a bare widget visited as a kid has no /V of its
    // own, so it is not counted again beside its parent.
    const Object* value = resolve_object(doc_, field.get("V"));
    if (value != nullptr && value->as_string() != nullptr) {
      values.push_back(value->as_string()->bytes);
    } else if (const Array* several = value != nullptr ? value->as_array() : nullptr) {
      for (const Object& v : *several) {
        if (const Object* s = resolve_object(doc_, &v); s != nullptr && s->as_string() != nullptr)
          values.push_back(s->as_string()->bytes);
      }
    }
    std::vector<std::string> wanted;
    for (const std::string& v : values) {
      std::string text = without_white_space(text_string_bytes(v));
      // An empty string is found in every text, so a blank value is dropped here rather than
      // matched.
      if (!text.empty()) wanted.push_back(std::move(text));
    }
    if (wanted.empty()) return true;

    std::vector<const Object*> widgets;
    // A field merged with its only widget is itself the annotation on the page.
    if (const std::optional<ObjectId> id = entry.as_reference(); id && on_page_.contains(*id))
      widgets.push_back(&entry);
    if (const Array* kids = resolve_array(doc_, field.get("Kids"))) {
      for (const Object& kid : *kids) {
        const Dictionary* k = resolve_dict(doc_, &kid);
        const std::optional<ObjectId> id = kid.as_reference();
        // A kid with a /T is a field in its own right and is judged on its own visit.
        if (k != nullptr && !k->has("T") && id && on_page_.contains(*id)) widgets.push_back(&kid);
      }
    }
    if (widgets.empty()) return true;  // no widget on a page: counted as an unplaced value
    for (const Object* widget : widgets) {
      const std::string shown = without_white_space(appearance_text(*resolve_dict(doc_, widget)));
      // One widget must show all the values: with "Red" and "Blue" wanted, one widget showing Red
      // and another showing Blue do not add up.
      bool all = true;
      for (const std::string& w : wanted)
        all = all && (shown.find(w) != std::string::npos || shown_as_option(field, w, shown));
      if (all) return true;
    }
    return false;
  }

  // shown_as_option: a choice field may store an export value and show the
  // text its /Opt pairs with it.
  bool shown_as_option(const Dictionary& field, const std::string& exported, const std::string& shown) {
    const Array* options = resolve_array(doc_, field.get("Opt"));
    if (options == nullptr) return false;
    for (const Object& option : *options) {
      const Array* pair = resolve_array(doc_, &option);
      // Only export and display pairs matter here; the caller has already searched for the stored
      // value itself.
      if (pair == nullptr || pair->size() != 2) continue;
      const Object* first = resolve_object(doc_, &(*pair)[0]);
      const Object* second = resolve_object(doc_, &(*pair)[1]);
      if (first == nullptr || second == nullptr || first->as_string() == nullptr || second->as_string() == nullptr)
        continue;
      // With the pair (DE) (Germany) and the value DE, the widget passes by showing "Germany". A
      // pair whose display text is not found does not end the search, as a later one may export
      // the same value.
      if (without_white_space(text_string_bytes(first->as_string()->bytes)) != exported) continue;
      const std::string display = without_white_space(text_string_bytes(second->as_string()->bytes));
      // Without the empty check, a blank display text would match even a hidden widget.
      if (!display.empty() && shown.find(display) != std::string::npos) return true;
    }
    return false;
  }

  // appearance_text: the text the widget's normal appearance shows, empty
  // when the widget is hidden or its appearance cannot be read.
  std::string appearance_text(const Dictionary& widget) {
    if (const Object* flags = widget.get("F")) {
      const std::optional<int64_t> f = flags->as_integer();
      if (f && (*f & kFieldWidgetHidden) != 0) return {};
    }
    const Dictionary* ap = resolve_dict(doc_, widget.get("AP"));
    const Object* normal = ap != nullptr ? resolve_object(doc_, ap->get("N")) : nullptr;
    // A dictionary that is no stream holds one appearance per state, and /AS picks the one in use;
    // without /AS nothing is shown.
    if (normal != nullptr && normal->as_dict() != nullptr && normal->as_stream() == nullptr) {
      const std::optional<std::string> state = resolve_name(doc_, widget.get("AS"));
      normal = state ? resolve_object(doc_, normal->as_dict()->get(*state)) : nullptr;
    }
    const Stream* stream = normal != nullptr ? normal->as_stream() : nullptr;
    if (stream == nullptr) return {};
    const DecodedStream decoded = budget_.decode(doc_, *stream, kFieldAppearanceCap);
    if (decoded.status != DecodeStatus::Complete) return {};
    auto ops = parse_content(decoded.data);
    if (!ops) return {};
    const Dictionary* own = resolve_dict(doc_, stream->dict.get("Resources"));
    // The appearance's own resources replace the form's defaults entirely; the two are not merged.
    const Dictionary* resources = own != nullptr ? own : default_resources_;
    FontMap fonts;
    if (resources != nullptr) fonts = resource_fonts(doc_, *resources).fonts;
    const ExtractedText text = extract_page_text(*ops, fonts);
    return flatten_page(text.shown).text;
  }

  // The document and budget are borrowed and must outlive this object.
  const Document& doc_;
  DecodeBudget& budget_;
  const Dictionary* default_resources_ = nullptr;
  const Array* fields_ = nullptr;
  std::set<ObjectId> on_page_;
  size_t visited_ = 0;
};

}  // namespace

// A field adds at most one, however many of its values are missing; a document without a form
// gives 0.
size_t count_unshown_field_values(const Document& doc, DecodeBudget& budget) {
  return FieldAppearances(doc, budget).count();
}

}  // namespace veskar
