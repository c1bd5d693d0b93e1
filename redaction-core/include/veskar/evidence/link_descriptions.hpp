// Link descriptions a person sees anyway: a producer that writes the words
// of a link as its description (/Contents) stores nothing the page does not
// already show under the link.
#pragma once

#include <string>
#include <string_view>

#include "veskar/detect/visible_texts.hpp"
#include "veskar/pdf/document.hpp"
#include "veskar/pdf/inflate.hpp"

namespace veskar {

// drop_drawn_link_descriptions removes from |sources| the description of
// every link annotation whose words, compared as letters and digits in
// lower case, are the words the page's own content draws inside the link's
// rectangle. Every other source stays, in order.
void drop_drawn_link_descriptions(const Document& doc, LabelSources& sources, DecodeBudget& budget);

// link_normalised: the letters and digits of |text|, ASCII in lower case;
// bytes beyond ASCII kept as they are. Two texts read alike when these agree.
std::string link_normalised(std::string_view text);

}  // namespace veskar
