// The pre-check of fonts that cannot be located: the glyphs of a Type 3 font
// are drawn by arbitrary content procedures, and a vertical-writing font
// sets its glyphs down a column by metrics this build does not read, so
// nothing here can locate either, and a redaction over such text could not
// be confirmed. The engine refuses the whole document before changing
// anything when a page with regions selects one. The same geometry
// verification that checks the finished output decides it, so the two can
// never disagree about which fonts these are.
#include "veskar/engine/page.hpp"
#include "veskar/verify/geom_verify.hpp"

namespace veskar {

std::optional<UnlocatableFont> precheck_page(const Document& doc, ObjectId page) {
  // A page whose object cannot be read is measured without content; its
  // rewrite fails later with the object model's own error.
  auto contents = doc.page_contents(page);
  std::vector<ObjectId> ids = contents.ok() ? std::move(contents).value() : std::vector<ObjectId>{};
  GeometryResult result = verify_page_geometry(doc, page, std::move(ids));
  if (result.ok()) return std::nullopt;
  switch (result.error().kind) {
    case GeometryFailureKind::Type3Font:
      return UnlocatableFont{UnlocatableFont::Kind::Type3, result.error().text};
    case GeometryFailureKind::VerticalFont:
      return UnlocatableFont{UnlocatableFont::Kind::Vertical, result.error().text};
    default:
      return std::nullopt;
  }
}

std::string unlocatable_font_refusal(size_t page_index, const UnlocatableFont& font) {
  const char* what = font.kind == UnlocatableFont::Kind::Type3 ? "the Type3 font /" : "the vertical-writing font /";
  return "page " + std::to_string(page_index + 1) + " uses " + what + font.font +
         ", whose characters Veskar cannot locate, so it cannot confirm that the text under the redaction box is "
         "gone; the document cannot be redacted safely, and no file was written";
}

}  // namespace veskar
