// Dictionary walks shared by the hidden-content strips: every dictionary of
// a document or inside one object, visited with an explicit stack so that
// hostile nesting cannot exhaust the call stack.
#pragma once

#include <vector>

#include "veskar/pdf/document.hpp"

namespace veskar::hidden_walks {

// for_each_dict_in visits every dictionary inside |root| by value (a
// stream's dictionary included), each before its values; |visit| may edit
// the dictionary it is given, and the walk then descends into what is left.
template <class Visit>
void for_each_dict_in(Object& root, Visit&& visit) {
  std::vector<Object*> stack{&root};
  while (!stack.empty()) {
    Object* obj = stack.back();
    stack.pop_back();
    if (Array* array = obj->as_array()) {
      for (auto it = array->rbegin(); it != array->rend(); ++it) stack.push_back(&*it);
    } else if (Dictionary* dict = obj->dict_of()) {
      visit(*dict);
      auto& entries = dict->entries_mut();
      for (auto it = entries.rbegin(); it != entries.rend(); ++it) stack.push_back(&it->value);
    }
  }
}

// for_each_document_dict visits every dictionary of the document: those of
// every object in ascending id order, then the trailer and those inside it.
template <class Visit>
void for_each_document_dict(Document& doc, Visit&& visit) {
  std::vector<ObjectId> ids;
  ids.reserve(doc.objects().size());
  for (const auto& [id, obj] : doc.objects()) ids.push_back(id);
  for (ObjectId id : ids) {
    if (Object* obj = doc.find_mut(id)) for_each_dict_in(*obj, visit);
  }
  Dictionary& trailer = doc.trailer_mut();
  visit(trailer);
  for (auto& entry : trailer.entries_mut()) for_each_dict_in(entry.value, visit);
}

}  // namespace veskar::hidden_walks
