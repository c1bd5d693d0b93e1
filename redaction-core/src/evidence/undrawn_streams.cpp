#include "veskar/evidence/undrawn_streams.hpp"

#include <set>
#include <string>
#include <utility>

#include "veskar/detect/earlier_revision_scan.hpp"
#include "veskar/pdf/content_ops.hpp"
#include "veskar/pdf/document_walks.hpp"
#include "veskar/pdf/object_helpers.hpp"
#include "veskar/pdf/object_walks.hpp"
#include "veskar/pdf/page_list.hpp"

namespace veskar {

namespace {

constexpr size_t kUndrawnDecodeCap = 16'777'216;
constexpr size_t kUndrawnMaxDepth = 16;
constexpr int64_t kUndrawnHiddenOrNoView = 0x22;
constexpr double kPictureSamples = 2;

using ResourceChain = std::vector<const Dictionary*>;

// DrawnWalk: the streams the page drawing paints, each walked once.
class DrawnWalk {
 public:
  DrawnWalk(const Document& doc, DecodeBudget& budget) : doc_(doc), budget_(budget) {}

  std::set<ObjectId> drawn;
  // The images the drawing paints, or uses as the mask of a picture or of
  // a soft-mask group: every other image is a picture no page shows.
  std::set<ObjectId> pictures;

  // paint marks the stream |ref| leads to as drawn and walks what it paints;
  // a form or pattern without resources of its own uses |enclosing|. Inside
  // a soft mask's group only the images are marked: text a mask draws is
  // drawn nowhere a person sees it.
  void paint(const Object* ref, const ResourceChain& enclosing, size_t depth) {
    if (ref == nullptr || depth > kUndrawnMaxDepth) return;
    const std::optional<ObjectId> id = ref->as_reference();
    if (id && !(in_mask_ ? masked_ : drawn).insert(*id).second) return;
    const Object* value = resolve_object(doc_, ref);
    const Stream* stream = value != nullptr ? value->as_stream() : nullptr;
    if (stream == nullptr) return;
    if (resolve_name(doc_, stream->dict.get("Subtype")) == "Image") {
      // An image holds samples, not operators: it is marked, never read.
      if (id) pictures.insert(*id);
      for (const char* key : {"SMask", "Mask"}) {
        if (const Object* mask = stream->dict.get(key); mask != nullptr && mask->as_reference())
          pictures.insert(*mask->as_reference());
      }
      return;
    }
    const Dictionary* own = resolve_dict(doc_, stream->dict.get("Resources"));
    walk_data(budget_.decode(doc_, *stream, kUndrawnDecodeCap).data, own != nullptr ? ResourceChain{own} : enclosing,
              depth);
  }

  // walk_data walks the operations of one content's decoded |data|.
  void walk_data(std::string_view data, const ResourceChain& resources, size_t depth) {
    auto ops = decode_content_lenient(data);
    if (!ops.ok()) return;
    for (const ContentOp& op : ops.value()) {
      switch (op_key(op.op)) {
        case op_key("Do"):
          paint(named(resources, "XObject", op), resources, depth + 1);
          break;
        case op_key("scn"):
        case op_key("SCN"):
          paint(named(resources, "Pattern", op), resources, depth + 1);
          break;
        case op_key("Tf"):
          if (!op.operands.empty()) glyph_procedures(named(resources, "Font", op, 0), depth + 1);
          break;
        case op_key("gs"):
          if (!op.operands.empty()) mask_group(named(resources, "ExtGState", op, 0), resources, depth + 1);
          break;
        default:
          break;
      }
    }
  }

 private:
  // named returns the entry of the resource category |category| that the
  // name operand at |index| (the last when none is given) names, innermost
  // resources first.
  const Object* named(const ResourceChain& resources, const char* category, const ContentOp& op,
                      std::optional<size_t> index = std::nullopt) const {
    if (op.operands.empty()) return nullptr;
    const std::optional<std::string> name =
        operand_name(index ? (*index < op.operands.size() ? &op.operands[*index] : nullptr) : &op.operands.back());
    if (!name) return nullptr;
    for (const Dictionary* dict : resources) {
      const Dictionary* entries = resolve_dict(doc_, dict->get(category));
      if (entries == nullptr) continue;
      if (const Object* entry = entries->get(*name)) return entry;
    }
    return nullptr;
  }

  // mask_group walks the group of the soft mask the graphics state |ref|
  // sets, for the images it uses.
  void mask_group(const Object* ref, const ResourceChain& resources, size_t depth) {
    const Dictionary* state = resolve_dict(doc_, ref);
    const Dictionary* mask = state != nullptr ? resolve_dict(doc_, state->get("SMask")) : nullptr;
    if (mask == nullptr) return;
    const bool outer = in_mask_;
    in_mask_ = true;
    paint(mask->get("G"), resources, depth);
    in_mask_ = outer;
  }

  // glyph_procedures paints every glyph procedure of a Type 3 font.
  void glyph_procedures(const Object* font_ref, size_t depth) {
    const Dictionary* font = resolve_dict(doc_, font_ref);
    if (font == nullptr) return;
    const Dictionary* procs = resolve_dict(doc_, font->get("CharProcs"));
    if (procs == nullptr) return;
    const Dictionary* own = resolve_dict(doc_, font->get("Resources"));
    const ResourceChain resources = own != nullptr ? ResourceChain{own} : ResourceChain{};
    for (const DictEntry& entry : procs->entries()) paint(&entry.value, resources, depth);
  }

