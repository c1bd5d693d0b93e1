// Pictures a page draws where no person can see them: what a picture holds
// (a scan of a letter, a photograph of a card) is in the file all the same,
// and any image extractor gives it back.
#include <algorithm>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "veskar/content/covered_text.hpp"
#include "veskar/detect/earlier_revision_scan.hpp"
#include "veskar/detect/form_loading.hpp"
#include "veskar/detect/page_detect.hpp"
#include "veskar/evidence/stored_text.hpp"
#include "veskar/pdf/document_walks.hpp"
#include "veskar/pdf/object_helpers.hpp"
#include "veskar/pdf/page_list.hpp"

namespace veskar {

namespace {

constexpr size_t kPictureDecodeCap = 16'777'216;
// Below a point across, a picture of more than a few samples that way
// cannot be made out.
constexpr double kSeenExtent = 1.0;
constexpr double kMostSamplesShown = 2;

bool is_picture(const PaintRecord& r) {
  return r.source == PaintSource::OpaqueImage || r.source == PaintSource::MaskedImage;
}

// masked_to_nothing: an image whose soft mask's samples are all zero.
bool masked_to_nothing(const Document& doc, const Dictionary& image, DecodeBudget& budget) {
  const Object* mask = resolve_object(doc, image.get("SMask"));
  const Stream* stream = mask != nullptr ? mask->as_stream() : nullptr;
  if (stream == nullptr || is_image_codec_filter(doc, *stream)) return false;
  if (stream->dict.has("Decode") || stream->dict.has("Matte")) return false;
  const DecodedStream samples = budget.decode(doc, *stream, kPictureDecodeCap);
  if (samples.status != DecodeStatus::Complete || samples.data.empty()) return false;
  return std::all_of(samples.data.begin(), samples.data.end(), [](char c) { return c == 0; });
}

// too_small: drawn under a point across in a direction in which it holds
// more samples than that.
bool too_small(const Document& doc, const Dictionary& image, const Rect& box) {
  const std::optional<double> width = resolve_number(doc, image.get("Width"));
  const std::optional<double> height = resolve_number(doc, image.get("Height"));
  const bool narrow = box.width() < kSeenExtent && width && *width > kMostSamplesShown;
  const bool flat = box.height() < kSeenExtent && height && *height > kMostSamplesShown;
  return narrow || flat;
}

// kFormDepth: how deep forms drawn inside forms are followed.
constexpr size_t kFormDepth = 8;

// painted_transparent: whether |ops| paint a picture (an image, an inline
// image, or a form that paints one) while the fill opacity their graphics
// state set (/ca) is zero, so nothing of it shows. |opacity| is the one in
// force where they start. A form is read once whether it starts shown or
// transparent: |walked| keeps the forms and starts read.
using WalkedForms = std::set<std::pair<const Stream*, bool>>;
bool painted_transparent(const Document& doc, std::span<const ContentOp> ops,
                         std::span<const Dictionary* const> resources, double opacity, DecodeBudget& budget,
                         WalkedForms& walked, size_t depth) {
  std::vector<double> saved;
  for (const ContentOp& op : ops) {
    if (op.op == "q") {
      saved.push_back(opacity);
    } else if (op.op == "Q" && !saved.empty()) {
      opacity = saved.back();
      saved.pop_back();
    } else if (op.op == "gs" && !op.operands.empty() && op.operands[0].as_name() != nullptr) {
      const Dictionary* state =
          resolve_dict(doc, lookup_resource(doc, resources, "ExtGState", *op.operands[0].as_name()));
      if (state == nullptr) continue;
      if (const std::optional<double> ca = resolve_number(doc, state->get("ca"))) opacity = *ca;
    } else if (op.op == "BI" && opacity <= 0) {
      return true;
    } else if (op.op == "Do" && !op.operands.empty() && op.operands[0].as_name() != nullptr) {
      const Object* xobject = lookup_resource(doc, resources, "XObject", *op.operands[0].as_name());
      const Stream* stream = xobject != nullptr ? xobject->as_stream() : nullptr;
      if (stream == nullptr) continue;
      const std::optional<std::string> subtype = resolve_name(doc, stream->dict.get("Subtype"));
      if (subtype == "Image" && opacity <= 0) return true;
      // A form's content starts with the opacity in force where it is drawn.
      if (subtype != "Form" || depth >= kFormDepth || !walked.insert({stream, opacity <= 0}).second) continue;
      auto inner = decode_content_lenient(budget.decode(doc, *stream, kPictureDecodeCap).data);
      if (!inner.ok()) continue;
      const Dictionary* own = resolve_dict(doc, stream->dict.get("Resources"));
      std::vector<const Dictionary*> chain;
      if (own != nullptr) chain.push_back(own);
      chain.insert(chain.end(), resources.begin(), resources.end());
      if (painted_transparent(doc, *inner, chain, opacity, budget, walked, depth + 1)) return true;
    }
  }
  return false;
}

bool page_hides_a_picture(const Document& doc, ObjectId page, DecodeBudget& budget) {
  auto ids = doc.page_contents(page);
  if (!ids.ok()) return false;
  std::string joined;
  for (ObjectId id : *ids) {
    const Object* value = doc.find(id);
    if (value == nullptr || value->as_stream() == nullptr) continue;
    joined += budget.decode(doc, *value->as_stream(), kPictureDecodeCap).data;
    joined += '\n';
  }
  auto ops = decode_content_lenient(joined);
  if (!ops.ok()) return false;
  const std::vector<Dictionary> owned = inherited_resources_chain(doc, page);
  const std::vector<const Dictionary*> chain = page_resource_chain(owned);
  WalkedForms walked;
  if (painted_transparent(doc, *ops, chain, 1, budget, walked, 0)) return true;
  DetectPaintResources resources(doc, chain, std::make_shared<FormCache>());
  WalkOutput out;
  out.record_hidden = true;
  page_paint_records(*ops, resources, out);
  for (size_t i = 0; i < out.records.size(); ++i) {
    const PaintRecord& picture = out.records[i];
    if (!is_picture(picture)) continue;
    const Rect box = picture.box.normalized();
    if (picture.image) {
      const Object* object = doc.find(*picture.image);
      const Dictionary* image = object != nullptr ? object->dict_of() : nullptr;
      if (image != nullptr && (too_small(doc, *image, box) || masked_to_nothing(doc, *image, budget))) return true;
    }
    if (box.width() <= 0 || box.height() <= 0) continue;
    for (size_t j = i + 1; j < out.records.size(); ++j) {
      const PaintRecord& later = out.records[j];
      if (later.source == PaintSource::Path && later.colour_ok && !later.overlay &&
          later.box.normalized().contains(box) && paint_covers_text(later, box, picture.key))
        return true;
    }
  }
  return false;
}

}  // namespace

std::vector<uint64_t> find_unseen_pictures(const Document& doc, DecodeBudget& budget) {
  std::vector<uint64_t> pages;
  const PageList list = page_list(doc);
  for (size_t i = 0; i < list.pages.size(); ++i) {
    if (page_hides_a_picture(doc, list.pages[i], budget)) pages.push_back(i);
  }
  return pages;
}

}  // namespace veskar
