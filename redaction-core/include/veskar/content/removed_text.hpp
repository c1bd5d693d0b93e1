// The record of one piece of text a redaction took out of a document, and the
// region it was taken under. The content rewriter makes one per removed glyph;
// the engine adds records for text that went with a whole object, and joins
// them all into one compact list. The list travels out of the engine to the
// survivor search, so it holds the very text the user wanted gone: records
// are wiped before they are let go, and the list wipes its bytes itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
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

// RemovedTextView: one record of a RemovedTexts, borrowing its bytes. The
// boxes are not kept; what the needle builder asks of them is answered for
// each record and the record of the same region before it (both placed):
// |joins_previous| when it continues that record's run (the same stream and
// the same operation, or the same stream and adjacent on one line: a gap
// from -0.5 em to 0.15 em, an em being the smaller height / 1.2), and
// |same_line_as_previous| when the two share a positive common height at
// least half over, in the same stream.
struct RemovedTextView {
  std::string_view code;
  std::optional<std::string_view> text;
  size_t region = 0;
  bool placed = false;  // InContent, else Unplaced
  bool joins_previous = false;
  bool same_line_as_previous = false;
};

// RemovedTexts: the removal records of a whole redaction, held compactly:
// each record's region, sizes, code and text bytes one after the other in
// one buffer that is wiped on release, and an 8-byte entry per record that
// says where. A redaction removes text glyph by glyph, and the records held
// whole, a box and two strings per glyph, were the largest part of its
// memory. Records are appended in their order; the list answers the needle
// builder's questions about the boxes as each record comes in.
class RemovedTexts {
 public:
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = RemovedTextView;
    using difference_type = std::ptrdiff_t;
    using reference = RemovedTextView;
    using pointer = void;
    const_iterator() = default;
    const_iterator(const RemovedTexts* list, size_t at) : list_(list), at_(at) {}
    RemovedTextView operator*() const { return (*list_)[at_]; }
    const_iterator& operator++() {
      ++at_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator was = *this;
      ++at_;
      return was;
    }
    bool operator==(const const_iterator& other) const { return at_ == other.at_; }

   private:
    const RemovedTexts* list_ = nullptr;
    size_t at_ = 0;
  };

  RemovedTexts() = default;
  // A list of copies of |records|, in their order.
  explicit RemovedTexts(std::span<const RemovedText> records);
  RemovedTexts(const RemovedTexts&) = delete;
  RemovedTexts& operator=(const RemovedTexts&) = delete;
  RemovedTexts(RemovedTexts&& other) noexcept;
  RemovedTexts& operator=(RemovedTexts&& other) noexcept;
  ~RemovedTexts() = default;

  // append adds |records| in their order, then wipes and empties |records|.
  void append(std::vector<RemovedText>& records);
  // append adds one record.
  void append(std::string_view code, std::optional<std::string_view> text, const RemovedLocation& location,
              size_t region);

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  size_t region(size_t index) const;
  RemovedTextView operator[](size_t index) const;
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, entries_.size()}; }

  // clear wipes every byte and empties the list.
  void clear();

 private:
  enum : uint8_t { kHasText = 1, kPlaced = 2, kJoinsPrevious = 4, kSameLineAsPrevious = 8 };
  // Entry: where a record starts in |bytes_| (its region, its code size and,
  // with a text, the text's size, each in 7-bit groups, low first; then the
  // code bytes and the text bytes), and what it says of its place.
  struct Entry {
    uint64_t offset : 56 = 0;
    uint64_t flags : 8 = 0;
  };
  // Tail: the last record appended of one region: placed or not, and where.
  struct Tail {
    bool placed = false;
    InContent at;
  };
  Tail& tail_of(size_t region);

  SensitiveText bytes_;
  std::vector<Entry> entries_;
  std::unordered_map<size_t, Tail> tails_;
  // The tail last looked up: records mostly follow one of their region.
  Tail* last_tail_ = nullptr;
  size_t last_tail_region_ = 0;
};

// wipe_removed_texts overwrites every byte of each record's code and text
// with zeros and then empties |removed|. Call it before the list is released.
void wipe_removed_texts(std::vector<RemovedText>& removed);
void wipe_removed_texts(RemovedTexts& removed);

}  // namespace veskar
