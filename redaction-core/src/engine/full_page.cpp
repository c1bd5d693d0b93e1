// Full-page regions: a region that asks for the whole page gets the page's
// media box, so that every later stage, the output check and the region's
// record use the page's real extent rather than the bounds the caller
// guessed.
#include <string>

#include "veskar/engine/page.hpp"
#include "veskar/pdf/page_list.hpp"

namespace veskar {

std::vector<RegionSpec> expand_full_page_regions(std::span<const RegionSpec> regions, const PageList& pages,
                                                 const Document& doc, std::vector<EngineWarning>& warnings) {
  std::vector<RegionSpec> out(regions.begin(), regions.end());
  for (RegionSpec& region : out) {
    if (region.reason_code != kFullPageReason || region.page >= pages.pages.size()) continue;
    // The page and at most 63 ancestors are searched; /CropBox and /Rotate
    // are deliberately not consulted.
    const ObjectId page = pages.pages[region.page];
    const std::optional<Rect> box = parse_box(doc, inherited_page_attr(doc, page, "MediaBox"));
    if (!box) {
      warnings.push_back(
          EngineWarning{static_cast<uint32_t>(region.page),
                        "page " + std::to_string(region.page + 1) +
                            ": full-page redaction requested but /MediaBox could not be read; redacted only the "
                            "client-supplied bounds — review manually",
                        EngineWarningKind::engine_full_page_media_box_unreadable});
      continue;
    }
    region.x = box->x0;
    region.y = box->y0;
    region.width = box->x1 - box->x0;
    region.height = box->y1 - box->y0;
  }
  return out;
}

}  // namespace veskar
