#include "veskar/evidence/drawing_cost.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "veskar/content/image.hpp"
#include "veskar/content/model.hpp"
#include "veskar/pdf/content_ops.hpp"
#include "veskar/pdf/inflate.hpp"
#include "veskar/pdf/object_helpers.hpp"

namespace veskar {
namespace {

// Forms, patterns and masks nested deeper than this are not measured (the
// renderer itself gives up on forms nested about a hundred deep).
constexpr int kMaxDrawingDepth = 64;
// The bytes of an image's data read to find its codec's declared size: the
// header of a JPEG or JPEG 2000 image lies at its start; a JBIG2 stream's
// segment headers are read as far as this.
constexpr size_t kCodecHeaderBytes = 4'194'304;
constexpr size_t kJbig2MostSegments = 100'000;
// The bytes a pixel of the page takes in the renderer's bitmap (three
// colours), and in a transparency group's (colours and alpha).
constexpr double kPageBytesPerPixel = 3;
constexpr double kGroupBytesPerPixel = 4;

uint32_t cost_be32(std::string_view d, size_t at) {
  return (static_cast<uint32_t>(static_cast<uint8_t>(d[at])) << 24) |
         (static_cast<uint32_t>(static_cast<uint8_t>(d[at + 1])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(d[at + 2])) << 8) | static_cast<uint8_t>(d[at + 3]);
}
uint32_t cost_be16(std::string_view d, size_t at) {
  return (static_cast<uint32_t>(static_cast<uint8_t>(d[at])) << 8) | static_cast<uint8_t>(d[at + 1]);
}

// CodecSize: what an image's codec declares: its pixels decoded (summed over
// a JBIG2 stream's regions and scans of a progressive JPEG) and the memory
// the codec holds while decoding it whole.
struct CodecSize {
  double pixels = 0;
  double bytes = 0;
};

// jpx_size reads the image size of a JPEG 2000 codestream (bare, or inside
// its file format's boxes): its first SIZ segment.
std::optional<CodecSize> jpx_size(std::string_view d) {
  const size_t at = d.find(std::string_view("\xFF\x4F\xFF\x51", 4));
  if (at == std::string_view::npos || d.size() - at < 4 + 38) return std::nullopt;
  const size_t siz = at + 4;
  const double x = cost_be32(d, siz + 4), y = cost_be32(d, siz + 8);
  const double x0 = cost_be32(d, siz + 12), y0 = cost_be32(d, siz + 16);
  const double components = cost_be16(d, siz + 36);
  const double pixels = std::max(0.0, x - x0) * std::max(0.0, y - y0);
  // The decoder holds every sample as a 32-bit integer.
  return CodecSize{pixels * std::max(1.0, components), pixels * std::max(1.0, components) * 4};
}

// jbig2_size reads the segment headers of an embedded JBIG2 stream: the
// page's declared size and every region's, each a bitmap the decoder fills.
std::optional<CodecSize> jbig2_size(std::string_view d) {
  CodecSize size;
  double largest = 0;
  size_t at = 0;
  for (size_t n = 0; n < kJbig2MostSegments && at + 6 <= d.size(); ++n) {
    const uint32_t number = cost_be32(d, at);
    const uint8_t flags = static_cast<uint8_t>(d[at + 4]);
    const uint8_t type = flags & 0x3F;
    at += 5;
    uint32_t referred = static_cast<uint8_t>(d[at]) >> 5;
    if (referred == 7) {
      if (at + 4 > d.size()) break;
      referred = cost_be32(d, at) & 0x1FFFFFFF;
      at += 4 + (referred + 8) / 8;
    } else {
      at += 1;
    }
    const size_t reference_size = number <= 256 ? 1 : number <= 65536 ? 2 : 4;
    at += static_cast<size_t>(referred) * reference_size + ((flags & 0x40) != 0 ? 4 : 1);
    if (at + 4 > d.size()) break;
    const uint32_t length = cost_be32(d, at);
    at += 4;
    const bool page_info = type == 48;
    const bool region = type == 4 || type == 6 || type == 7 || type == 20 || type == 22 || type == 23 || type == 36 ||
                        type == 38 || type == 39 || type == 40 || type == 42 || type == 43;
    if ((page_info || region) && at + 8 <= d.size()) {
      double w = cost_be32(d, at), h = cost_be32(d, at + 4);
      // A striped page declares no height: it grows to its regions'.
      if (page_info && h == 0xFFFFFFFF) h = 0;
      size.pixels += w * h;
      largest = std::max(largest, w * h);
    }
    // A region of unknown length runs to the end of the data.
    if (length == 0xFFFFFFFF) break;
    at += length;
  }
  if (largest == 0) return std::nullopt;
  // The page's bitmap and a region's beside it, a bit a pixel.
  size.bytes = largest / 4;
  return size;
}

// jpeg_size reads the frame header of JPEG data: a progressive frame is
// decoded whole, coefficients kept for every scan.
std::optional<CodecSize> jpeg_size(std::string_view d) {
  size_t at = 2;
  while (at + 4 <= d.size()) {
    if (static_cast<uint8_t>(d[at]) != 0xFF) return std::nullopt;
    const uint8_t marker = static_cast<uint8_t>(d[at + 1]);
    if (marker == 0xFF) {
      ++at;
      continue;
    }
    const uint32_t length = cost_be16(d, at + 2);
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      if (at + 10 > d.size()) return std::nullopt;
      const double pixels = static_cast<double>(cost_be16(d, at + 5)) * cost_be16(d, at + 7);
      const double components = std::max<uint8_t>(1, static_cast<uint8_t>(d[at + 9]));
      const bool progressive = marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
      if (!progressive) return CodecSize{pixels, 0};
      const double scans = std::max<double>(1, static_cast<double>(jpeg_scan_count(d)));
      return CodecSize{pixels * scans, pixels * components * 2};
    }
    at += 2 + length;
  }
  return std::nullopt;
}

// filter_names lists the names of a /Filter value (a name or an array).
std::vector<std::string> filter_names(const Document& doc, const Object* filter) {
  std::vector<std::string> names;
  const Object* value = resolve_object(doc, filter);
  if (value == nullptr) return names;
  if (const std::string* name = value->as_name()) {
    names.push_back(*name);
  } else if (const Array* array = value->as_array()) {
    for (const Object& element : *array) {
      if (std::optional<std::string> name = resolve_name(doc, &element)) names.push_back(*name);
    }
  }
  return names;
}

// codec_data returns the data an image's last filter, a codec, reads: the
// stored bytes when it is the only filter, else what the filters before it
// make of the stored bytes' start.
std::optional<std::string> codec_data(const Document& doc, const Stream& stream, size_t filters) {
  if (filters == 1) return stream.data.substr(0, kCodecHeaderBytes);
  Stream before;
  before.dict = stream.dict;
  const Object* filter = resolve_object(doc, stream.dict.get("Filter"));
  const Array* chain = filter != nullptr ? filter->as_array() : nullptr;
  if (chain == nullptr || chain->size() != filters) return std::nullopt;
  Array first(chain->begin(), chain->end() - 1);
  before.dict.set("Filter", Object(std::move(first)));
  if (const Array* parms = resolve_array(doc, stream.dict.get("DecodeParms")); parms != nullptr && !parms->empty()) {
    before.dict.set("DecodeParms", Object(Array(parms->begin(), parms->end() - 1)));
  } else {
    before.dict.remove("DecodeParms");
  }
  before.dict.remove("Length");
  before.data = stream.data.substr(0, kCodecHeaderBytes);
  const DecodedStream decoded = decode_stream(doc, before, kCodecHeaderBytes);
  if (decoded.status == DecodeStatus::Encoded) return std::nullopt;
  return decoded.data;
}

// DrawingCostWalk: the walk of one page's drawing, each form, pattern and
// image measured once however often it is drawn.
class DrawingCostWalk {
 public:
  DrawingCostWalk(const Document& doc, const PageDrawingScale& scale) : doc_(doc), scale_(scale) {}

