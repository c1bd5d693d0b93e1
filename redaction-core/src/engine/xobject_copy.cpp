// A page's own copy of an XObject it draws: the page's resources are rewired
// to a duplicate so that redacting it changes nothing any other page sees.
#include <functional>

#include "form_rewrite.hpp"
#include "veskar/engine/page.hpp"
#include "veskar/pdf/object_helpers.hpp"

namespace veskar {

std::optional<ObjectId> duplicate_object(Document& doc, ObjectId id) {
  // The object the id leads to is copied, so that a copy is never a mere
  // reference back to the shared original.
  auto original = doc.get(id);
  if (!original.ok()) return std::nullopt;
  Object copy = *original.value();
  auto added = doc.add(std::move(copy));
  if (!added.ok()) return std::nullopt;
  return added.value();
}

namespace {

// edit_page_xobjects finds the first resource location of page |page| that
// binds |name| to a reference, has |edit| change a copy of its /XObject
// dictionary (given the referenced object), and rewires only this page to
// the edited copy. Returns the referenced object; none when no location
// holds the name or an edit fails.
std::optional<ObjectId> edit_page_xobjects(Document& doc, ObjectId page, std::string_view name,
                                           const std::function<bool(ObjectId, Dictionary&)>& edit) {
  auto page_dict = doc.get_dict(page);
  if (!page_dict.ok()) return std::nullopt;
  const Object* own = page_dict.value()->get("Resources");
  const bool own_direct = own != nullptr && own->as_dict() != nullptr;
  auto chain_result = doc.page_resources(page);
  if (!chain_result.ok()) return std::nullopt;
  const std::vector<ResourceDict> chain = std::move(chain_result).value();

  for (size_t i = 0; i < chain.size(); ++i) {
    const bool is_own_direct = i == 0 && own_direct;
    const Object* xobject_entry = chain[i].dict->get("XObject");
    if (xobject_entry == nullptr) continue;

    std::optional<ObjectId> xobject_dict_ref = xobject_entry->as_reference();
    const Dictionary* xobjects = nullptr;
    if (xobject_dict_ref) {
      auto target = doc.get_dict(*xobject_dict_ref);
      if (!target.ok()) continue;
      xobjects = target.value();
    } else {
      xobjects = xobject_entry->as_dict();
    }
    if (xobjects == nullptr) continue;
    const Object* value = xobjects->get(name);
    std::optional<ObjectId> ref = value != nullptr ? value->as_reference() : std::nullopt;
    if (!ref) continue;
    const ObjectId source = *ref;

    // Copies are taken before any edit: adding objects keeps the pointers
    // above valid, replacing objects would not.
    Dictionary new_xobjects = *xobjects;
    Dictionary new_resources = *chain[i].dict;
    if (!edit(source, new_xobjects)) return std::nullopt;

    Object xobject_value;  // what the resources' /XObject becomes
    if (xobject_dict_ref) {
      auto added = doc.add(Object(std::move(new_xobjects)));
      if (!added.ok()) return std::nullopt;
      xobject_value = Object(added.value());
    } else {
      xobject_value = Object(std::move(new_xobjects));
    }

    if (is_own_direct) {
      auto page_obj = doc.get_mut(page);
      if (!page_obj.ok()) return std::nullopt;
      Dictionary* page_mut = page_obj.value()->as_dict();
      Object* resources = page_mut != nullptr ? page_mut->get("Resources") : nullptr;
      Dictionary* resources_dict = resources != nullptr ? resources->as_dict() : nullptr;
      if (resources_dict == nullptr) return std::nullopt;
      resources_dict->set("XObject", std::move(xobject_value));
    } else {
      new_resources.set("XObject", std::move(xobject_value));
      auto added = doc.add(Object(std::move(new_resources)));
      if (!added.ok()) return std::nullopt;
      auto page_obj = doc.get_mut(page);
      if (!page_obj.ok()) return std::nullopt;
      Dictionary* page_mut = page_obj.value()->as_dict();
      if (page_mut == nullptr) return std::nullopt;
      page_mut->set("Resources", Object(added.value()));
    }
    return source;
  }
  return std::nullopt;
}

}  // namespace

std::optional<XObjectCopy> copy_xobject_for_page(Document& doc, ObjectId page, std::string_view name) {
  std::optional<ObjectId> duplicate;
  const std::optional<ObjectId> source = edit_page_xobjects(doc, page, name, [&](ObjectId from, Dictionary& xobjects) {
    duplicate = duplicate_object(doc, from);
    if (!duplicate) return false;
    xobjects.set(name, Object(*duplicate));
    return true;
  });
  if (!source || !duplicate) return std::nullopt;
  return XObjectCopy{*duplicate, *source};
}

bool rebind_page_xobjects(Document& doc, ObjectId page, std::string_view name,
                          std::span<const std::pair<std::string, ObjectId>> entries) {
  return edit_page_xobjects(doc, page, name,
                            [&](ObjectId, Dictionary& xobjects) {
                              for (const auto& [key, target] : entries) xobjects.set(key, Object(target));
                              return true;
                            })
      .has_value();
}

bool page_xobject_name_taken(const Document& doc, ObjectId page, std::string_view name) {
  auto chain = doc.page_resources(page);
  if (!chain.ok()) return true;
  for (const ResourceDict& resources : chain.value()) {
    const Dictionary* xobjects = resolve_dict(doc, resources.dict->get("XObject"));
    if (xobjects != nullptr && xobjects->has(name)) return true;
  }
  return false;
}

}  // namespace veskar
