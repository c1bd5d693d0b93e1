#include "veskar/detect/hidden_text.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "veskar/content/covered_text.hpp"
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

bool same_colour(const Rgb& a, const Rgb& b) {
  for (size_t k = 0; k < 3; ++k) {
    if (!(std::fabs(a[k] - b[k]) <= kSameColourTolerance)) return false;
  }
  return true;
}

bool near_white(const Rgb& c) {
  return std::all_of(c.begin(), c.end(), [](double v) { return v >= kLightFillMinGray; });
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
  const std::optional<Rect> crop = box_of(document, inherited_page_attr(document, page, "CropBox"));
  if (!media) return crop;
  if (!crop) return media;
  const Rect visible = media->intersection(*crop);
  return rect_is_empty(visible) ? Rect{0, 0, 0, 0} : visible;
}

HiddenTextJudge::HiddenTextJudge(const WalkOutput& paints, const PaintIndex& index, std::optional<Rect> crop_box,
                                 std::optional<double> quarter_area)
    : paints_(paints), index_(index), crop_box_(crop_box), quarter_area_(quarter_area) {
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
    if (paint.source == PaintSource::Path || !key_greater(paint.key, key) || !area_reaches_half(paint, box)) continue;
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
        overlap_fraction(box, paint.box) >= kCoverFraction)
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

// same_colour_as_ground: the text's paint matches the latest paint under it,
// or, with nothing under it, is white like the bare page. An image, a
// shading or a colour that is not known under the text decides nothing.
bool HiddenTextJudge::same_colour_as_ground(const Rect& box, const TextPaint& text) const {
  const int mode = text.render_mode % 4;
  const bool fills = mode == 0 || mode == 2;
  const bool strokes = mode == 1 || mode == 2;
  if ((fills && !text.fill_ok) || (strokes && !text.stroke_ok)) return false;
  const PaintRecord* ground = nullptr;
  for (uint32_t p : index_.candidates(box)) {
    const PaintRecord& paint = index_.paints()[p];
    if (!key_greater(text.key, paint.key) || !area_reaches_half(paint, box)) continue;
    ground = &paint;  // candidates ascend in paint order: the last one wins
  }
  auto matches = [&](const Rgb& colour) {
    if (ground == nullptr) return near_white(colour);
    return same_colour(colour, ground->rgb);
  };
  if (ground != nullptr && (ground->source != PaintSource::Path || !ground->colour_ok)) return false;
  return (!fills || matches(text.fill_rgb)) && (!strokes || matches(text.stroke_rgb));
}

std::optional<uint8_t> HiddenTextJudge::judge(const Rect& box, std::span<const uint64_t> key) const {
  const std::optional<uint8_t> under = image_over(box, key);
  const auto found = texts_.find(PaintKey(key.begin(), key.end()));
  const TextPaint* text = found != texts_.end() ? &paints_.texts[found->second] : nullptr;
  if (text != nullptr && (text->render_mode == 3 || text->render_mode == 7)) {
    return within_page_image(box) ? kHiddenOcrLayer : kHiddenInvisibleMode;
  }
  if (under) return under;
  // A glyph box without area (a zero-width glyph) still draws its glyph.
  if (!(box.width() > 0 && box.height() > 0)) return std::nullopt;
  for (const PaintKey& form : paints_.clipped_forms) {
    if (form.size() < key.size() && std::equal(form.begin(), form.end(), key.begin())) return kHiddenClipped;
  }
  if (crop_box_ && overlap_fraction(box, *crop_box_) < kCoverFraction) return kHiddenOffPage;
  if (text == nullptr) return std::nullopt;
  if (clipped_away(box, *text)) return kHiddenClipped;
  if (std::max(box.width(), box.height()) < kMinReadableGlyphBox) return kHiddenTooSmall;
  if (same_colour_as_ground(box, *text)) return kHiddenSameColour;
  return std::nullopt;
}

}  // namespace veskar
