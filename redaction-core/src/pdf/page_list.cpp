/*
 * Lists a document's pages in order, works out a page's box and rotation, and classifies bytes as
 * readable, encrypted or unreadable. walk_page_tree is strict: one malformed node fails the whole
 * walk. page_list wraps it, falls back to doc.page_ids() on failure and sets incomplete;
 * numbered_pages, page_tree_incomplete and probe_loaded all go through page_list, so they agree on
 * which pages exist. The box lookup does not use that walk but climbs from the page through
 * /Parent, with a step limit of its own.
 */
#include "veskar/pdf/page_list.hpp"

#include <cmath>
#include <limits>
#include <set>

#include "veskar/pdf/object_helpers.hpp"

namespace veskar {

namespace {

// State of one walk, passed down the recursion. visited holds only nodes reached by reference,
// while nodes counts direct ones too. entries has one element per page in page order, empty for a
// page written directly into /Kids, which has no id.
struct PageWalk {
  const Document& doc;
  bool count_check;
  std::set<ObjectId> visited;
  size_t nodes = 0;
  std::vector<std::optional<ObjectId>> entries;
};

std::string node_text(std::optional<ObjectId> id) {
  return id ? "page tree node " + object_id_text(*id) : std::string("a direct page tree node");
}

// node_entry reads |key| of a page-tree node: a reference is looked up raw,
// one step (a reference to nothing fails the walk); a Null value, or no
// entry, is nullptr.
Result<const Object*> node_entry(const PageWalk& w, const Dictionary& dict, std::string_view key,
                                 std::optional<ObjectId> id) {
  const Object* v = dict.get(key);
  if (v == nullptr) return static_cast<const Object*>(nullptr);
  if (auto ref = v->as_reference()) {
    v = w.doc.find(*ref);
    if (v == nullptr) {
      return fail("/" + std::string(key) + " of " + node_text(id) + " refers to " + object_id_text(*ref) +
                  ", which is not in the document");
    }
  }
  if (v->is_null()) return static_cast<const Object*>(nullptr);
  return v;
}

// lookup_node finds a referenced node by raw lookup; it must be a dictionary.
Result<const Dictionary*> lookup_node(const PageWalk& w, ObjectId id) {
  const Object* o = w.doc.find(id);
  if (o == nullptr) return fail(node_text(id) + " is not in the document");
  const Dictionary* d = o->as_dict();
  if (d == nullptr) return fail(node_text(id) + " is a " + object_kind_name(o->kind()) + ", not a dictionary");
  return d;
}

}  // namespace

// visit_page_node visits one node at |depth| and returns how many pages lie
// at or below it.
static Result<uint64_t> visit_page_node(PageWalk& w, std::optional<ObjectId> id, const Dictionary& dict, size_t depth) {
  // The root is depth 0, so a node at exactly kPageWalkMaxDepth is still accepted.
  if (depth > kPageWalkMaxDepth) {
    return fail("page tree deeper than " + std::to_string(kPageWalkMaxDepth) + " levels");
  }
  // This also bounds wide trees of direct dictionaries, which visited cannot see.
  if (w.nodes >= kPageWalkMaxNodes) {
    return fail("page tree has more than " + std::to_string(kPageWalkMaxNodes) + " nodes");
  }
  ++w.nodes;
  auto type_entry = node_entry(w, dict, "Type", id);
  if (!type_entry) return fail(type_entry.take_error());
  auto kids_entry = node_entry(w, dict, "Kids", id);
  if (!kids_entry) return fail(kids_entry.take_error());
  const Object* type = type_entry.value();
  const std::string* type_name = type != nullptr ? type->as_name() : nullptr;
  const Object* kids_obj = kids_entry.value();
  const Array* kids = kids_obj != nullptr ? kids_obj->as_array() : nullptr;

  // /Type decides first: Page is a leaf even if it has /Kids, and Pages is never one, so without
  // /Kids it holds zero pages. With any other or no /Type, the node is a leaf unless it has a
  // /Kids array.
  bool leaf = false;
  if (type_name != nullptr && *type_name == "Page") {
    leaf = true;
  } else if (type_name != nullptr && *type_name == "Pages") {
    if (kids_obj != nullptr && kids == nullptr) {
      return fail("/Kids of " + node_text(id) + " is a " + object_kind_name(kids_obj->kind()) + ", not an array");
    }
  } else {
    leaf = kids == nullptr;
  }
  if (leaf) {
    w.entries.push_back(id);
    return uint64_t{1};
  }

  uint64_t pages = 0;
  if (kids != nullptr) {
    for (const Object& kid : *kids) {
      std::optional<ObjectId> kid_id;
      const Dictionary* kid_dict = kid.as_dict();
      if (kid_dict == nullptr) {
        auto ref = kid.as_reference();
        if (!ref) {
          return fail("a kid of " + node_text(id) + " is a " + object_kind_name(kid.kind()) +
                      ", neither a dictionary nor a reference");
        }
        // Stops cycles, and also a node shared by two parents, whose pages would otherwise be
        // listed twice.
        if (!w.visited.insert(*ref).second) return fail(node_text(*ref) + " is reached twice");
        auto found = lookup_node(w, *ref);
        if (!found) return fail(found.take_error());
        kid_id = *ref;
        kid_dict = found.value();
      }
      auto below = visit_page_node(w, kid_id, *kid_dict, depth + 1);
      if (!below) return below;
      // The comparison comes before the addition, since an unsigned sum would wrap silently.
      if (pages > std::numeric_limits<uint64_t>::max() - below.value()) return fail("page count overflows");
      pages += below.value();
    }
  }
  // /Count is looked up even when it is not checked, so a reference to a missing object fails the
  // walk in both modes.
  auto count_entry = node_entry(w, dict, "Count", id);
  if (!count_entry) return fail(count_entry.take_error());
  if (w.count_check && count_entry.value() != nullptr) {
    auto count = count_entry.value()->as_integer();
    // The count covers all pages below, not direct kids: a node with two pages and a subtree of
    // three must say 5. A missing or null /Count is accepted.
    if (!count || *count < 0 || static_cast<uint64_t>(*count) != pages) {
      return fail("/Count of " + node_text(id) + " does not match its " + std::to_string(pages) + " pages");
    }
  }
  return pages;
}

Result<std::vector<std::optional<ObjectId>>> walk_page_tree(const Document& doc, const Dictionary& catalog,
                                                            bool count_check) {
  PageWalk w{doc, count_check, {}, 0, {}};
  const Object* root = catalog.get("Pages");
  if (root == nullptr) return fail("the catalog has no /Pages");
  std::optional<ObjectId> root_id;
  const Dictionary* root_dict = root->as_dict();
  if (auto ref = root->as_reference()) {
    // The root is entered before the walk, so a kid that points back to it is caught as reached
    // twice.
    w.visited.insert(*ref);
    auto found = lookup_node(w, *ref);
    if (!found) return fail(found.take_error());
    root_id = *ref;
    root_dict = found.value();
  }
  if (root_dict == nullptr) return fail("the catalog's /Pages is not a dictionary");
  auto pages = visit_page_node(w, root_id, *root_dict, 0);
  if (!pages) return fail(pages.take_error());
  // The returned total is not needed, because each page counted also added one element to entries.
  return std::move(w.entries);
}

PageList page_list(const Document& doc) {
  PageList out;
  auto catalog = doc.catalog();
  if (catalog) {
    // /Count is not checked here, so a wrong count alone does not push the list onto the fallback.
    auto walk = walk_page_tree(doc, *catalog.value(), false);
    if (walk) {
      for (const auto& entry : walk.value()) {
        if (entry) {
          out.pages.push_back(*entry);
        } else {
          // A direct page has no id to list, so it is left out and the flag tells callers that the
          // list is short.
          out.incomplete = true;
        }
      }
      if (out.pages.empty()) out.incomplete = true;
      return out;
    }
  }
  // The strict walk failed or there is no catalog, so the ids come from the document's own
  // listing, and the result stays marked incomplete even if that listing succeeds.
  out.incomplete = true;
  auto fallback = doc.page_ids();
  if (fallback) out.pages = std::move(fallback).value();
  return out;
}

// Numbers are positions in page_list, starting at 1. A direct page takes no number: for 5 0, a
// direct page and 7 0, object 7 is numbered 2. page_tree_incomplete tells when this can happen.
std::vector<std::pair<size_t, ObjectId>> numbered_pages(const Document& doc) {
  std::vector<std::pair<size_t, ObjectId>> out;
  PageList list = page_list(doc);
  out.reserve(list.pages.size());
  for (size_t i = 0; i < list.pages.size(); ++i) out.emplace_back(i + 1, list.pages[i]);
  return out;
}

bool page_tree_incomplete(const Document& doc) { return page_list(doc).incomplete; }

// The nearest node that has the key wins, starting with the page itself, and its value is returned
// unresolved. The code does not ask whether the key is inheritable, so callers must pass only keys
// that are. The step limit ends the climb when /Parent links form a loop.
const Object* inherited_page_attr(const Document& doc, ObjectId page, std::string_view key) {
  auto first = doc.get(page);
  if (!first) return nullptr;
  const Object* node = first.value();
  for (size_t examined = 0; examined < kInheritedLookupMax; ++examined) {
    const Dictionary* d = node->as_dict();
    if (d == nullptr) return nullptr;
    if (const Object* v = d->get(key)) return v;
    const Object* parent = d->get("Parent");
    auto ref = parent != nullptr ? parent->as_reference() : std::nullopt;
    if (!ref) return nullptr;
    auto next = doc.get(*ref);
    if (!next) return nullptr;
    node = next.value();
  }
  return nullptr;
}

std::optional<Rect> parse_box(const Document& doc, const Object* obj) {
  const Array* a = resolve_array(doc, obj);
  if (a == nullptr || a->size() != 4) return std::nullopt;
  double v[4];
  for (size_t i = 0; i < 4; ++i) {
    auto n = resolve_number(doc, &(*a)[i]);
    if (!n || !std::isfinite(*n)) return std::nullopt;
    v[i] = *n;
  }
  // Opposite corners may come in either order: [612 792 0 0] becomes 0, 0, 612, 792. A box without
  // area passes here and is refused by page_box_and_rotation.
  return Rect{std::min(v[0], v[2]), std::min(v[1], v[3]), std::max(v[0], v[2]), std::max(v[1], v[3])};
}

// rotation_quarter_turns reads a /Rotate value: truncated to a whole number
// (saturating; not-a-number reads 0), taken modulo 360; a multiple of 90
// gives its quarter turns, anything else none.
static std::optional<int> rotation_quarter_turns(double value) {
  int64_t whole = 0;
  if (std::isnan(value)) {
    whole = 0;
  } else if (value >= 9223372036854775808.0) {
    // Casting a double outside the int64_t range is undefined, so both ends are handled before the
    // cast. Neither limit is a multiple of 90, so such values end as none.
    whole = std::numeric_limits<int64_t>::max();
  } else if (value < -9223372036854775808.0) {
    whole = std::numeric_limits<int64_t>::min();
  } else {
    whole = static_cast<int64_t>(value);
  }
  int64_t r = whole % 360;
  // The remainder keeps the sign of the dividend in C++: -90 stays -90 and becomes 270, three
  // quarter turns. 450 gives 90, one turn.
  if (r < 0) r += 360;
  if (r % 90 != 0) return std::nullopt;
  return static_cast<int>(r / 90);
}

std::optional<PageGeometry> page_box_and_rotation(const Document& doc, ObjectId page) {
  const Object* media_obj = inherited_page_attr(doc, page, "MediaBox");
  if (media_obj == nullptr) return std::nullopt;
  auto box = parse_box(doc, media_obj);
  if (!box) return std::nullopt;
  if (const Object* crop_obj = inherited_page_attr(doc, page, "CropBox")) {
    auto crop = parse_box(doc, crop_obj);
    // A /CropBox or /Rotate that is present but unreadable yields no geometry, instead of being
    // passed over as if absent.
    if (!crop) return std::nullopt;
    // The crop box is clipped to the media box: media 0, 0, 612, 792 and crop 10, 10, 700, 700
    // give 10, 10, 612, 700. Boxes that do not overlap come out inverted or flat and are refused
    // next.
    box = Rect{std::max(box->x0, crop->x0), std::max(box->y0, crop->y0), std::min(box->x1, crop->x1),
               std::min(box->y1, crop->y1)};
    if (box->x0 >= box->x1 || box->y0 >= box->y1) return std::nullopt;
  }
  int turns = 0;
  if (const Object* rotate_obj = inherited_page_attr(doc, page, "Rotate")) {
    auto rotate = resolve_number(doc, rotate_obj);
    if (!rotate) return std::nullopt;
    auto q = rotation_quarter_turns(*rotate);
    if (!q) return std::nullopt;
    turns = *q;
  }
  // Still needed when there is no /CropBox, as the media box itself may have no area.
  if (box->x0 >= box->x1 || box->y0 >= box->y1) return std::nullopt;
  return PageGeometry{box->x0, box->y0, box->x1, box->y1, turns};
}

PdfProbe probe_pdf(std::string_view bytes) { return probe_loaded(bytes, Document::load(bytes)); }

// loaded must be the outcome of loading these same bytes; taking it as an argument spares a caller
// that already has it a second load.
PdfProbe probe_loaded(std::string_view bytes, const Result<Document, PdfError>& loaded) {
  if (!loaded) {
    // A failed load leaves no trailer to ask, so the key is searched for as text anywhere in the
    // raw bytes.
    const bool encrypt = bytes.find("/Encrypt") != std::string_view::npos;
    return PdfProbe{encrypt ? PdfProbe::Kind::Encrypted : PdfProbe::Kind::Unreadable, 0};
  }
  const Document& doc = loaded.value();
  if (doc.encrypted() || doc.trailer().has("Encrypt")) return PdfProbe{PdfProbe::Kind::Encrypted, 0};
  return PdfProbe{PdfProbe::Kind::Readable, page_list(doc).pages.size()};
}

}  // namespace veskar
