/*
 * Works out which optional-content groups and membership dictionaries a PDF hides by default.
 * hidden_optional_content drives the work: it reads /OCProperties into a configuration of base
 * state, ON set and OFF set, then judges the groups and the membership dictionaries against it, so
 * the configuration must be complete first. Visibility expressions are evaluated by two functions
 * that call each other and share a memo and a set of references in progress. Some errors end the
 * run with no items, while others are recorded and the scan continues, so a result can hold both
 * items and an error.
 */
#include "veskar/verify/optional_content.hpp"

#include <algorithm>

#include "veskar/pdf/object_helpers.hpp"

namespace veskar {

namespace {

// pair_text writes an id as "(N, G)".
std::string pair_text(ObjectId id) {
  return "(" + std::to_string(id.number) + ", " + std::to_string(id.generation) + ")";
}

// Looks at the object itself and has no document to resolve with, so callers pass the target, not
// a reference to it.
bool is_ocg_dict(const Object& obj) {
  const Dictionary* d = obj.as_dict();
  return d != nullptr && d->type_is("OCG");
}

void sort_unique(std::vector<ObjectId>& ids) {
  // std::unique removes just adjacent duplicates, so the sort has to come first: 5, 3, 5 becomes
  // 3, 5, 5 and then 3, 5.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

// ErrorSlot keeps the first error recorded.
struct ErrorSlot {
  std::optional<std::string> first;
  void record(std::string text) {
    if (!first) first = std::move(text);
  }
};

// Leaves hidden_items empty, so callers must look at first_error before reading an empty list as
// nothing hidden.
OptionalContentResult fatal(std::string text) {
  OptionalContentResult r;
  r.first_error = std::move(text);
  return r;
}

// apply_usage_view reads the /AS entries of the default configuration and
// returns the groups whose /Usage /View /ViewState is OFF for a /View event.
Result<IdSet> usage_view_off(const Document& doc, const Object& as_value, const std::vector<ObjectId>& known) {
  const Array* entries = resolve_array(doc, &as_value);
  if (entries == nullptr) return fail("/OCProperties/D/AS is not an array");
  IdSet view_off;
  for (const Object& raw_entry : *entries) {
    const Dictionary* entry = resolve_dict(doc, &raw_entry);
    if (entry == nullptr) return fail("/OCProperties/D/AS entry is not a dictionary");
    const Object* event = entry->get("Event");
    if (event == nullptr) return fail("/OCProperties/D/AS entry has no /Event");
    const std::string* event_name = event->as_name();
    if (event_name == nullptr) return fail("/OCProperties/D/AS entry /Event is not a name");
    // Entries for other events, such as Print, are skipped here, before their /Category and /OCGs
    // are examined.
    if (*event_name != "View") continue;
    const Object* category = entry->get("Category");
    if (category == nullptr) return fail("/OCProperties/D/AS entry has no /Category");
    const Array* categories = resolve_array(doc, category);
    if (categories == nullptr) return fail("/OCProperties/D/AS entry /Category is not an array");
    bool view_category = false;
    // Runs to the end even after View is found, so a non-name later in the array still fails the
    // call.
    for (const Object& c : *categories) {
      const std::string* n = c.as_name();
      if (n == nullptr) return fail("/OCProperties/D/AS entry /Category contains a non-name entry");
      if (*n == "View") view_category = true;
    }
    if (!view_category) continue;
    // An entry without /OCGs is applied to all known groups. A list that is present replaces them,
    // even when it is empty.
    std::vector<ObjectId> targets = known;
    if (const Object* ocgs = entry->get("OCGs")) {
      auto list = reference_id_list(doc, ocgs, "/OCProperties/D/AS entry /OCGs");
      if (!list) return fail(list.error());
      targets = std::move(list).value();
    }
    for (ObjectId target : targets) {
      auto got = doc.get_dict(target);
      if (!got) return fail("unresolved OCG " + pair_text(target) + " in /OCProperties/D/AS");
      const Object* usage_value = got.value()->get("Usage");
      // A group with no /Usage, /View or /ViewState is left as the rest of the configuration has
      // it.
      if (usage_value == nullptr) continue;
      const Dictionary* usage = resolve_dict(doc, usage_value);
      if (usage == nullptr) return fail("an /AS-targeted OCG's /Usage is not a dictionary");
      const Object* view_value = usage->get("View");
      if (view_value == nullptr) continue;
      const Dictionary* view = resolve_dict(doc, view_value);
      if (view == nullptr) return fail("an /AS-targeted OCG's /Usage /View is not a dictionary");
      const Object* state = view->get("ViewState");
      if (state == nullptr) continue;
      const std::string* state_name = state->as_name();
      if (state_name == nullptr) return fail("/Usage /View /ViewState is not a name");
      // OFF adds the group to the result, while ON adds nothing and so does not lift a group out
      // of the /OFF list. Other values fail the call.
      if (*state_name == "OFF") {
        view_off.insert(target);
      } else if (*state_name != "ON") {
        return fail("unsupported /Usage /View /ViewState /" + *state_name);
      }
    }
  }
  return view_off;
}

// membership_visible decides one membership dictionary.
Result<bool> membership_visible(const Document& doc, const Dictionary& dict, const OptionalContentConfig& config) {
  // A /VE expression takes precedence, and /OCGs and /P are then not read. The memo and the
  // in-progress set start empty for each membership dictionary.
  if (const Object* ve = dict.get("VE")) {
    IdSet in_progress;
    VisibilityMemo memo;
    return eval_visibility_operand(doc, *ve, 0, config, in_progress, memo);
  }
  std::vector<ObjectId> groups;
  const Object* ocgs = dict.get("OCGs");
  if (ocgs == nullptr || ocgs->is_null()) return true;
  // Tried before the single reference, because a reference may itself lead to an array.
  if (resolve_array(doc, ocgs) != nullptr) {
    auto list = reference_id_list(doc, ocgs, "an OCMD /OCGs");
    if (!list) return fail(list.error());
    groups = std::move(list).value();
  } else if (auto ref = ocgs->as_reference()) {
    auto got = doc.get(*ref);
    if (!got || !(got.value()->is_null() || got.value()->as_dict() != nullptr)) {
      return fail("an OCMD /OCGs references unresolvable " + pair_text(*ref));
    }
    // A reference to a null object is accepted but adds no group, so the dictionary ends up
    // visible through the empty test below.
    if (got.value()->as_dict() != nullptr) groups.push_back(*ref);
  } else {
    return fail("an OCMD /OCGs is neither an array nor an OCG reference");
  }
  // With no groups there is nothing to hide by. Without this early return, AnyOn would compute 0 >
  // 0 and report the dictionary as hidden.
  if (groups.empty()) return true;
  std::string policy = "AllOn";
  if (const Object* p = dict.get("P")) {
    const std::string* name = p->as_name();
    if (name == nullptr) return fail("an OCMD /P is not a name");
    policy = *name;
  }
  // With three groups of which two are visible, AllOn and AllOff are false while AnyOn and AnyOff
  // are true. A group listed twice is counted twice on both sides, so the comparisons still hold.
  size_t visible = 0;
  for (ObjectId g : groups) visible += ocg_visible(config, g) ? 1 : 0;
  if (policy == "AllOn") return visible == groups.size();
  if (policy == "AnyOn") return visible > 0;
  if (policy == "AllOff") return visible == 0;
  if (policy == "AnyOff") return visible < groups.size();
  return fail("unsupported OCMD visibility policy /" + policy);
}

}  // namespace

std::string format_object_list(std::span<const ObjectId> ids) {
  constexpr size_t kShown = 16;
  std::string out;
  for (size_t i = 0; i < ids.size() && i < kShown; ++i) {
    if (i != 0) out += ", ";
    out += std::to_string(ids[i].number) + " " + std::to_string(ids[i].generation);
  }
  // Exactly 16 ids get no suffix, while 18 ids print the first 16 followed by ", and 2 more".
  if (ids.size() > kShown) out += ", and " + std::to_string(ids.size() - kShown) + " more";
  return out;
}

// The count is of items, not distinct objects: an object holding two hidden membership
// dictionaries counts twice and its id is printed twice.
std::string hidden_optional_content_sentence(std::span<const HiddenOptionalContent> items) {
  std::vector<ObjectId> ids;
  ids.reserve(items.size());
  for (const auto& item : items) ids.push_back(item.object_id);
  return std::to_string(items.size()) +
         " optional-content layer(s) or membership dictionaries hidden by default (objects: " +
         format_object_list(ids) + ")";
}

// All or nothing: one entry that is not a reference, or does not resolve to a dictionary, fails
// the whole list. Order and duplicates are kept, and the targets are not checked for /Type /OCG.
// The label opens each error text, so it should name the place in the document.
Result<std::vector<ObjectId>> reference_id_list(const Document& doc, const Object* value, std::string_view label) {
  const Array* arr = resolve_array(doc, value);
  if (arr == nullptr) return fail(std::string(label) + " is not an array");
  std::vector<ObjectId> ids;
  ids.reserve(arr->size());
  for (const Object& element : *arr) {
    auto ref = element.as_reference();
    if (!ref) return fail(std::string(label) + " contains a non-reference entry");
    auto got = doc.get_dict(*ref);
    if (!got) return fail(std::string(label) + " contains unresolved reference " + pair_text(*ref));
    ids.push_back(*ref);
  }
  return ids;
}

Result<IdSet> optional_id_set(const Document& doc, const Dictionary& dict, std::string_view key,
                              std::string_view label) {
  const Object* value = dict.get(key);
  // A missing key means an empty set, while a key whose value is not an array of resolvable
  // references is an error.
  if (value == nullptr) return IdSet{};
  auto list = reference_id_list(doc, value, label);
  if (!list) return fail(list.error());
  return IdSet(list.value().begin(), list.value().end());
}

bool ocg_visible(const OptionalContentConfig& config, ObjectId id) {
  // OFF is tested first and wins over everything else. With base state OFF, an id in both sets is
  // hidden and an id in ON alone is visible; with base state ON, the ON set makes no difference.
  if (config.off_set.count(id) != 0) return false;
  if (config.base_state_off) return config.on_set.count(id) != 0;
  return true;
}

bool is_membership_dict(const Dictionary& dict) {
  // Recognises dictionaries that lack /Type /OCMD. /OCGs alone is not enough, because
  // /OCProperties and /AS entries carry that key too.
  return dict.type_is("OCMD") || dict.has("VE") || (dict.has("OCGs") && dict.has("P"));
}

// Walks nested arrays and dictionaries without following references, since the caller starts a
// walk from each indirect object. A dictionary found deep inside is recorded under the id of the
// object that encloses it. Returns an error text on failure and nullopt on success.
std::optional<std::string> collect_membership_dicts(ObjectId top, const Object& obj, size_t depth,
                                                    std::vector<MembershipRecord>& records) {
  // Depth equal to the cap is still examined. Going past it is an error instead of a silent stop,
  // and records already gathered stay in the vector.
  if (depth > kOptionalContentMaxDepth) {
    return "object " + std::to_string(top.number) + " " + std::to_string(top.generation) + " nests deeper than the " +
           std::to_string(kOptionalContentMaxDepth) +
           "-level cap; an optional-content membership dictionary cannot be ruled out";
  }
  if (const Array* arr = obj.as_array()) {
    for (const Object& element : *arr) {
      if (auto err = collect_membership_dicts(top, element, depth + 1, records)) return err;
    }
    return std::nullopt;
  }
  if (const Dictionary* d = obj.dict_of()) {
    // The walk continues into a recorded dictionary, so membership dictionaries nested within it
    // are found as well.
    if (is_membership_dict(*d)) records.push_back({top, *d});
    for (const DictEntry& e : d->entries()) {
      if (auto err = collect_membership_dicts(top, e.value, depth + 1, records)) return err;
    }
  }
  return std::nullopt;
}

Result<bool> eval_visibility_operand(const Document& doc, const Object& operand, size_t depth,
                                     const OptionalContentConfig& config, IdSet& in_progress, VisibilityMemo& memo) {
  if (depth > kOptionalContentMaxDepth) return fail("visibility expression exceeds maximum depth");
  auto ref = operand.as_reference();
  // A direct operand has no id to remember or to detect a loop by, so it goes straight to
  // evaluation and the depth cap alone bounds it.
  if (!ref) return eval_visibility_expression(doc, operand, depth, config, in_progress, memo);
  // A reference to a group is a leaf of the expression, answered from the configuration.
  if (const Object* target = doc.find(*ref); target != nullptr && is_ocg_dict(*target)) {
    return ocg_visible(config, *ref);
  }
  if (auto it = memo.find(*ref); it != memo.end()) return it->second;
  // A failed insert means this reference is already being evaluated further up the call chain, so
  // following it again would never end.
  if (!in_progress.insert(*ref).second) return fail("cyclic visibility expression");
  Result<bool> result = eval_visibility_expression(doc, operand, depth, config, in_progress, memo);
  // Removed once evaluated, so the same expression may appear again under a sibling operand
  // without being taken for a cycle.
  in_progress.erase(*ref);
  // A cycle failure depends on where the evaluation entered the loop, so it is not remembered. The
  // test compares the message text, which must stay identical to the one produced above.
  if (result.ok() || result.error() != "cyclic visibility expression") memo.emplace(*ref, result);
  return result;
}

Result<bool> eval_visibility_expression(const Document& doc, const Object& expression, size_t depth,
                                        const OptionalContentConfig& config, IdSet& in_progress, VisibilityMemo& memo) {
  const Array* arr = resolve_array(doc, &expression);
  if (arr == nullptr) return fail("a visibility-expression operand is neither an OCG reference nor an array");
  // An empty array gives a null operator, which avoids indexing element 0 and lets the next line
  // report it.
  const std::string* op = arr->empty() ? nullptr : (*arr)[0].as_name();
  if (op == nullptr) return fail("a visibility-expression does not begin with an operator name");
  if (arr->size() == 1) return fail("visibility-expression operator /" + *op + " has no operands");
  const bool is_and = *op == "And", is_or = *op == "Or", is_not = *op == "Not";
  if (!is_and && !is_or && !is_not) return fail("unsupported visibility-expression operator /" + *op);
  if (is_not) {
    if (arr->size() != 2) return fail("visibility-expression /Not takes exactly one operand");
    auto v = eval_visibility_operand(doc, (*arr)[1], depth + 1, config, in_progress, memo);
    if (!v) return v;
    return !v.value();
  }
  // Stops at the first operand that settles the answer. In an /And whose first operand is hidden,
  // the second is not evaluated, so an error inside it goes unreported.
  for (size_t i = 1; i < arr->size(); ++i) {
    auto v = eval_visibility_operand(doc, (*arr)[i], depth + 1, config, in_progress, memo);
    if (!v) return v;
    if (is_and && !v.value()) return false;
    if (is_or && v.value()) return true;
  }
  // Reached when no operand settled the answer: for /And all were true, so the result is true; for
  // /Or all were false, so it is false.
  return is_and;
}

OptionalContentResult hidden_optional_content(const Document& doc) {
  auto catalog = doc.catalog();
  if (!catalog) return fatal("document catalog could not be read (" + catalog.error().text() + ")");
  const Object* ocprops_value = catalog.value()->get("OCProperties");
  // Without /OCProperties there is no default configuration to judge by, so the result is empty
  // and carries no error.
  if (ocprops_value == nullptr) return {};
  const Dictionary* ocprops = resolve_dict(doc, ocprops_value);
  if (ocprops == nullptr) return fatal("/OCProperties is not a dictionary");

  std::vector<ObjectId> listed;
  if (const Object* ocgs = ocprops->get("OCGs")) {
    auto list = reference_id_list(doc, ocgs, "/OCProperties/OCGs");
    if (!list) return fatal(list.error());
    listed = std::move(list).value();
  }
  const Dictionary* d = nullptr;
  if (const Object* d_value = ocprops->get("D")) {
    d = resolve_dict(doc, d_value);
    if (d == nullptr) return fatal("/OCProperties/D is not a dictionary");
  }
  std::vector<ObjectId> known;
  // Combines the objects typed as groups with those listed in /OCGs, so an unlisted group is still
  // judged, as is a listed one that lacks the type.
  for (const auto& [id, obj] : doc.objects()) {
    if (is_ocg_dict(obj)) known.push_back(id);
  }
  known.insert(known.end(), listed.begin(), listed.end());
  sort_unique(known);

  ErrorSlot errors;
  OptionalContentConfig config;
  if (d != nullptr) {
    if (d->has("VE")) return fatal("/OCProperties/D/VE visibility expression is unsupported");
    if (const Object* base = d->get("BaseState")) {
      const std::string* name = base->as_name();
      if (name == nullptr) return fatal("/BaseState is not a name");
      if (*name == "OFF") {
        config.base_state_off = true;
      } else if (*name != "ON") {
        return fatal("unsupported /BaseState /" + *name);
      }
    }
    // An unreadable OFF or ON list ends the run, because each later visibility decision depends on
    // these sets.
    auto off = optional_id_set(doc, *d, "OFF", "/OCProperties/D/OFF");
    if (!off) return fatal(off.error());
    auto on = optional_id_set(doc, *d, "ON", "/OCProperties/D/ON");
    if (!on) return fatal(on.error());
    config.off_set = std::move(off).value();
    config.on_set = std::move(on).value();
    // These groups are checked for form but do not change the configuration, so a defect is
    // recorded and the scan goes on.
    if (const Object* rb = d->get("RBGroups")) {
      const Array* groups = resolve_array(doc, rb);
      if (groups == nullptr) {
        errors.record("/OCProperties/D/RBGroups is not an array");
      } else {
        for (const Object& group : *groups) {
          auto list = reference_id_list(doc, &group, "/OCProperties/D/RBGroups entry");
          if (!list) {
            errors.record(list.error());
            break;
          }
        }
      }
    }
    if (const Object* as = d->get("AS")) {
      auto view_off = usage_view_off(doc, *as, known);
      if (!view_off) return fatal(view_off.error());
      // Has to follow the assignment of off_set above, which would otherwise discard these
      // additions.
      config.off_set.insert(view_off.value().begin(), view_off.value().end());
    }
  }

  OptionalContentResult result;
  std::vector<ObjectId> candidates = known;
  // Adds ids that appear just in the OFF or ON sets, which may be neither typed as groups nor
  // listed in /OCGs.
  candidates.insert(candidates.end(), config.off_set.begin(), config.off_set.end());
  candidates.insert(candidates.end(), config.on_set.begin(), config.on_set.end());
  sort_unique(candidates);
  for (ObjectId id : candidates) {
    if (ocg_visible(config, id)) continue;
    if (doc.get_dict(id)) {
      // The leading 0 marks a group; membership dictionaries are added with 1 further down.
      result.hidden_items.push_back({0, id});
    } else {
      errors.record("unresolved OCG " + pair_text(id));
    }
  }

  std::vector<MembershipRecord> records;
  for (const auto& [id, obj] : doc.objects()) {
    // A failure in one object is recorded and the remaining objects are still searched.
    if (auto err = collect_membership_dicts(id, obj, 0, records)) errors.record(*err);
  }
  // Ordering by id fixes which membership error is met first. The stable sort keeps several
  // records from one object in the order they were found.
  std::stable_sort(records.begin(), records.end(),
                   [](const MembershipRecord& a, const MembershipRecord& b) { return a.id < b.id; });
  for (const MembershipRecord& record : records) {
    auto visible = membership_visible(doc, record.dict, config);
    if (!visible) {
      // A dictionary that cannot be decided is not listed as hidden; it shows up through the
      // error, provided no earlier one was recorded.
      errors.record(visible.error());
    } else if (!visible.value()) {
      result.hidden_items.push_back({1, record.id});
    }
  }
  result.first_error = std::move(errors.first);
  return result;
}

}  // namespace veskar