  using Chain = std::vector<const Dictionary*>;

  // content_cost: the cost of drawing |ops| with the resources |chain|,
  // beyond the page's own pixels.
  DrawingCost content_cost(std::span<const ContentOp> ops, const Chain& chain, int depth) {
    DrawingCost cost;
    // The pattern the fill and the stroke paint with, as q and Q keep them.
    struct Paint {
      const Object* fill = nullptr;
      const Object* stroke = nullptr;
    };
    std::vector<Paint> saved;
    Paint paint;
    auto add = [&](const DrawingCost& part, double extra_peak = 0) {
      cost.work += part.work;
      cost.peak_bytes = std::max(cost.peak_bytes, part.peak_bytes + extra_peak);
      cost.unknown = cost.unknown || part.unknown;
    };
    for (const ContentOp& op : ops) {
      const Object* first = op.operands.empty() ? nullptr : &op.operands.front();
      switch (op_key(op.op)) {
        case op_key("q"):
          saved.push_back(paint);
          break;
        case op_key("Q"):
          if (!saved.empty()) {
            paint = saved.back();
            saved.pop_back();
          }
          break;
        case op_key("Do"):
          if (auto name = operand_name(first)) add(xobject_cost(find(chain, "XObject", *name), chain, depth));
          break;
        case op_key("BI"):
          if (first != nullptr && first->as_dict() != nullptr) add(inline_image_cost(*first->as_dict()));
          break;
        case op_key("gs"):
          if (auto name = operand_name(first)) add(ext_gstate_cost(find(chain, "ExtGState", *name), chain, depth));
          break;
        case op_key("sh"):
          cost.work += scale_.page_pixels;
          break;
        case op_key("scn"):
        case op_key("SCN"): {
          const Object* pattern = nullptr;
          if (auto name = op.operands.empty() ? std::nullopt : operand_name(&op.operands.back()))
            pattern = find(chain, "Pattern", *name);
          (op.op == "scn" ? paint.fill : paint.stroke) = pattern;
          break;
        }
        case op_key("sc"):
        case op_key("g"):
        case op_key("rg"):
        case op_key("k"):
        case op_key("cs"):
          paint.fill = nullptr;
          break;
        case op_key("SC"):
        case op_key("G"):
        case op_key("RG"):
        case op_key("K"):
        case op_key("CS"):
          paint.stroke = nullptr;
          break;
        case op_key("f"):
        case op_key("F"):
        case op_key("f*"):
          if (paint.fill != nullptr) add(pattern_cost(paint.fill, chain, depth));
          break;
        case op_key("S"):
        case op_key("s"):
          if (paint.stroke != nullptr) add(pattern_cost(paint.stroke, chain, depth));
          break;
        case op_key("B"):
        case op_key("B*"):
        case op_key("b"):
        case op_key("b*"):
          if (paint.fill != nullptr) add(pattern_cost(paint.fill, chain, depth));
          if (paint.stroke != nullptr) add(pattern_cost(paint.stroke, chain, depth));
          break;
        default:
          break;
      }
    }
    return cost;
  }

