// Path cutting for the page-content rewriter: the paths of a page that paint
// over a region, each with what replaces it.
#pragma once

#include <cstddef>
#include <span>
#include <unordered_map>
#include <vector>

#include "veskar/base/geometry.hpp"
#include "veskar/content/removed_text.hpp"
#include "veskar/pdf/content_ops.hpp"

namespace veskar {

// PathRewrite: the replacement of the operations from a path's first
// construction operator up to and including its painting operator: the
// operations that stood in between (by index, still subject to the output
// rules), then the fill and stroke pieces.
struct PathRewrite {
  size_t paint_index = 0;
  std::vector<size_t> interleaved;
  std::vector<ContentOp> pieces;
};

// track_paths walks |ops| with the graphics state and returns, keyed by the
// index of each replaced path's first operation, the replacement of every
// painted, non-clipping path that reaches a region. The walk starts under
// |ctm|; pieces are written in the user space in force where they stand.
std::unordered_map<size_t, PathRewrite> track_paths(std::span<const ContentOp> ops, std::span<const PageRegion> regions,
                                                    const Matrix& ctm = Matrix::identity());

}  // namespace veskar
