#include "veskar/content/page_content_store.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace veskar {
namespace {

Stream content_stream(std::string bytes) {
  Stream s;
  s.dict.set("Length", Object::integer(static_cast<int64_t>(bytes.size())));
  s.data = std::move(bytes);
  return s;
}

// replace_stream_data puts decoded |bytes| into the stream |id| leads to.
PdfStatus replace_stream_data(Document& doc, ObjectId id, std::string bytes) {
  auto target = doc.get_mut(id);
  if (!target) return fail(target.error());
  Stream* stream = target.value()->as_stream();
  if (stream == nullptr) return fail(PdfError::type("page content " + object_id_text(id) + " is not a stream"));
  stream->dict.remove("Filter");
  stream->dict.remove("DecodeParms");
  stream->dict.set("Length", Object::integer(static_cast<int64_t>(bytes.size())));
  stream->data = std::move(bytes);
  stream->data_offset.reset();
  stream->length_unresolved = false;
  return {};
}

// shared_with_other_page returns true when a page other than |page| lists
// |stream| among its contents.
bool shared_with_other_page(const Document& doc, ObjectId page, ObjectId stream) {
  auto pages = doc.page_ids();
  if (!pages) return false;
  for (ObjectId other : pages.value()) {
    if (other == page) continue;
    auto contents = doc.page_contents(other);
    if (!contents) continue;
    const auto& ids = contents.value();
    if (std::find(ids.begin(), ids.end(), stream) != ids.end()) return true;
  }
  return false;
}

PdfStatus give_page_new_stream(Document& doc, ObjectId page, std::string bytes) {
  auto added = doc.add(Object(content_stream(std::move(bytes))));
  if (!added) return fail(added.error());
  auto page_obj = doc.get_mut(page);
  if (!page_obj) return fail(page_obj.error());
  Dictionary* dict = page_obj.value()->as_dict();
  if (dict == nullptr) return fail(PdfError::type("page " + object_id_text(page) + " is not a dictionary"));
  dict->set("Contents", Object(added.value()));
  return {};
}

}  // namespace

PdfStatus store_page_content(Document& doc, ObjectId page, std::string bytes) {
  auto page_obj = doc.get(page);
  if (!page_obj) return fail(page_obj.error());
  const Dictionary* dict = page_obj.value()->as_dict();
  if (dict == nullptr) return fail(PdfError::type("page " + object_id_text(page) + " is not a dictionary"));
  const Object* contents = dict->get("Contents");
  if (contents == nullptr) return fail(PdfError::missing("page " + object_id_text(page) + " has no /Contents"));

  if (auto ids = doc.page_contents(page); ids && ids.value().size() == 1 &&
                                          shared_with_other_page(doc, page, ids.value().front())) {
    return give_page_new_stream(doc, page, std::move(bytes));
  }
  if (auto ref = contents->as_reference()) {
    // /Contents may name an array object rather than a stream.
    auto target = doc.get(*ref);
    if (target && target.value()->as_array() != nullptr) {
      const Array& items = *target.value()->as_array();
      if (items.size() != 1) return give_page_new_stream(doc, page, std::move(bytes));
      if (auto only = items.front().as_reference()) return replace_stream_data(doc, *only, std::move(bytes));
      return {};
    }
    return replace_stream_data(doc, *ref, std::move(bytes));
  }
  if (const Array* items = contents->as_array()) {
    if (items->size() != 1) return give_page_new_stream(doc, page, std::move(bytes));
    if (auto only = items->front().as_reference()) return replace_stream_data(doc, *only, std::move(bytes));
    return {};
  }
  return {};
}

}  // namespace veskar