  // annotation_cost: the appearances of the page's annotations, each drawn
  // as a form.
  DrawingCost annotation_cost(const Dictionary& page, const Chain& chain) {
    DrawingCost cost;
    const Array* annots = resolve_array(doc_, page.get("Annots"));
    if (annots == nullptr) return cost;
    for (const Object& entry : *annots) {
      const Dictionary* annot = resolve_dict(doc_, &entry);
      const Dictionary* ap = annot != nullptr ? resolve_dict(doc_, annot->get("AP")) : nullptr;
      const Object* normal = ap != nullptr ? ap->get("N") : nullptr;
      if (normal == nullptr) continue;
      std::vector<const Object*> appearances;
      if (const Dictionary* states = resolve_dict(doc_, normal)) {
        for (const DictEntry& state : states->entries()) appearances.push_back(&state.value);
      } else {
        appearances.push_back(normal);
      }
      for (const Object* appearance : appearances) {
        const DrawingCost part = xobject_cost(appearance, chain, 1);
        cost.work += part.work;
        cost.peak_bytes = std::max(cost.peak_bytes, part.peak_bytes);
        cost.unknown = cost.unknown || part.unknown;
      }
    }
    return cost;
  }

  const Document& doc() const { return doc_; }

 private:
  // find returns the entry |name| of the first |category| dictionary of
  // |chain| that has it, as stored.
  const Object* find(const Chain& chain, std::string_view category, std::string_view name) const {
    for (const Dictionary* resources : chain) {
      const Dictionary* entries = resolve_dict(doc_, resources->get(category));
      if (entries == nullptr) continue;
      if (const Object* found = entries->get(name)) return found;
    }
    return nullptr;
  }

  // measured runs |measure| once for the object |entry| names (a result kept
  // by its id), or again each time for a direct one; an object met again
  // inside its own drawing, or too deep, is not measured.
  template <class F>
  DrawingCost measured(std::map<ObjectId, DrawingCost>& kept, const Object* entry, int depth, F measure) {
    if (depth > kMaxDrawingDepth) return DrawingCost{0, 0, true};
    const std::optional<ObjectId> id = entry->as_reference();
    if (!id) return measure();
    if (auto it = kept.find(*id); it != kept.end()) return it->second;
    if (!open_.insert(*id).second) return DrawingCost{0, 0, true};
    DrawingCost cost = measure();
    open_.erase(*id);
    kept.emplace(*id, cost);
    return cost;
  }

