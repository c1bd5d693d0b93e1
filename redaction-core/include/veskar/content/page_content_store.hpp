// Putting new content into a page: the page's own content stream is
// rewritten in place, unless another page shares it or the page's content
// is split over several streams, in which case the page gets a stream of
// its own so that no other page changes with it.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "veskar/pdf/document.hpp"
#include "veskar/pdf/object.hpp"

namespace veskar {

// ContentStreamUsers: which pages list each content stream, read from the
// page tree once. Deciding whether a stream is shared by walking every
// page's contents again for each page stored made storing every page of a
// document quadratic in its pages; one instance serves a run of stores on a
// document whose page tree and other pages' /Contents nothing else changes
// meanwhile, and store_page_content keeps it current as it gives pages
// streams of their own. An unreadable page tree lists no page, so no stream
// counts as shared.
class ContentStreamUsers {
 public:
  explicit ContentStreamUsers(const Document& doc);
  // relist records the streams |page| (a page of the tree) lists as |doc|
  // now has them.
  void relist(const Document& doc, ObjectId page);
  // listed_by_other_page returns true when a page other than |page| lists
  // |stream| among its contents.
  bool listed_by_other_page(ObjectId page, ObjectId stream) const;

 private:
  void list(const Document& doc, ObjectId page);

  std::map<ObjectId, std::vector<ObjectId>> streams_by_page_;
  std::map<ObjectId, std::set<ObjectId>> pages_by_stream_;
};

// ContentBytes: new page content as it goes into a stream: |bytes| are the
// decoded content, or with |flate| its zlib compression.
struct ContentBytes {
  std::string bytes;
  bool flate = false;
};

// kStoredContentFlateLevel: the zlib level pack_content compresses at. The
// finished file is compressed again at qpdf's own level, so this one only
// trades the time spent against the heap the document holds until it is
// saved; level 1 keeps nearly all of the saving for a fraction of the time.
inline constexpr int kStoredContentFlateLevel = 1;

// pack_content returns decoded content |decoded| compressed for storing, in
// a buffer of exactly its size, so that a document holding many rewritten
// pages keeps them small; when compression fails, |decoded| as it is.
ContentBytes pack_content(std::string decoded);

// store_page_content makes |content| the content of page |page|:
//   - a page with exactly one content stream that another page also lists
//     gets a new stream, and its /Contents points to it; the shared stream
//     stays as it was;
//   - otherwise /Contents decides: a reference to a stream gets that
//     stream's data replaced; an array of one reference the same for its
//     element (an array of one direct value is left alone); an array of any
//     other length is replaced by a reference to a new stream; any other
//     value is left alone.
// A stream whose data is replaced loses /Filter and /DecodeParms, then gets
// /Filter /FlateDecode when |content| is compressed, and its /Length. Fails
// when the page cannot be read, has no /Contents, or its reference does not
// lead to a stream. Without |users| the page tree is read for this one
// store.
PdfStatus store_page_content(Document& doc, ObjectId page, ContentBytes content, ContentStreamUsers* users = nullptr);

// new_content_stream returns a stream holding |content| (with /Filter
// /FlateDecode when compressed) and its /Length.
Stream new_content_stream(ContentBytes content);

}  // namespace veskar
