#include "veskar/detect/hidden_text.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "veskar/content/covered_text.hpp"
#include "veskar/content/image.hpp"
#include "veskar/pdf/object_helpers.hpp"
#include "veskar/pdf/page_list.hpp"

namespace veskar {

namespace {

// area_reaches_half: whether the part of |box| that |paint| paints (its box,
// own shapes and clip) is at least half of |box|.
bool area_reaches_half(const PaintRecord& paint, const Rect& box) {
  if (overlap_fraction(box, paint.box) < kCoverFraction) return false;
  if (!paint.shapes && paint.clip_sets.empty()) return true;
  std::vector<const ShapeSet*> sets;
  if (paint.shapes) sets.push_back(&*paint.shapes);
  for (const SharedShapeSet& set : paint.clip_sets) sets.push_back(set.get());
  return covered_area_reaches(sets, box, paint.box, kCoverFraction);
}

std::optional<Rect> box_of(const Document& document, const Object* value) {
  const Array* box = resolve_array(document, value);
  if (box == nullptr || box->size() != 4) return std::nullopt;
  double v[4];
  for (size_t k = 0; k < 4; ++k) {
    const std::optional<double> n = resolve_number(document, &(*box)[k]);
    if (!n || !std::isfinite(*n)) return std::nullopt;
    v[k] = *n;
  }
  const Rect r = Rect{v[0], v[1], v[2], v[3]}.normalized();
  if (rect_is_empty(r)) return std::nullopt;
  return r;
}

}  // namespace

std::optional<Rect> page_visible_box(const Document& document, ObjectId page) {
  const std::optional<Rect> media = box_of(document, inherited_page_attr(document, page, "MediaBox"));
  const Object* crop_entry = inherited_page_attr(document, page, "CropBox");
  const std::optional<Rect> crop = box_of(document, crop_entry);
  // A crop box that is there but cannot be read leaves the visible area
  // unknown: viewers differ on what they show then.
  if (crop_entry != nullptr && !crop) return std::nullopt;
  if (!media) return crop;
  if (!crop) return media;
  const Rect visible = media->intersection(*crop);
  return rect_is_empty(visible) ? Rect{0, 0, 0, 0} : visible;
}

HiddenTextJudge::HiddenTextJudge(const Document& document, const WalkOutput& paints, const PaintIndex& index,
                                 std::optional<Rect> crop_box, std::optional<double> quarter_area)
    : document_(document), paints_(paints), index_(index), crop_box_(crop_box), quarter_area_(quarter_area) {
  for (size_t k = 0; k < paints.texts.size(); ++k) texts_.emplace(paints.texts[k].key, k);
}

bool HiddenTextJudge::page_sized(const PaintRecord& paint) const {
  return quarter_area_ && paint.box.width() * paint.box.height() >= *quarter_area_;
}

// image_over: the worst of the images and shadings painted over the glyph.
std::optional<uint8_t> HiddenTextJudge::image_over(const Rect& box, std::span<const uint64_t> key) const {
  std::optional<uint8_t> kind;
  auto rank = [](uint8_t k) { return k == kHiddenUnderImage ? 2 : k == kHiddenUnderMaskedImage ? 1 : 0; };
  for (uint32_t p : index_.candidates(box)) {
    const PaintRecord& paint = index_.paints()[p];
    if (paint.source == PaintSource::Path || paint.overlay || paint.text_clipped || !key_greater(paint.key, key) ||
        !area_reaches_half(paint, box))
      continue;
    uint8_t here = kHiddenUnderImage;
    if (paint.source == PaintSource::MaskedImage) {
      here = kHiddenUnderMaskedImage;
    } else if (page_sized(paint)) {
      here = kHiddenUnderPageImage;
    }
    if (!kind || rank(here) > rank(*kind)) kind = here;
  }
  return kind;
}

bool HiddenTextJudge::within_page_image(const Rect& box) const {
  for (uint32_t p : index_.candidates(box)) {
    const PaintRecord& paint = index_.paints()[p];
    if ((paint.source == PaintSource::OpaqueImage || paint.source == PaintSource::MaskedImage) && page_sized(paint) &&
        !paint.text_clipped && overlap_fraction(box, paint.box) >= kCoverFraction)
      return true;
  }
  return false;
}

bool HiddenTextJudge::clipped_away(const Rect& box, const TextPaint& text) const {
  if (!text.clip) return false;
  if (overlap_fraction(box, text.clip->box) < kCoverFraction) return true;
  if (text.clip->shape_sets.empty()) return false;
  std::vector<const ShapeSet*> sets;
  for (const SharedShapeSet& set : text.clip->shape_sets) sets.push_back(set.get());
  // A measure that cannot be trusted answers "reaches": the text is then
  // taken as shown, and the other tests still apply.
  return !covered_area_reaches(sets, box, text.clip->box, kCoverFraction);
}

// path_over: whether a path painted later, or anything a markup
// annotation's appearance paints, lies over half the glyph. The
// covered-text pass claims dark, light and unknown covers; a later fill of
// any other colour hides the glyph as well, and is not proven to leave it
// showing.
bool HiddenTextJudge::path_over(const Rect& box, std::span<const uint64_t> key) const {
  // Tints keep what lies under them showing, until stacked ones together
  // keep too little of it.
  double kept = 1;
  for (uint32_t p : index_.candidates(box)) {
    const PaintRecord& paint = index_.paints()[p];
    if ((paint.source == PaintSource::Path || paint.overlay) && !paint.text_clipped && key_greater(paint.key, key) &&
        area_reaches_half(paint, box)) {
      if (!paint.tint || paint.overlay) return true;
      kept *= paint.tint->keeps;
    }
  }
  return kept < kTintKeeps;
}

// paint_of: how the text's own paint falls short of showing against what
// it stands on, or none when it is proven to show. The ground is the latest
// paint under the glyph, or the white of the bare page; an image, a
// shading, a pattern or a colour not known is a ground that decides
// nothing, so the glyph is not proven visible on it.
std::optional<uint8_t> HiddenTextJudge::paint_of(const Rect& box, const TextPaint& text, double em) const {
  const int mode = text.render_mode;
  if (mode < 0 || mode > 7) return kUnprovenColour;
  const bool fills = mode % 4 == 0 || mode % 4 == 2;
  const bool strokes = mode % 4 == 1 || mode % 4 == 2;
  if (text.type3) return kUnprovenColour;
  // Paint only where a colorant shows: the None colorant marks nothing.
  const bool fill_paints = fills && !text.fill_nothing;
  const bool stroke_paints = strokes && !text.stroke_nothing;
  if (!fill_paints && !stroke_paints) return kHiddenInvisibleMode;
  if ((fill_paints && !text.fill_seen) || (stroke_paints && !text.stroke_seen)) return kUnprovenColour;
  if ((fill_paints && !text.fill_opaque) || (stroke_paints && !text.stroke_opaque) || !text.plain)
    return kUnprovenBlend;

  // The ground is the latest paint under the glyph that is no tint, seen
  // through the tints painted over it since.
  const PaintRecord* ground = nullptr;
  std::vector<const Tint*> tints;
  for (uint32_t p : index_.candidates(box)) {
    const PaintRecord& paint = index_.paints()[p];
    if (!key_greater(text.key, paint.key) || paint.text_clipped || !area_reaches_half(paint, box)) continue;
    if (paint.tint && paint.source == PaintSource::Path && !paint.overlay) {
      tints.push_back(&*paint.tint);
      continue;
    }
    ground = &paint;  // candidates ascend in paint order: the last one wins
    tints.clear();
  }
  // A tint over an image or a shading, or one whose colour is not known,
  // leaves the ground's colour untold.
  const bool tints_known = std::all_of(tints.begin(), tints.end(), [](const Tint* t) { return t->colour.has_value(); });
  if (!tints_known || (!tints.empty() && ground != nullptr && ground->source != PaintSource::Path))
    return kUnprovenGround;
  const bool image_ground = ground != nullptr && ground->source == PaintSource::OpaqueImage && ground->image;
  const bool shading_ground = ground != nullptr && ground->source == PaintSource::Shading && ground->shading_range;
  if (image_ground || shading_ground) {
    // An image or a shading shows the text when, in some part of the
    // colour, the text lies apart from every colour the ground paints.
    const std::optional<ColourRange> range = image_ground ? image_range(*ground->image) : ground->shading_range;
    if (!range) return kUnprovenGround;
    auto apart = [&](const Rgb& colour) {
      for (size_t k = 0; k < 3; ++k) {
        if (colour[k] <= (*range)[k] - kMinVisibleContrast || colour[k] >= (*range)[k + 3] + kMinVisibleContrast)
          return true;
      }
      return false;
    };
    if ((fill_paints && apart(*text.fill_seen)) || (stroke_paints && apart(*text.stroke_seen))) return std::nullopt;
    return kUnprovenGround;
  }
  if (ground != nullptr && (ground->source != PaintSource::Path || !ground->seen)) return kUnprovenGround;
  Rgb under = ground != nullptr ? *ground->seen : Rgb{1, 1, 1};
  for (const Tint* t : tints) {
    for (size_t k = 0; k < 3; ++k) {
      const double c = (*t->colour)[k];
      under[k] = t->multiply ? under[k] * (1 - t->alpha + t->alpha * c) : (1 - t->alpha) * under[k] + t->alpha * c;
    }
  }
  auto difference = [&](const Rgb& colour) {
    double most = 0;
    for (size_t k = 0; k < 3; ++k) most = std::max(most, std::fabs(colour[k] - under[k]));
    return most;
  };
  // The stroke is painted over the fill: a wide stroke that does not show
  // hides the fill it lies on.
  const bool wide_stroke = stroke_paints && !(text.stroke_width < kThinStrokeEm * em);
  double shows = 0;
  if (fill_paints && !(wide_stroke && !(difference(*text.stroke_seen) >= kMinVisibleContrast)))
    shows = std::max(shows, difference(*text.fill_seen));
  if (stroke_paints) shows = std::max(shows, difference(*text.stroke_seen));
  if (!(shows > kSameColourTolerance)) return kHiddenSameColour;
  if (!(shows >= kMinVisibleContrast)) return kUnprovenGround;
  return std::nullopt;
}

std::optional<ColourRange> HiddenTextJudge::image_range(ObjectId image) const {
  if (auto known = ranges_.find(image); known != ranges_.end()) return known->second;
  std::optional<ColourRange> range;
  if (Result<DecodedImage> decoded = decode_image(document_, image); decoded.ok()) {
    const uint32_t n = image_components(decoded->colour);
    const size_t pixels = static_cast<size_t>(decoded->width) * decoded->height;
    ColourRange r{1, 1, 1, 0, 0, 0};
    const auto* s = reinterpret_cast<const uint8_t*>(decoded->samples.data());
    for (size_t p = 0; p < pixels; ++p) {
      const uint8_t* px = s + p * n;
      Rgb c;
      if (n == 1) {
        c = {px[0] / 255.0, px[0] / 255.0, px[0] / 255.0};
      } else if (n == 3) {
        c = {px[0] / 255.0, px[1] / 255.0, px[2] / 255.0};
      } else {
        const double k = px[3] / 255.0;
        c = {(1 - px[0] / 255.0) * (1 - k), (1 - px[1] / 255.0) * (1 - k), (1 - px[2] / 255.0) * (1 - k)};
      }
      for (size_t k = 0; k < 3; ++k) {
        r[k] = std::min(r[k], c[k]);
        r[k + 3] = std::max(r[k + 3], c[k]);
      }
    }
    if (pixels > 0) range = r;
  }
  ranges_.emplace(image, range);
  return range;
}

std::optional<int> HiddenTextJudge::render_mode(std::span<const uint64_t> key) const {
  const auto found = texts_.find(PaintKey(key.begin(), key.end()));
  if (found == texts_.end()) return std::nullopt;
  return paints_.texts[found->second].render_mode;
}

std::optional<uint8_t> HiddenTextJudge::judge(const GlyphShape& glyph, std::span<const uint64_t> key) const {
  // A glyph that does not advance (a box without width) still draws its
  // outline: it is judged on a box a quarter of its em to each side.
  Rect box = glyph.box;
  if (!(box.width() > 0)) box = Rect{box.x0 - glyph.em_along / 4, box.y0, box.x1 + glyph.em_along / 4, box.y1};
  const auto found = texts_.find(PaintKey(key.begin(), key.end()));
  const TextPaint* text = found != texts_.end() ? &paints_.texts[found->second] : nullptr;
  if (text != nullptr && (text->render_mode == 3 || text->render_mode == 7)) {
    return within_page_image(box) ? kHiddenOcrLayer : kHiddenInvisibleMode;
  }
  if (const std::optional<uint8_t> under = image_over(box, key)) return under;
  if (!(glyph.across >= kMinReadableGlyphBox) || !(glyph.em_along >= kMinReadableEm)) return kHiddenTooSmall;
  for (const PaintKey& form : paints_.clipped_forms) {
    if (form.size() < key.size() && std::equal(form.begin(), form.end(), key.begin())) return kHiddenClipped;
  }
  if (!crop_box_) return kUnprovenPlace;
  if (overlap_fraction(box, *crop_box_) < kCoverFraction) return kHiddenOffPage;
  // A show the walk did not record (content it could not follow) is not
  // known to paint at all.
  if (text == nullptr) return kUnprovenColour;
  // Inside glyph outlines at most fragments of letters show, never the
  // words a reader extracts.
  if (text->clip_by_text || clipped_away(box, *text)) return kHiddenClipped;
  if (const std::optional<uint8_t> paint = paint_of(box, *text, glyph.em_along)) return paint;
  if (path_over(box, key)) return kUnprovenCover;
  return std::nullopt;
}

}  // namespace veskar