  const Document& doc_;
  DecodeBudget& budget_;
  bool in_mask_ = false;
  std::set<ObjectId> masked_;  // the streams walked inside soft masks
};

// paint_page walks one listed page: its content, joined as one, and the
// appearances of its annotations that are not hidden.
void paint_page(DrawnWalk& walk, const Document& doc, ObjectId page, DecodeBudget& budget) {
  const Dictionary* dict = resolve_dict(doc, doc.find(page));
  if (dict == nullptr) return;
  const std::vector<Dictionary> owned = inherited_resources_chain(doc, page);
  ResourceChain chain;
  for (const Dictionary& d : owned) chain.push_back(&d);
  std::vector<const Object*> contents;
  if (const Object* c = dict->get("Contents")) {
    if (const Array* parts = resolve_array(doc, c)) {
      for (const Object& part : *parts) contents.push_back(&part);
    } else {
      contents.push_back(c);
    }
  }
  std::string joined;
  for (const Object* part : contents) {
    if (const std::optional<ObjectId> id = part->as_reference()) walk.drawn.insert(*id);
    const Object* value = resolve_object(doc, part);
    if (value == nullptr || value->as_stream() == nullptr) continue;
    joined += budget.decode(doc, *value->as_stream(), kUndrawnDecodeCap).data;
    joined += '\n';
  }
  walk.walk_data(joined, chain, 0);

  const Array* annots = resolve_array(doc, dict->get("Annots"));
  if (annots == nullptr) return;
  for (const Object& entry : *annots) {
    const Dictionary* annot = resolve_dict(doc, &entry);
    if (annot == nullptr) continue;
    const std::optional<int64_t> flags = annot->get("F") != nullptr ? annot->get("F")->as_integer() : std::nullopt;
    if (flags && (*flags & kUndrawnHiddenOrNoView) != 0) continue;  // its appearance is never painted
    const Dictionary* ap = resolve_dict(doc, annot->get("AP"));
    if (ap == nullptr) continue;
    for (const DictEntry& kind : ap->entries()) {
      const Object* value = resolve_object(doc, &kind.value);
      if (value != nullptr && value->as_stream() != nullptr) {
        walk.paint(&kind.value, {}, 0);
      } else if (const Dictionary* states = value != nullptr ? value->as_dict() : nullptr) {
        for (const DictEntry& state : states->entries()) walk.paint(&state.value, {}, 0);
      }
    }
  }
}

// thumbnails: the pages' thumbnail images, which a finding of their own
// reports.
std::set<ObjectId> thumbnails(const Document& doc, const PageList& pages) {
  std::set<ObjectId> out;
  for (const ObjectId page : pages.pages) {
    const Dictionary* dict = resolve_dict(doc, doc.find(page));
    const Object* thumb = dict != nullptr ? dict->get("Thumb") : nullptr;
    if (thumb != nullptr && thumb->as_reference()) out.insert(*thumb->as_reference());
  }
  return out;
}

// a_picture: an image of more samples than kPictureSamples in some
// direction; fewer show nothing a person could make out.
bool a_picture(const Document& doc, const Stream& stream) {
  if (resolve_name(doc, stream.dict.get("Subtype")) != "Image") return false;
  const std::optional<double> width = resolve_number(doc, stream.dict.get("Width"));
  const std::optional<double> height = resolve_number(doc, stream.dict.get("Height"));
  return width.value_or(kPictureSamples + 1) > kPictureSamples ||
         height.value_or(kPictureSamples + 1) > kPictureSamples;
}

}  // namespace

bool may_show_text(const Document& doc, const Stream& stream) {
  const Dictionary& dict = stream.dict;
  const std::optional<std::string> type = resolve_name(doc, dict.get("Type"));
  const std::optional<std::string> subtype = resolve_name(doc, dict.get("Subtype"));
  if (type == "XRef" || type == "ObjStm" || type == "Metadata" || type == "EmbeddedFile" || type == "CMap")
    return false;
  if (subtype == "Image" || subtype == "CIDFontType0C" || subtype == "OpenType" || subtype == "Type1C") return false;
  if (dict.has("Length1") || dict.has("Length2") || dict.has("Length3")) return false;
  return !is_image_codec_filter(doc, stream);
}

UndrawnText find_undrawn_text(const Document& doc, DecodeBudget& budget) {
  DrawnWalk walk(doc, budget);
  const PageList pages = page_list(doc);
  for (const ObjectId page : pages.pages) paint_page(walk, doc, page, budget);

  UndrawnText out;
  const IdSet reachable = reachable_object_ids(doc);
  const std::set<ObjectId> thumbs = thumbnails(doc, pages);
  for (const auto& [id, object] : doc.objects()) {
    const Stream* stream = object.as_stream();
    if (stream == nullptr) continue;
    // An image left unreferenced is as extractable as one in the graph.
    if (!walk.pictures.contains(id) && !thumbs.contains(id) && a_picture(doc, *stream)) {
      out.pictures.push_back(id);
      continue;
    }
    if (reachable.count(id) == 0 || walk.drawn.contains(id) || !may_show_text(doc, *stream)) continue;
    const DecodedStream decoded = budget.decode(doc, *stream, kUndrawnDecodeCap);
    if (shows_text_operators(decoded.data)) {
      out.text.push_back(id);
    } else if (decoded.status != DecodeStatus::Complete) {
      out.unreadable.push_back(id);
    }
  }
  return out;
}

}  // namespace veskar
