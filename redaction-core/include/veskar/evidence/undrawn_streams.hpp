// Streams the file reaches but no page draws: a content stream, a form, a
// pattern cell or a whole page dictionary hung under any key, standard or
// not, is read by any reader that follows the object graph, while the
// pages never paint it. Text in such a stream is text a person cannot see.
#pragma once

#include <vector>

#include "veskar/pdf/document.hpp"
#include "veskar/pdf/inflate.hpp"

namespace veskar {

// UndrawnText: the reachable streams that show text and that the drawing
// of the listed pages (their content, the forms, patterns and Type 3 glyphs
// it paints, and the appearances of their annotations that are not hidden)
// never paints, ascending; and those whose data could not be decoded, so
// whether they show text is unknown. |pictures|: the images of more than
// two samples across that the drawing neither paints nor uses as a mask,
// reachable or not, thumbnails left out (they have a finding of their own),
// ascending.
struct UndrawnText {
  std::vector<ObjectId> text;
  std::vector<ObjectId> unreadable;
  std::vector<ObjectId> pictures;
};

// find_undrawn_text walks the page drawing of |doc| and then tests every
// other stream the trailer reaches, and every image the file holds. Never
// fails.
UndrawnText find_undrawn_text(const Document& doc, DecodeBudget& budget);

// may_show_text: whether a stream is of a kind that can hold content:
// images, fonts, metadata, attachments and the file's own structure cannot.
bool may_show_text(const Document& doc, const Stream& stream);

}  // namespace veskar
