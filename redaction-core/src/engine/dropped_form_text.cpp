// The text of a Form XObject dropped from a page: every glyph it (and every
// form it places) shows is recorded as removed text of the region that met
// it, so that the survivor search looks for it too. Whatever cannot be read
// is recorded as removed text without a position.
#include "veskar/content/model.hpp"
#include "veskar/content/rewriter.hpp"
#include "veskar/engine/page.hpp"
#include "veskar/pdf/object_helpers.hpp"

namespace veskar {

void collect_form_removed_texts(const Document& doc, ObjectId form, size_t region, uint32_t depth,
                                uint32_t& form_counter, ObjectIdSet& visited, std::vector<RemovedText>& out) {
  if (depth > kFormWalkMaxDepth || visited.count(form) != 0) {
    out.push_back(unplaced_record(region));
    return;
  }
  auto object = doc.get(form);
  const Stream* stream = object.ok() ? object.value()->as_stream() : nullptr;
  if (stream == nullptr) {
    out.push_back(unplaced_record(region));
    return;
  }
  visited.insert(form);

  // Decoded within the 32 MiB cap of one content stream.
  StreamContentRead<ContentOp> read = stream_content_ops(doc, form);
  auto* parsed = std::get_if<ContentParsed<ContentOp>>(&read);
  if (parsed == nullptr) {
    out.push_back(unplaced_record(region));
    return;
  }
  const Dictionary* resources = resolve_dict(doc, stream->dict.get("Resources"));
  FontResources fonts;
  if (resources != nullptr) fonts = resource_fonts(doc, *resources);

  const uint32_t stream_number = ++form_counter;
  const ExtractedText text = extract_page_text(parsed->operations, fonts.fonts);
  for (const ShownText& shown : text.shown) {
    for (const ShownItem& item : shown.items) {
      const auto* glyph = std::get_if<PlacedGlyph>(&item);
      if (glyph == nullptr) continue;
      out.push_back(
          RemovedText{std::string(), glyph_text(*glyph), InContent{stream_number, shown.op_index, glyph->box}, region});
    }
  }

  const Dictionary* xobjects = resources != nullptr ? resolve_dict(doc, resources->get("XObject")) : nullptr;
  for (const FormPlacement& placement : text.forms) {
    const Object* value = xobjects != nullptr ? xobjects->get(placement.name) : nullptr;
    std::optional<ObjectId> ref = value != nullptr ? value->as_reference() : std::nullopt;
    const Object* target = ref ? resolve_object(doc, value) : nullptr;
    const Stream* child = target != nullptr ? target->as_stream() : nullptr;
    const std::optional<std::string> subtype =
        child != nullptr ? resolve_name(doc, child->dict.get("Subtype")) : std::nullopt;
    if (subtype == "Form") {
      collect_form_removed_texts(doc, *ref, region, depth + 1, form_counter, visited, out);
    } else if (subtype != "Image") {
      out.push_back(unplaced_record(region));
    }
  }
}

}  // namespace veskar
