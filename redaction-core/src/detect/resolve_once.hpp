// One-reference resolution for the sweeps: a direct value as it is, a
// reference replaced by the object stored under it and not followed further;
// none when the reference does not resolve. Stands in for the access layer's
// typed resolvers, with the same meaning, until those are available here.
#pragma once

#include <string>

#include "veskar/pdf_document.hpp"

namespace veskar::detail {

inline const Object* resolve_object(const Document& doc, const Object* value) {
  if (value == nullptr) return nullptr;
  if (auto id = value->as_reference()) return doc.find(*id);
  return value;
}

inline const Dictionary* resolve_dict(const Document& doc, const Object* value) {
  const Object* o = resolve_object(doc, value);
  return o != nullptr ? o->as_dict() : nullptr;
}

inline const Array* resolve_array(const Document& doc, const Object* value) {
  const Object* o = resolve_object(doc, value);
  return o != nullptr ? o->as_array() : nullptr;
}

inline const std::string* resolve_name(const Document& doc, const Object* value) {
  const Object* o = resolve_object(doc, value);
  return o != nullptr ? o->as_name() : nullptr;
}

// lookup returns the object stored under |id| as the object model reads it
// (references stored there followed within its hop limit), or none.
inline const Object* lookup(const Document& doc, ObjectId id) {
  auto r = doc.get(id);
  return r ? r.value() : nullptr;
}

}  // namespace veskar::detail
