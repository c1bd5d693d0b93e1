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

using ResourceChain = std::vector<const Dictionary*>;

// DrawnWalk: the streams the page drawing paints, each walked once.
class DrawnWalk {
 public:
  DrawnWalk(const Document& doc, DecodeBudget& budget) : doc_(doc), budget_(budget) {}

  std::set<ObjectId> drawn;

  // paint marks the stream |ref| leads to as drawn and walks what it paints;
  // a form or pattern without resources of its own uses |enclosing|.
  void paint(const Object* ref, const ResourceChain& enclosing, size_t depth) {
    if (ref == nullptr || depth > kUndrawnMaxDepth) return;
    if (const std::optional<ObjectId> id = ref->as_reference(); id && !drawn.insert(*id).second) return;
    const Object* value = resolve_object(doc_, ref);
    const Stream* stream = value != nullptr ? value->as_stream() : nullptr;
    if (stream == nullptr) return;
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

// may_show_text: whether a stream is of a kind that can hold content:
// images, fonts, metadata, attachments and the file's own structure cannot.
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

}  // namespace

UndrawnText find_undrawn_text(const Document& doc, DecodeBudget& budget) {
  DrawnWalk walk(doc, budget);
  for (const ObjectId page : page_list(doc).pages) paint_page(walk, doc, page, budget);

  UndrawnText out;
  const IdSet reachable = reachable_object_ids(doc);
  for (const auto& [id, object] : doc.objects()) {
    const Stream* stream = object.as_stream();
    if (stream == nullptr || reachable.count(id) == 0 || walk.drawn.contains(id) || !may_show_text(doc, *stream))
      continue;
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
