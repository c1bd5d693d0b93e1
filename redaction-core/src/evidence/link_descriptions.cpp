#include "veskar/evidence/link_descriptions.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <string>

#include "veskar/content/text_interpreter.hpp"
#include "veskar/font/font.hpp"
#include "veskar/pdf/content_ops.hpp"
#include "veskar/pdf/object_helpers.hpp"
#include "veskar/pdf/page_list.hpp"

namespace veskar {

namespace {

constexpr size_t kLinkPageDecodeCap = 16'777'216;

// PageGlyphs: the glyphs a page's own content shows, in content order.
std::vector<PlacedGlyph> page_glyphs(const Document& doc, ObjectId page, DecodeBudget& budget) {
  std::vector<PlacedGlyph> glyphs;
  auto ids = doc.page_contents(page);
  if (!ids.ok()) return glyphs;
  std::string joined;
  for (ObjectId id : *ids) {
    const Object* value = doc.find(id);
    if (value == nullptr || value->as_stream() == nullptr) continue;
    const DecodedStream part = budget.decode(doc, *value->as_stream(), kLinkPageDecodeCap);
    if (part.status != DecodeStatus::Complete) return {};
    joined += part.data;
    joined += '\n';
  }
  auto ops = decode_content(joined);
  if (!ops.ok()) return glyphs;
  const PageFonts fonts = page_font_map(doc, page);
  const ExtractedText text = extract_page_text(*ops, fonts.fonts);
  for (const ShownText& shown : text.shown) {
    for (const ShownItem& item : shown.items) {
      if (const auto* glyph = std::get_if<PlacedGlyph>(&item)) glyphs.push_back(*glyph);
    }
  }
  return glyphs;
}

// drawn_inside: the text of the glyphs whose centre lies inside |rect|.
std::string drawn_inside(const std::vector<PlacedGlyph>& glyphs, const Rect& rect) {
  std::string out;
  for (const PlacedGlyph& glyph : glyphs) {
    const Rect box = glyph.box.normalized();
    if (!glyph.text || !rect.contains_point((box.x0 + box.x1) / 2, (box.y0 + box.y1) / 2)) continue;
    out += *glyph.text;
  }
  return out;
}

}  // namespace

std::string link_normalised(std::string_view text) {
  std::string out;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x80) {
      out += c;
    } else if (std::isalnum(u) != 0) {
      out += static_cast<char>(std::tolower(u));
    }
  }
  return out;
}

void drop_drawn_link_descriptions(const Document& doc, LabelSources& sources, DecodeBudget& budget) {
  const PageList pages = page_list(doc);
  std::map<uint32_t, std::vector<PlacedGlyph>> glyphs;
  std::erase_if(sources.sources, [&](const LabelSource& source) {
    if (source.kind != LabelKind::annotation_description || !source.text || !source.page || !source.location.object)
      return false;
    const Dictionary* annot = resolve_dict(doc, doc.find(*source.location.object));
    if (annot == nullptr || resolve_name(doc, annot->get("Subtype")) != "Link") return false;
    const Array* rect_array = resolve_array(doc, annot->get("Rect"));
    const std::optional<std::vector<double>> n =
        rect_array != nullptr ? collect_numbers(doc, *rect_array) : std::nullopt;
    if (!n || n->size() != 4 || *source.page == 0 || *source.page > pages.pages.size()) return false;
    const std::string described = link_normalised(*source.text);
    if (described.empty()) return false;
    auto cached = glyphs.find(*source.page);
    if (cached == glyphs.end()) {
      cached = glyphs.emplace(*source.page, page_glyphs(doc, pages.pages[*source.page - 1], budget)).first;
    }
    const Rect rect = Rect{(*n)[0], (*n)[1], (*n)[2], (*n)[3]}.normalized();
    return link_normalised(drawn_inside(cached->second, rect)) == described;
  });
}

}  // namespace veskar
