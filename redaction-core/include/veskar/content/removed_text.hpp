// The record of one piece of text a redaction took out of a document, and the
// region it was taken under. The content rewriter makes one per removed glyph;
// the engine adds records for text that went with a whole object. The list
// travels out of the engine to the survivor search, so it holds the very text
// the user wanted gone: whoever releases it wipes it first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "veskar/base/geometry.hpp"

namespace veskar {

// PageRegion: one redaction region on the page being rewritten: its index in
// the engine's region list and its normalised rectangle (x0 <= x1, y0 <= y1)
// in the page's default user space.
struct PageRegion {
  size_t region = 0;
  Rect rect;
};

// InContent: a removed glyph's place: |stream| is 0 for the page's own
// content and 1, 2, ... for the Form XObject contents in the order the
// per-page stage scanned them; |op_index| is the text-showing operation's
// index in that content before rewriting; |box| the glyph box.
struct InContent {
  uint32_t stream = 0;
  uint64_t op_index = 0;
  Rect box;
};

// Unplaced: text that went with a whole object, without a position.
struct Unplaced {};

using RemovedLocation = std::variant<InContent, Unplaced>;

// RemovedText: one removal. |code| holds the glyph's code bytes (empty when
// the remover had none), |text| its Unicode text when the font gives one.
struct RemovedText {
  std::string code;
  std::optional<std::string> text;
  RemovedLocation location = Unplaced{};
  size_t region = 0;
};

// wipe_removed_texts overwrites every byte of each record's code and text
// with zeros and then empties |removed|. Call it before the list is released.
void wipe_removed_texts(std::vector<RemovedText>& removed);

}  // namespace veskar
