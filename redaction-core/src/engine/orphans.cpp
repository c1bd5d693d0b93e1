// Orphan clean-up: after every page with regions has been rewritten, the
// shared originals that a page stopped using are nulled once the walk over
// every page's resource graph proves nothing else reaches them. Reaching a
// bound never deletes anything: it leaves the proof incomplete, which keeps
// every candidate not proven unused.
#include <string>
#include <unordered_map>

#include "veskar/engine/page.hpp"
#include "veskar/pdf/object_helpers.hpp"

namespace veskar {

void PageStageLists::add_to_delete_list(ObjectId id) {
  delete_list.push_back(id);
  deleted_.insert(id);
}

namespace {

// ReachWalk: the state of one reachability walk. |walked| remembers, for
// every dictionary reached through a reference whose entries the walk
// iterates, and for each role it is iterated in (resources, or one
// category), the smallest depth it was iterated at: iterating it again at the
// same or a greater depth can only reach what the first pass reached at a
// smaller or equal depth, so it is skipped. Without this, a resource
// dictionary shared by many forms would be iterated once per form, and the
// work would grow with the square of the file.
class ReachWalk {
 public:
  enum class Role { Resources, XObject, ExtGState, Pattern, Font };
  static constexpr size_t kRoles = 5;

  explicit ReachWalk(const Document& doc) : doc_(doc) {}

  ObjectIdSet reached;

  bool incomplete() const {
    if (truncated_) return true;
    for (const ObjectId& id : too_deep_) {
      if (depths_.count(id) == 0) return true;
    }
    return false;
  }

  void walk_xobject(ObjectId id, uint32_t depth) {
    if (!visit_within_budget(id, depth)) return;
    auto got = doc_.get(id);
    if (!got.ok()) return;
    const Stream* stream = got.value()->as_stream();
    if (stream == nullptr) return;
    const Dictionary& dict = stream->dict;
    const std::optional<std::string> subtype = resolve_name(doc_, dict.get("Subtype"));
    const std::optional<std::string> type = resolve_name(doc_, dict.get("Type"));
    // Annotation appearances are forms that often carry no /Subtype; their
    // resources are walked too, which can only keep more.
    if (subtype == "Form" || !subtype || type == "Pattern" || dict.has("PatternType")) {
      walk_resources_entry(dict.get("Resources"), depth + 1);
    }
    for (const char* key : {"SMask", "Mask"}) {
      const Object* mask = dict.get(key);
      if (auto ref = mask != nullptr ? mask->as_reference() : std::nullopt) {
        reached.insert(*ref);
        walk_xobject(*ref, depth + 1);
      }
    }
  }

  void walk_font(ObjectId id, uint32_t depth) {
    if (!visit_within_budget(id, depth)) return;
    const Dictionary* font = resolve_dict(doc_, doc_.find(id));
    if (font == nullptr) return;
    if (resolve_name(doc_, font->get("Subtype")) != "Type3") return;
    walk_resources_entry(font->get("Resources"), depth + 1);
  }

  // walk_resources_entry walks the resources dictionary |value| leads to.
  void walk_resources_entry(const Object* value, uint32_t depth) {
    if (value == nullptr) return;
    if (auto ref = value->as_reference(); ref && !first_walk_at(*ref, Role::Resources, depth)) return;
    const Dictionary* resources = resolve_dict(doc_, value);
    if (resources == nullptr) return;
    walk_resources(*resources, depth);
  }

  void walk_resources(const Dictionary& resources, uint32_t depth) {
    for (const ObjectId& id : category_refs(resources, Role::XObject, depth)) {
      reached.insert(id);
      walk_xobject(id, depth);
    }
    for (const ObjectId& id : soft_mask_groups(resources.get("ExtGState"), depth)) {
      reached.insert(id);
      walk_xobject(id, depth);
    }
    for (const ObjectId& id : category_refs(resources, Role::Pattern, depth)) {
      reached.insert(id);
      walk_xobject(id, depth);
    }
    for (const ObjectId& id : category_refs(resources, Role::Font, depth)) walk_font(id, depth);
  }

