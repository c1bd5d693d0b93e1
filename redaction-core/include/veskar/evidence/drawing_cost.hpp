// What drawing one page costs the renderer, read from what the page declares
// before anything is drawn. A small file can ask poppler for far more than it
// holds: an image whose codec declares a page of 120,000 pixels square, a
// chain of transparency groups each drawn into a bitmap of the page's size,
// a soft mask set again and again, a tiling pattern a tenth of a point
// wide. The renderer runs in a process of its own that no meter of ours
// sees, so the cost is counted here, from the declared sizes, and the caller
// charges it to the job's work meter, or leaves a page undrawn that one run
// could not draw within its memory.
#pragma once

#include <cstdint>

#include "veskar/pdf/document.hpp"

namespace veskar {

// PageDrawingScale: how a page is drawn: the pixels of the whole page, and
// how many pixels one point spans.
struct PageDrawingScale {
  double page_pixels = 0;
  double pixels_per_point = 0;
};

// What poppler spends, in pixels of the page drawn, for each thing it draws
// besides the page itself: a transparency group is allocated, cleared and
// composited at about three times a plain pixel's cost, a soft mask drawn
// and turned into a mask at about twice, a cell of a tiling pattern drawn
// one by one at this many pixels' worth.
inline constexpr double kGroupPixelWeight = 3;
inline constexpr double kSoftMaskPixelWeight = 2;
inline constexpr double kTilingCellPixels = 64;

// DrawingCost: |work| is what the drawing costs in pixels drawn or decoded
// (the page's own, each image's decoded samples, each group and mask, each
// tiling cell), |peak_bytes| the most memory the drawing holds at once (the
// page's bitmap, the groups nested at the deepest point, the largest image
// a codec decodes whole). |unknown| is set when some content the drawing
// reaches could not be read, or reaches deeper or further than is measured:
// its cost is then not known.
struct DrawingCost {
  double work = 0;
  double peak_bytes = 0;
  bool unknown = false;
};

// page_drawing_cost returns the cost of drawing page |page| of |doc| at
// |scale|: its content, the forms, images, masks, shadings and patterns it
// draws however deep (each use counted), and its annotations' appearances.
DrawingCost page_drawing_cost(const Document& doc, ObjectId page, const PageDrawingScale& scale);

}  // namespace veskar
