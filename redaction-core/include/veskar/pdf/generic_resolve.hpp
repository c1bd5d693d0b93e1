// Resolution for the readers written as templates over the document's
// interface (doc.resolve(obj) giving a result with ok() and value(), a
// pointer; dictionaries through get(key)), so that the content walks and the
// font facts read the object model and their test documents alike.
#pragma once

#include <string_view>

namespace veskar::generic {

// resolved returns what |obj| leads to, or nullptr when a reference in it
// cannot be resolved.
template <class Doc, class Obj>
const Obj* resolved(const Doc& doc, const Obj& obj) {
  auto r = doc.resolve(obj);
  if (!r.ok()) return nullptr;
  return r.value();
}

// resolved_entry returns the value under |key| of |dict| after resolution,
// or nullptr.
template <class Doc, class Dict>
auto resolved_entry(const Doc& doc, const Dict& dict, std::string_view key) -> decltype(resolved(doc, *dict.get(key))) {
  const auto* value = dict.get(key);
  if (value == nullptr) return nullptr;
  return resolved(doc, *value);
}

}  // namespace veskar::generic