  // soft_mask_groups returns the /G references of the soft masks of the
  // /ExtGState dictionary |value| leads to.
  std::vector<ObjectId> soft_mask_groups(const Object* value, uint32_t depth) {
    std::vector<ObjectId> out;
    if (value == nullptr) return out;
    if (auto ref = value->as_reference(); ref && !first_walk_at(*ref, Role::ExtGState, depth)) return out;
    const Dictionary* states = resolve_dict(doc_, value);
    if (states == nullptr) return out;
    for (const DictEntry& entry : states->entries()) append_soft_mask_group(entry.value, out);
    return out;
  }

  void append_soft_mask_group(const Object& state_value, std::vector<ObjectId>& out) const {
    const Dictionary* state = resolve_dict(doc_, &state_value);
    if (state == nullptr) return;
    const Dictionary* mask = resolve_dict(doc_, state->get("SMask"));
    if (mask == nullptr) return;
    const Object* group = mask->get("G");
    if (auto ref = group != nullptr ? group->as_reference() : std::nullopt) out.push_back(*ref);
  }

 private:
  bool visit_within_budget(ObjectId id, uint32_t depth) {
    if (auto it = depths_.find(id); it != depths_.end() && it->second <= depth) return false;
    if (depth > kReachMaxDepth) {
      too_deep_.insert(id);
      return false;
    }
    if (budget_ == 0) {
      truncated_ = true;
      return false;
    }
    --budget_;
    depths_[id] = depth;
    return true;
  }

  // first_walk_at returns true when the dictionary object |id| has not yet
  // been iterated at |depth| or less, and records this pass.
  bool first_walk_at(ObjectId id, Role role, uint32_t depth) {
    auto [it, inserted] = walked_[static_cast<size_t>(role)].try_emplace(id, depth);
    if (inserted) return true;
    if (it->second <= depth) return false;
    it->second = depth;
    return true;
  }

  // category_refs returns the ids of the reference values of |resources|'
  // |category| dictionary, each once.
  std::vector<ObjectId> category_refs(const Dictionary& resources, Role role, uint32_t depth) {
    const std::string_view category = role == Role::XObject ? "XObject" : role == Role::Pattern ? "Pattern" : "Font";
    std::vector<ObjectId> out;
    const Object* value = resources.get(category);
    if (value == nullptr) return out;
    if (auto ref = value->as_reference(); ref && !first_walk_at(*ref, role, depth)) return out;
    const Dictionary* dict = resolve_dict(doc_, value);
    if (dict == nullptr) return out;
    ObjectIdSet seen;
    for (const DictEntry& entry : dict->entries()) {
      if (auto ref = entry.value.as_reference(); ref && seen.insert(*ref).second) out.push_back(*ref);
    }
    return out;
  }

