// The Type 3 pre-check: the glyphs of a Type 3 font are drawn by arbitrary
// content procedures, so nothing here can locate them, and a redaction over
// such text could not be confirmed. The engine refuses the whole document
// before changing anything when a page with regions selects one. The same
// geometry verification that checks the finished output decides it, so the
// two can never disagree about what a Type 3 font is.
#include "veskar/engine/page.hpp"
#include "veskar/verify/geom_verify.hpp"

namespace veskar {

std::optional<std::string> precheck_page(const Document& doc, ObjectId page) {
  // A page whose object cannot be read is measured without content; its
  // rewrite fails later with the object model's own error.
  auto contents = doc.page_contents(page);
  std::vector<ObjectId> ids = contents.ok() ? std::move(contents).value() : std::vector<ObjectId>{};
  GeometryResult result = verify_page_geometry(doc, page, std::move(ids));
  if (!result.ok() && result.error().kind == GeometryFailureKind::Type3Font) return result.error().text;
  return std::nullopt;
}

}  // namespace veskar
