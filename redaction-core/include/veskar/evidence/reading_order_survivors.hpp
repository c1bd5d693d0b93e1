// Removed text that still reads on its page: the survivor search compares
// code bytes as drawn, so a copy drawn in pieces out of order, kerned apart
// or in another font passes it while every text extractor still reads the
// words whole. This search reads each page that had regions the way a
// reader does, and as drawn, and looks for each region's removed text there.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "veskar/content/redaction_inputs.hpp"
#include "veskar/content/removed_text.hpp"
#include "veskar/pdf/document.hpp"

namespace veskar {

inline constexpr std::string_view kReadingOrderSurvivorSentence =
    "the removed text can still be read on its page: the page's text, read in reading order (or in the order it is "
    "drawn), still holds it";

// A region's removed text is searched only when it holds at least this many
// characters besides white space, one of them a letter or digit.
inline constexpr size_t kReadingOrderMinChars = 3;

// The bytes of page text all searches of one call may read together;
// past it the remaining regions keep the byte search's answer alone.
inline constexpr size_t kReadingOrderSearchBudget = 256u << 20;

// find_reading_order_survivors returns one entry per region of |regions|:
// kReadingOrderSurvivorSentence when the region's removed text (its glyphs'
// Unicode text in removal order, or read by the runs the removal recorded
// in reading order, white space ignored) occurs in the text of
// the region's page of |doc| read in reading order (runs of glyphs by line
// from the top, each line from the left) or as drawn, white space ignored
// and a ligature read as its letters on both sides, beginning and ending
// where words do (where the removed text itself begins or ends with a
// letter or digit, the page's text does not continue it with one); none
// otherwise. A region with a removed glyph that has no Unicode text, or too
// little text, is not searched; a page that cannot be read in full is not
// searched. Glyphs drawn inside a region that has one of |labels| are not
// read: a replacement label may repeat what it replaces. Only this search
// may make a region fail: it never clears one.
std::vector<std::optional<std::string>> find_reading_order_survivors(const Document& doc,
                                                                     std::span<const RegionSpec> regions,
                                                                     const RemovedTexts& removed,
                                                                     std::span<const PlacedLabel> labels);

}  // namespace veskar