  const Document& doc_;
  std::unordered_map<ObjectId, uint32_t, ObjectIdHash> depths_;
  ObjectIdSet too_deep_;
  std::unordered_map<ObjectId, uint32_t, ObjectIdHash> walked_[kRoles];
  uint64_t budget_ = kReachBudget;
  bool truncated_ = false;
};

// page_first_definitions calls |take| with the value of every name of the
// |category| dictionaries of the page's resources, the first definition of
// a name winning; false when the resources cannot be collected.
template <class Take>
bool page_first_definitions(const Document& doc, ObjectId page, std::string_view category, Take&& take) {
  auto chain = doc.page_resources(page);
  if (!chain.ok()) return false;
  std::set<std::string, std::less<>> named;
  for (const ResourceDict& resources : chain.value()) {
    const Dictionary* dict = resolve_dict(doc, resources.dict->get(category));
    if (dict == nullptr) continue;
    for (const DictEntry& entry : dict->entries()) {
      if (named.insert(entry.key).second) take(entry.value);
    }
  }
  return true;
}

// walk_annotation_appearances walks every appearance stream of the page's
// annotations at depth 0.
void walk_annotation_appearances(const Document& doc, ObjectId page, ReachWalk& walk) {
  auto page_dict = doc.get_dict(page);
  if (!page_dict.ok()) return;
  const Array* annots = resolve_array(doc, page_dict.value()->get("Annots"));
  if (annots == nullptr) return;
  auto take = [&](const Object& value) {
    if (auto ref = value.as_reference()) {
      const Object* target = resolve_object(doc, &value);
      if (target != nullptr && target->as_stream() != nullptr) {
        walk.reached.insert(*ref);
        walk.walk_xobject(*ref, 0);
        return;
      }
    }
    const Dictionary* states = resolve_dict(doc, &value);
    if (states == nullptr) return;
    for (const DictEntry& state : states->entries()) {
      if (auto ref = state.value.as_reference()) {
        walk.reached.insert(*ref);
        walk.walk_xobject(*ref, 0);
      }
    }
  };
  for (const Object& annot_value : *annots) {
    const Dictionary* annot = resolve_dict(doc, &annot_value);
    if (annot == nullptr) continue;
    const Dictionary* ap = resolve_dict(doc, annot->get("AP"));
    if (ap == nullptr) continue;
    for (const char* key : {"N", "R", "D"}) {
      if (const Object* value = ap->get(key)) take(*value);
    }
  }
}

}  // namespace

bool page_resources_unresolvable(const Document& doc, const PageList& pages) {
  for (const ObjectId& page : pages.pages) {
    if (!doc.page_resources(page).ok()) return true;
  }
  return false;
}

ObjectIdSet page_resource_refs(const Document& doc, ObjectId page, std::string_view category) {
  ObjectIdSet out;
  page_first_definitions(doc, page, category, [&](const Object& value) {
    if (auto ref = value.as_reference()) out.insert(*ref);
  });
  return out;
}

ObjectIdSet page_xobject_ids(const Document& doc, const PageList& pages) {
  ObjectIdSet out;
  for (const ObjectId& page : pages.pages) {
    ObjectIdSet one = page_resource_refs(doc, page, "XObject");
    out.insert(one.begin(), one.end());
  }
  return out;
}

ReachableResources reachable_resource_ids(const Document& doc, const PageList& pages) {
  ReachWalk walk(doc);
  for (const ObjectId& page : pages.pages) {
    for (const ObjectId& id : page_resource_refs(doc, page, "XObject")) walk.walk_xobject(id, 0);
    std::vector<ObjectId> groups;
    page_first_definitions(doc, page, "ExtGState",
                           [&](const Object& value) { walk.append_soft_mask_group(value, groups); });
    for (const ObjectId& id : groups) {
      walk.reached.insert(id);
      walk.walk_xobject(id, 0);
    }
    for (const ObjectId& id : page_resource_refs(doc, page, "Pattern")) {
      walk.reached.insert(id);
      walk.walk_xobject(id, 0);
    }
    for (const ObjectId& id : page_resource_refs(doc, page, "Font")) walk.walk_font(id, 0);
    walk_annotation_appearances(doc, page, walk);
  }
  return ReachableResources{std::move(walk.reached), walk.incomplete()};
}

void clean_up_orphans(Document& doc, const PageList& pages, size_t region_count, const PageStageLists& lists,
                      std::vector<EngineWarning>& warnings) {
  const bool unresolvable = page_resources_unresolvable(doc, pages);
  if (unresolvable && region_count > 0) {
    warnings.push_back(EngineWarning{
        std::nullopt,
        "one or more pages' PDF resource dictionaries could not be resolved; skipped the shared-image orphan "
        "cleanup for this document as a precaution (nothing was nulled that a full resolution might have shown "
        "is still needed) — review manually",
        EngineWarningKind::engine_page_resources_unresolved});
  }
  std::vector<ObjectId> doomed = lists.delete_list;
  if (!unresolvable && !lists.candidates.empty()) {
    const ReachableResources reach = reachable_resource_ids(doc, pages);
    const ObjectIdSet used = page_xobject_ids(doc, pages);
    bool unprovable = false;
    for (const ObjectId& candidate : lists.candidates) {
      if (reach.reached.count(candidate) != 0 || used.count(candidate) != 0) continue;
      if (reach.incomplete) {
        unprovable = true;
        continue;
      }
      doomed.push_back(candidate);
    }
    if (unprovable) {
      warnings.push_back(EngineWarning{
          std::nullopt,
          "this document's PDF resource graph is deeper or larger than the reachability check can fully "
          "expand, so one or more pre-redaction original image objects could not be PROVEN unreachable; they "
          "were left in place rather than removed (nothing that might still be needed was destroyed, but an "
          "original may remain recoverable) — review manually",
          EngineWarningKind::engine_orphanhood_unprovable});
    }
  }
  // Nulled in place rather than removed: something outside the pages (an
  // abandoned resource dictionary) may still refer to them.
  for (const ObjectId& id : doomed) {
    if (doc.find(id) != nullptr) doc.set(id, Object::null());
  }
}

}  // namespace veskar
