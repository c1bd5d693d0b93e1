// The redaction inputs that labels and the recognised-text layer read: a
// region as the redaction commands give it and a replacement label the engine
// accepted. Only the fields these modules read are here; the engine and the
// commands own the rest of their inputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace veskar {

// RegionSpec: one redaction region on page |page| (0-based), a box in the
// page's PDF user space. Its position in the caller's list is its region
// index. |reason_code| is copied into the region's record; "FULL_PAGE" asks
// for the whole page.
struct RegionSpec {
  size_t page = 0;
  double x = 0, y = 0, width = 0, height = 0;
  std::string reason_code;
  bool operator==(const RegionSpec&) const = default;
};

// PlacedLabel: one accepted replacement label: its text as the user gave it,
// the index of its region and the font size fit_label chose.
struct PlacedLabel {
  std::string text;
  size_t region = 0;
  double font_size = 0;
};

}  // namespace veskar