  // form_chain: the resources a form's content uses: its own, then its
  // caller's.
  Chain form_chain(const Dictionary& form, const Chain& caller) const {
    Chain chain;
    if (const Dictionary* own = resolve_dict(doc_, form.get("Resources"))) chain.push_back(own);
    chain.insert(chain.end(), caller.begin(), caller.end());
    return chain;
  }

  // stream_ops_cost: the cost of a content stream's operations; unknown when
  // they cannot be read in full.
  DrawingCost stream_ops_cost(ObjectId id, const Dictionary& dict, const Chain& caller, int depth) {
    const SharedStreamContentRead read = shared_stream_content_ops(doc_, id);
    const auto* parsed = std::get_if<ContentParsed<ContentOp>>(read.get());
    if (parsed == nullptr) return DrawingCost{0, 0, true};
    return content_cost(parsed->operations, form_chain(dict, caller), depth);
  }

  DrawingCost xobject_cost(const Object* entry, const Chain& chain, int depth) {
    if (entry == nullptr) return {};
    const Object* object = resolve_object(doc_, entry);
    const Stream* stream = object != nullptr ? object->as_stream() : nullptr;
    if (stream == nullptr) return {};
    const std::optional<std::string> subtype = resolve_name(doc_, stream->dict.get("Subtype"));
    if (subtype == "Image") return measured(images_, entry, depth, [&] { return image_cost(*stream, depth); });
    if (subtype != "Form") return {};
    const std::optional<ObjectId> id = entry->as_reference();
    if (!id) return DrawingCost{0, 0, true};
    return measured(forms_, entry, depth, [&] {
      DrawingCost cost = stream_ops_cost(*id, stream->dict, chain, depth + 1);
      // A transparency group is drawn into a bitmap of its own and then
      // composited onto what lies under it.
      const Dictionary* group = resolve_dict(doc_, stream->dict.get("Group"));
      if (group != nullptr && resolve_name(doc_, group->get("S")) == "Transparency") {
        cost.work += kGroupPixelWeight * scale_.page_pixels;
        cost.peak_bytes += kGroupBytesPerPixel * scale_.page_pixels;
      }
      return cost;
    });
  }

  DrawingCost ext_gstate_cost(const Object* entry, const Chain& chain, int depth) {
    const Dictionary* state = entry != nullptr ? resolve_dict(doc_, entry) : nullptr;
    if (state == nullptr) return {};
    const Dictionary* mask = resolve_dict(doc_, state->get("SMask"));
    if (mask == nullptr) return {};
    // Setting a soft mask draws its group and turns it into a mask the size
    // of the page, each time it is set.
    DrawingCost cost;
    if (const Object* group = mask->get("G")) cost = xobject_cost(group, chain, depth + 1);
    cost.work += kSoftMaskPixelWeight * scale_.page_pixels;
    cost.peak_bytes += scale_.page_pixels;
    return cost;
  }

  DrawingCost pattern_cost(const Object* entry, const Chain& chain, int depth) {
    const Object* object = resolve_object(doc_, entry);
    if (object == nullptr) return {};
    const Dictionary* dict = object->dict_of();
    if (dict == nullptr) return {};
    const std::optional<double> type = resolve_number(doc_, dict->get("PatternType"));
    // A shading pattern paints the area filled, at most the page.
    if (type != 1) return DrawingCost{scale_.page_pixels, 0, false};
    const Stream* stream = object->as_stream();
    const std::optional<ObjectId> id = entry->as_reference();
    if (stream == nullptr || !id) return DrawingCost{0, 0, true};
    const DrawingCost cell =
        measured(patterns_, entry, depth, [&] { return stream_ops_cost(*id, stream->dict, chain, depth + 1); });
    // The cells that cover the page, each drawn with the cell's content.
    const std::optional<double> x_step = resolve_number(doc_, dict->get("XStep"));
    const std::optional<double> y_step = resolve_number(doc_, dict->get("YStep"));
    double scale = 1;
    if (const Array* matrix = resolve_array(doc_, dict->get("Matrix")); matrix != nullptr && matrix->size() == 6) {
      if (auto m = collect_numbers(doc_, *matrix)) scale = std::fabs((*m)[0] * (*m)[3] - (*m)[1] * (*m)[2]);
    }
    const double cell_area = std::fabs(x_step.value_or(0) * y_step.value_or(0)) * scale;
    const double page_area = scale_.page_pixels / (scale_.pixels_per_point * scale_.pixels_per_point);
    if (!(cell_area > 0) || !std::isfinite(cell_area) || !std::isfinite(page_area)) return DrawingCost{0, 0, true};
    const double cells = std::max(1.0, page_area / cell_area);
    return DrawingCost{cells * (kTilingCellPixels + cell.work), cell.peak_bytes, cell.unknown};
  }

