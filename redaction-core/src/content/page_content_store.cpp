/*
 * Puts new content bytes in place of what a page draws. store_page_content either overwrites the
 * one stream the page names or, when the page lists several streams or shares its only one, adds a
 * new stream object and points /Contents at it. A two-way index between pages and their content
 * streams answers the sharing question, so it has to be refreshed once a page's /Contents changes,
 * which give_page_new_stream does through relist. The bytes travel with a flag telling whether
 * they are deflated, and that flag alone decides whether /Filter is written.
 */
#include "veskar/content/page_content_store.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "veskar/pdf/flate.hpp"

namespace veskar {
namespace {

// replace_stream_data puts |content| into the stream |id| leads to.
PdfStatus replace_stream_data(Document& doc, ObjectId id, ContentBytes content) {
  auto target = doc.get_mut(id);
  if (!target) return fail(target.error());
  Stream* stream = target.value()->as_stream();
  if (stream == nullptr) return fail(PdfError::type("page content " + object_id_text(id) + " is not a stream"));
  // The old filter and its parameters describe the bytes being replaced; left in the dictionary,
  // they would make a reader decode the new bytes wrongly.
  stream->dict.remove("Filter");
  stream->dict.remove("DecodeParms");
  if (content.flate) stream->dict.set("Filter", Object::name("FlateDecode"));
  stream->dict.set("Length", Object::integer(static_cast<int64_t>(content.bytes.size())));
  stream->data = std::move(content.bytes);
  stream->data_offset.reset();
  stream->length_unresolved = false;
  return {};
}

// The page's former streams stay in the document untouched, since other pages may still list them.
// If the page cannot be fetched or is no dictionary, the added stream remains as an object this
// page does not name.
PdfStatus give_page_new_stream(Document& doc, ObjectId page, ContentBytes content, ContentStreamUsers& users) {
  auto added = doc.add(Object(new_content_stream(std::move(content))));
  if (!added) return fail(added.error());
  auto page_obj = doc.get_mut(page);
  if (!page_obj) return fail(page_obj.error());
  Dictionary* dict = page_obj.value()->as_dict();
  if (dict == nullptr) return fail(PdfError::type("page " + object_id_text(page) + " is not a dictionary"));
  dict->set("Contents", Object(added.value()));
  users.relist(doc, page);
  return {};
}

}  // namespace

ContentStreamUsers::ContentStreamUsers(const Document& doc) {
  auto pages = doc.page_ids();
  if (!pages) return;
  for (ObjectId page : pages.value()) {
    // A page id met twice in the tree is listed once.
    if (streams_by_page_.count(page) == 0) list(doc, page);
  }
}

void ContentStreamUsers::relist(const Document& doc, ObjectId page) {
  // Only pages of the tree count as users.
  auto old = streams_by_page_.find(page);
  if (old == streams_by_page_.end()) return;
  // The page is withdrawn from its old streams before it is listed afresh. If pages A and B shared
  // a stream and A moved away, the set {A, B} shrinks to {B}, and B's content can then be
  // overwritten in place.
  for (ObjectId stream : old->second) {
    auto users = pages_by_stream_.find(stream);
    // A page may name the same stream twice; the first pass can already have dropped the emptied
    // entry.
    if (users == pages_by_stream_.end()) continue;
    users->second.erase(page);
    if (users->second.empty()) pages_by_stream_.erase(users);
  }
  list(doc, page);
}

void ContentStreamUsers::list(const Document& doc, ObjectId page) {
  std::vector<ObjectId>& listed = streams_by_page_[page];
  auto contents = doc.page_contents(page);
  // A page whose contents cannot be read keeps an empty list, so relist still knows it as a page
  // of the tree.
  listed = contents.ok() ? std::move(contents).value() : std::vector<ObjectId>{};
  for (ObjectId stream : listed) pages_by_stream_[stream].insert(page);
}

bool ContentStreamUsers::listed_by_other_page(ObjectId page, ObjectId stream) const {
  auto users = pages_by_stream_.find(stream);
  if (users == pages_by_stream_.end()) return false;
  // Two or more users must include another page; a single user counts only if it is not |page|
  // itself.
  return users->second.size() > 1 || users->second.count(page) == 0;
}

ContentBytes pack_content(std::string decoded) {
  auto packed = flate_encode(decoded, kStoredContentFlateLevel);
  // When compression fails the plain bytes are kept with the flag off, so the stream is written
  // without a filter.
  if (!packed) return ContentBytes{std::move(decoded), false};
  return ContentBytes{std::move(packed).value(), true};
}

Stream new_content_stream(ContentBytes content) {
  Stream s;
  if (content.flate) s.dict.set("Filter", Object::name("FlateDecode"));
  s.dict.set("Length", Object::integer(static_cast<int64_t>(content.bytes.size())));
  s.data = std::move(content.bytes);
  return s;
}

PdfStatus store_page_content(Document& doc, ObjectId page, ContentBytes content, ContentStreamUsers* users) {
  std::optional<ContentStreamUsers> own;
  // Without an index from the caller one is built for this call alone, which goes through all
  // pages; a caller storing many pages can pass the same index each time.
  if (users == nullptr) users = &own.emplace(doc);
  auto page_obj = doc.get(page);
  if (!page_obj) return fail(page_obj.error());
  const Dictionary* dict = page_obj.value()->as_dict();
  if (dict == nullptr) return fail(PdfError::type("page " + object_id_text(page) + " is not a dictionary"));
  const Object* contents = dict->get("Contents");
  if (contents == nullptr) return fail(PdfError::missing("page " + object_id_text(page) + " has no /Contents"));

  if (auto ids = doc.page_contents(page);
      ids && ids.value().size() == 1 && users->listed_by_other_page(page, ids.value().front())) {
    return give_page_new_stream(doc, page, std::move(content), *users);
  }
  if (auto ref = contents->as_reference()) {
    // /Contents may name an array object rather than a stream.
    auto target = doc.get(*ref);
    if (target && target.value()->as_array() != nullptr) {
      const Array& items = *target.value()->as_array();
      // Overwriting one stream of several would leave the others drawing the old content after it,
      // and an empty array offers no stream to overwrite.
      if (items.size() != 1) return give_page_new_stream(doc, page, std::move(content), *users);
      if (auto only = items.front().as_reference()) return replace_stream_data(doc, *only, std::move(content));
      return {};
    }
    return replace_stream_data(doc, *ref, std::move(content));
  }
  if (const Array* items = contents->as_array()) {
    if (items->size() != 1) return give_page_new_stream(doc, page, std::move(content), *users);
    if (auto only = items->front().as_reference()) return replace_stream_data(doc, *only, std::move(content));
    return {};
  }
  return {};
}

}  // namespace veskar
