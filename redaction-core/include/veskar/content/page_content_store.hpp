// Putting new content into a page: the page's own content stream is
// rewritten in place, unless another page shares it or the page's content
// is split over several streams, in which case the page gets a stream of
// its own so that no other page changes with it.
#pragma once

#include <string>

#include "veskar/pdf/document.hpp"
#include "veskar/pdf/object.hpp"

namespace veskar {

// store_page_content makes |bytes| (decoded content) the content of page
// |page|:
//   - a page with exactly one content stream that another page also lists
//     gets a new stream, and its /Contents points to it; the shared stream
//     stays as it was;
//   - otherwise /Contents decides: a reference to a stream gets that
//     stream's data replaced; an array of one reference the same for its
//     element (an array of one direct value is left alone); an array of any
//     other length is replaced by a reference to a new stream; any other
//     value is left alone.
// A stream whose data is replaced loses /Filter and /DecodeParms, since the
// bytes are already decoded, and gets its /Length. Fails when the page
// cannot be read, has no /Contents, or its reference does not lead to a
// stream.
PdfStatus store_page_content(Document& doc, ObjectId page, std::string bytes);

}  // namespace veskar