  DrawingCost image_cost(const Stream& stream, int depth) {
    const Dictionary& dict = stream.dict;
    const double width = std::max(0.0, resolve_number(doc_, dict.get("Width")).value_or(0));
    const double height = std::max(0.0, resolve_number(doc_, dict.get("Height")).value_or(0));
    DrawingCost cost{width * height, 0, false};
    const std::vector<std::string> filters = filter_names(doc_, dict.get("Filter"));
    const std::string codec = filters.empty() ? std::string() : filters.back();
    const bool jpx = codec == "JPXDecode", jbig2 = codec == "JBIG2Decode";
    if (jpx || jbig2 || codec == "DCTDecode" || codec == "DCT") {
      std::optional<CodecSize> size;
      if (std::optional<std::string> data = codec_data(doc_, stream, filters.size()))
        size = jpx ? jpx_size(*data) : jbig2 ? jbig2_size(*data) : jpeg_size(*data);
      // What a JPEG 2000 or JBIG2 codec would allocate cannot be told
      // without its header.
      if (!size && (jpx || jbig2)) cost.unknown = true;
      if (size) {
        cost.work = std::max(cost.work, size->pixels);
        cost.peak_bytes = size->bytes;
      }
    }
    // Its masks are images decoded with it.
    for (const char* key : {"SMask", "Mask"}) {
      const Object* mask = dict.get(key);
      const Object* resolved = resolve_object(doc_, mask);
      if (resolved == nullptr || resolved->as_stream() == nullptr || depth >= kMaxDrawingDepth) continue;
      const DrawingCost part =
          measured(images_, mask, depth + 1, [&] { return image_cost(*resolved->as_stream(), depth + 1); });
      cost.work += part.work;
      cost.peak_bytes += part.peak_bytes;
      cost.unknown = cost.unknown || part.unknown;
    }
    return cost;
  }

  DrawingCost inline_image_cost(const Dictionary& dict) const {
    auto side = [&](const char* a, const char* b) {
      const Object* value = dict.get(a);
      if (value == nullptr) value = dict.get(b);
      const std::optional<double> n = value != nullptr ? value->as_number() : std::nullopt;
      return std::max(0.0, n.value_or(0));
    };
    return DrawingCost{side("W", "Width") * side("H", "Height"), 0, false};
  }

  const Document& doc_;
  PageDrawingScale scale_;
  std::map<ObjectId, DrawingCost> forms_, patterns_, images_;
  std::set<ObjectId> open_;
};

}  // namespace

DrawingCost page_drawing_cost(const Document& doc, ObjectId page, const PageDrawingScale& scale) {
  DrawingCost cost{scale.page_pixels, kPageBytesPerPixel * scale.page_pixels, false};
  const Dictionary* page_dict = resolve_dict(doc, doc.find(page));
  auto levels = doc.page_resources(page);
  auto ids = doc.page_contents(page);
  if (page_dict == nullptr || !levels.ok() || !ids.ok()) {
    cost.unknown = true;
    return cost;
  }
  DrawingCostWalk::Chain chain;
  for (const ResourceDict& level : *levels) {
    if (level.dict != nullptr) chain.push_back(level.dict);
  }
  DrawingCostWalk walk(doc, scale);
  const SharedContentRead read = shared_page_content_ops(doc, *ids);
  const auto* parsed = std::get_if<ContentParsed<ContentOp>>(read.get());
  DrawingCost content = parsed != nullptr ? walk.content_cost(parsed->operations, chain, 0) : DrawingCost{0, 0, true};
  const DrawingCost annotations = walk.annotation_cost(*page_dict, chain);
  cost.work += content.work + annotations.work;
  cost.peak_bytes += std::max(content.peak_bytes, annotations.peak_bytes);
  cost.unknown = content.unknown || annotations.unknown;
  return cost;
}

}  // namespace veskar
