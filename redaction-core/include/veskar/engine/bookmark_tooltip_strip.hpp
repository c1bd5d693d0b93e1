// Removing bookmarks and tooltips on request: the human-visible label texts
// outside page content (the outline, form tooltips and export names,
// structure-element titles, annotation descriptions) that could repeat what
// a region removed. Kept apart from the other strips because it stands on
// the label sources of the sweeps.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "veskar/detect/visible_texts.hpp"
#include "veskar/pdf/document.hpp"

namespace veskar {

// LabelTally: how many texts of each kind were removed; holds only kinds
// that were counted, iterated in LabelKind order.
using LabelTally = std::map<LabelKind, uint64_t>;

// remove_bookmarks_and_tooltips removes every label text the label sources
// find: the whole outline when it has a title, /TU, /TM and /T from the
// objects that hold them, and /Contents from annotations that are not
// comments (those held by an object, and those written directly in a page's
// direct /Annots array). Returns what it removed; never fails.
LabelTally remove_bookmarks_and_tooltips(Document& doc);

// bookmark_tooltip_notice returns the disclosure naming what |tally|
// counts, or none when it counts nothing.
std::optional<std::string> bookmark_tooltip_notice(const LabelTally& tally);

}  // namespace veskar
