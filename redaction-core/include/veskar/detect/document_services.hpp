// What the label and string sweeps need of the PDF access layer beyond the
// object model itself: the document's page list (with its doubt flag) and
// the bounded stream decoder. The sweeps take it as an argument so that they
// stand on the access layer's own page walk and decoder, whichever provides
// them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "veskar/pdf_object.hpp"

namespace veskar {

class Document;

// PageListing: the page objects in page order, and whether the page-tree
// walk could not prove that it saw every page.
struct PageListing {
  std::vector<ObjectId> pages;
  bool incomplete = false;
};

// StreamBytes: a stream's decoded bytes (at most the caller's cap) and
// whether every filter was undone within the cap.
struct StreamBytes {
  std::string data;
  bool complete = false;
};

class DocumentServices {
 public:
  virtual ~DocumentServices() = default;
  // page_list returns the document's pages. Never fails.
  virtual PageListing page_list(const Document& doc) const = 0;
  // decode_stream returns the decoded data of |stream| (a stream object),
  // at most |cap| bytes. Never fails.
  virtual StreamBytes decode_stream(const Document& doc, const Object& stream, size_t cap) const = 0;
};

}  // namespace veskar
