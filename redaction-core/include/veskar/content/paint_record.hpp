// PaintRecord: one filled or stroked path as the paint-coverage walker saw
// it, in device space, with its place in paint order; and the order of
// paint-order keys.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "veskar/base/geometry.hpp"
#include "veskar/content/walker_paths.hpp"
#include "veskar/pdf/object.hpp"

namespace veskar {

// PaintKey: the paint-order key of a paint or a shown text: the indices of
// the form invocations that lead to it, then the index of its own operation.
using PaintKey = std::vector<uint64_t>;

// PaintSource: what made a record. Only a walk asked to record them
// (WalkOutput::record_hidden) makes records of images and shadings.
enum class PaintSource : uint8_t {
  Path = 0,
  OpaqueImage = 1,  // an image that paints every point of its placement
  MaskedImage = 2,  // a soft-masked, masked, stencil or decode-inverted image
  Shading = 3,      // sh: the clip area, or everything without a clip
};

// Rgb: a colour as three components 0 to 1, device colours converted
// naively (gray to three equal parts, CMYK without a profile).
using Rgb = std::array<double, 3>;

// Tint: a paint that keeps what lies under it showing, as a highlighter
// does: composited with a normal blend at half opacity or less, or
// multiplied by a colour light enough, so that it keeps at least
// kTintKeeps of the contrast under it in every colour part. It hides
// nothing by itself, whoever painted it; tints stacked over one place are
// judged together (their shares multiplied).
struct Tint {
  double alpha = 0;       // the constant opacity it is painted with
  bool multiply = false;  // /BM /Multiply; otherwise a normal blend
  // Its colour in three parts; none when it cannot be told (a normal blend
  // keeps its share of the contrast whatever the colour).
  std::optional<Rgb> colour;
  double keeps = 0;  // the least share of the contrast under it kept in any colour part
};

inline constexpr double kTintKeeps = 0.5;

struct PaintRecord {
  bool colour_ok = false;  // the colour is known and composited plainly
  double gray = 0;         // 0 black, 1 white; meaningful only when colour_ok
  Rgb rgb{};               // the same colour in three parts; only when colour_ok
  // The colour evaluated through its space's definition and composited
  // plainly: what a person sees, for walks that record text; none when it
  // cannot be told.
  std::optional<Rgb> seen;
  // Painted by a markup annotation's appearance (a highlight, a link): it
  // lies over text without counting as a cover of it.
  bool overlay = false;
  // Set for a path painted as a tint (see Tint).
  std::optional<Tint> tint;
  // An image XObject's object, for a judge that measures what an image
  // ground looks like.
  std::optional<ObjectId> image;
  // A shading's colours, smallest and largest of each RGB part, when they
  // could be evaluated.
  std::optional<std::array<double, 6>> shading_range;
  PaintSource source = PaintSource::Path;
  PaintKey key;
  std::vector<SharedShapeSet> clip_sets;  // the clip's shape sets; empty when not clipped by shapes
  std::optional<ShapeSet> shapes;         // the filled polygons or the stroke outline
  uint64_t top_index = 0;                 // key's first element
  Rect box;                               // painted area's bounding box, within the clip box
  // Painted inside the glyph outlines of an earlier text clip (render modes
  // 4 to 7): it shows only where those glyphs lie, which a drawing of the
  // page tells, never its box.
  bool text_clipped = false;
  double device_gray = 0;  // fills: gray of the last g/rg/k; strokes: 0.5
};

// key_greater returns true when |a| comes after |b| in paint order: at the
// first differing element the larger wins; of a key and its prefix the longer
// wins; equal keys are not greater.
bool key_greater(std::span<const uint64_t> a, std::span<const uint64_t> b);

}  // namespace veskar
