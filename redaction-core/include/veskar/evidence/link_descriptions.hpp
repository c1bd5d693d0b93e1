// Labels a person sees anyway: a producer that writes the words of a link
// as its description (/Contents) stores nothing the page does not already
// show under the link, and one that names a bookmark after the heading it
// goes to (a word processor's outline) stores nothing the page does not
// show there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "veskar/base/geometry.hpp"
#include "veskar/detect/visible_texts.hpp"
#include "veskar/pdf/document.hpp"
#include "veskar/pdf/inflate.hpp"

namespace veskar {

// drop_drawn_link_descriptions removes from |sources| the description of
// every link annotation whose words, compared as letters and digits in
// lower case, are the words the page's own content draws inside the link's
// rectangle. Every other source stays, in order.
void drop_drawn_link_descriptions(const Document& doc, LabelSources& sources, DecodeBudget& budget);

// UnseenText: boxes of text the Check found hidden or under a cover, by
// page index (from 0). A glyph drawn there shows a reader nothing.
using UnseenText = std::map<size_t, std::vector<Rect>>;

// The most characters the search of every page's text compares for all the
// titles of one document together; past it, titles not yet found stay.
inline constexpr uint64_t kBookmarkSearchWork = uint64_t{1} << 28;

// drop_drawn_bookmark_titles removes from |sources| the title of every
// bookmark whose words a page shows: the title's letters and digits, each
// case-folded with accents and ligatures read as their letters, run in
// that order through the text the page the bookmark goes to draws (read as
// drawn, or in reading order: lines from the top, each from the left), or,
// failing that, through the text any page draws. Only a page's own content
// is read, and a glyph whose centre lies in a box of |unseen| is not: it
// shows nothing. A title no page shows, one without a letter or digit, one
// that cannot be decoded and every other source stay, in order.
void drop_drawn_bookmark_titles(const Document& doc, LabelSources& sources, DecodeBudget& budget,
                                const UnseenText& unseen);

// link_normalised: the letters and digits of |text|, ASCII in lower case;
// bytes beyond ASCII kept as they are. Two texts read alike when these agree.
std::string link_normalised(std::string_view text);

}  // namespace veskar
