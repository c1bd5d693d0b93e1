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
#include "veskar/base/wiping_allocator.hpp"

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

// PackedRemovedTexts: removal records held compactly until they are needed
// as records: their code and text bytes in one buffer that is wiped on
// release, their places and regions in fixed-size entries of about half a
// record's size. A redaction removes text glyph by glyph; the records of
// every page held as records until they are joined into one list were the
// largest part of a redaction's memory, and joining held them twice.
class PackedRemovedTexts {
 public:
  // pack appends |records| in their order, then wipes and empties |records|.
  void pack(std::vector<RemovedText>& records);
  size_t size() const { return entries_.size(); }
  // unpack_into appends the records in their order to |out| (reserved by
  // the caller), each equal to the one packed, then wipes and empties this.
  void unpack_into(std::vector<RemovedText>& out);

 private:
  struct Entry {
    uint64_t op_index = 0;
    size_t region = 0;
    Rect box;
    size_t code_size = 0;
    size_t text_size = 0;
    uint32_t stream = 0;
    bool has_text = false;
    bool placed = false;  // InContent, else Unplaced
  };
  SensitiveText bytes_;  // each record's code, then its text
  std::vector<Entry> entries_;
};

// wipe_removed_texts overwrites every byte of each record's code and text
// with zeros and then empties |removed|. Call it before the list is released.
void wipe_removed_texts(std::vector<RemovedText>& removed);

}  // namespace veskar
