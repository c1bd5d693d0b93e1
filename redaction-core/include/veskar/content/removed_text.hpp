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
#include <unordered_set>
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
// each record's region, what it says of its place, its sizes, code and text
// bytes one after the other, and where every 16th record starts. A redaction
// removes text glyph by glyph, and the records held whole, a box and two
// strings per glyph, were the largest part of its memory. The records are
// kept in chunks of a fixed count, each with its own byte buffer, so that a
// growing list never copies what it holds and never keeps more than one
// chunk's room unused; every byte buffer is wiped on release. Records are
// appended in their order; the list answers the needle builder's questions
// about the boxes as each record comes in.
class RemovedTexts {
 public:
  // const_iterator reads the records in order, each where the one before
  // it ended.
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = RemovedTextView;
    using difference_type = std::ptrdiff_t;
    using reference = const RemovedTextView&;
    using pointer = const RemovedTextView*;
    const_iterator() = default;
    const_iterator(const RemovedTexts* list, size_t at) : list_(list), index_(at) { load(); }
    const RemovedTextView& operator*() const { return current_; }
    const RemovedTextView* operator->() const { return &current_; }
    [[gnu::always_inline]] const_iterator& operator++() {
      ++index_;
      at_ = (index_ & (kChunkRecords - 1)) == 0 ? 0 : next_;
      load();
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator was = *this;
      ++*this;
      return was;
    }
    bool operator==(const const_iterator& other) const { return index_ == other.index_; }

   private:
    // The records are read in loops over the whole list, several times
    // over for one redaction: the reading is kept in the loop.
    [[gnu::always_inline]] void load() {
      if (list_ == nullptr || index_ >= list_->size_) return;
      next_ = at_;
      current_ = read_record(list_->chunks_[index_ >> kChunkShift].bytes.data(), next_, current_.region);
    }

    const RemovedTexts* list_ = nullptr;
    size_t index_ = 0;
    size_t at_ = 0;    // where record |index_| starts in its chunk's bytes
    size_t next_ = 0;  // where the record after it starts
    RemovedTextView current_;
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
  // append adds every record of |other| in its order, exactly as appending
  // them here one by one would have, then empties |other|: a page's records
  // are packed where the page is read and joined to the whole list later.
  void append(RemovedTexts&& other);

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // A record is found from the nearest mark before it, reading at most
  // kMarkEvery - 1 records on the way; reading them all in order is
  // cheaper through the iterator.
  size_t region(size_t index) const { return (*this)[index].region; }
  RemovedTextView operator[](size_t index) const {
    const Chunk& chunk = chunks_[index >> kChunkShift];
    const size_t in_chunk = index & (kChunkRecords - 1);
    size_t at = chunk.marks[in_chunk >> kMarkShift];
    size_t region = 0;
    for (size_t skip = in_chunk & (kMarkEvery - 1); skip > 0; --skip)
      region = read_record(chunk.bytes.data(), at, region).region;
    return read_record(chunk.bytes.data(), at, region);
  }
  // for_each calls |f| with every record in order until it returns false:
  // one loop over each chunk's bytes, the quickest way through the list.
  template <class F>
  void for_each(F&& f) const {
    for (const Chunk& chunk : chunks_) {
      const char* in = chunk.bytes.data();
      size_t region = 0;
      for (size_t at = 0, end = chunk.bytes.size(); at < end;) {
        const RemovedTextView record = read_record(in, at, region);
        region = record.region;
        if (!f(record)) return;
      }
    }
  }
  // RemovedRun: one run of a region's placed records, those that follow
  // each other along a line (at least half of the smaller height shared, a
  // gap from -0.5 em to 0.15 em): the middle and the height of its first
  // box, that box's left edge, and how many placed records it holds. A line
  // drawn last word first was removed as "SmithAlice"; read by its runs,
  // from the top and each line from the left, it is "Alice Smith", and that
  // is the text to look for wherever else it may still be read.
  struct RemovedRun {
    float middle = 0;
    float height = 0;
    float left = 0;
    uint32_t records = 0;
  };
  // runs_of: the runs of |region|'s placed records, in the order they were
  // appended (none for a region without one). A box that is not finite
  // gives a run whose figures are not either.
  std::span<const RemovedRun> runs_of(size_t region) const;
  // regions_ascending: every record's region is at least the one before it.
  bool regions_ascending() const { return regions_ascending_; }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size_}; }

  // clear wipes every byte and empties the list.
  void clear();

 private:
  enum : uint8_t { kHasText = 1, kPlaced = 2, kJoinsPrevious = 4, kSameLineAsPrevious = 8 };
  static constexpr size_t kChunkShift = 12;
  static constexpr size_t kChunkRecords = size_t{1} << kChunkShift;
  // One record in kMarkEvery has its start kept: a start for every record
  // took nearly as much room as the records themselves.
  static constexpr size_t kMarkShift = 4;
  static constexpr size_t kMarkEvery = size_t{1} << kMarkShift;
  // Large enough that a chunk's bytes never live inside the string itself.
  static constexpr size_t kFirstChunkBytes = 256;
  // Chunk: kChunkRecords records (the last chunk fewer). Each record starts
  // with a header (what it says of its place in the low four bits of the
  // first byte; then either a bit saying its region is the one of the
  // record before, never set on a marked record, or its region in the bits
  // above and, when they do not suffice, in 7-bit groups after it, low
  // first), then a byte of sizes (the code's
  // in the high four bits, the text's, with a text, in the low four; 15
  // says the size follows in 7-bit groups, the code's first); then the code
  // bytes and the text bytes. |marks| says where every kMarkEvery-th record
  // starts in |bytes|.
  struct Chunk {
    SensitiveText bytes;
    std::vector<uint32_t> marks;
  };
  // Tail: the last record appended of one region: placed or not, and where;
  // where the region's first record was, if placed, which is what a list
  // this one is appended to needs to say how that record follows its own
  // last one of the region; and the region's runs.
  struct Tail {
    bool placed = false;
    InContent at;
    bool started = false;
    InContent first;
    // The region's runs and the box of its last placed record.
    std::vector<RemovedRun> runs;
    Rect run_last;
  };
  // The header's first byte: the four flag bits, the bit saying the region
  // is the one before, else two bits of the region and the top bit saying
  // more of the region follows. A page's glyphs mostly follow one another
  // in one region, so most records spend no byte on it.
  static constexpr unsigned kFlagBits = 4;
  static constexpr uint8_t kSameRegion = 0x10;
  static constexpr unsigned kRegionShift = 5;
  static constexpr unsigned kRegionBitsInFirst = 2;
  static constexpr unsigned kSizeFollows = 15;

  // get_number reads a number written in 7-bit groups, low first, the top
  // bit of each byte saying another follows.
  static uint64_t get_number(const char* in, size_t& at) {
    uint64_t n = 0;
    for (unsigned shift = 0;; shift += 7) {
      const auto byte = static_cast<uint8_t>(in[at++]);
      n |= uint64_t{byte & 0x7Fu} << shift;
      if ((byte & 0x80) == 0) return n;
    }
  }
  // read_record reads the record starting at |at| and moves |at| past it;
  // |previous_region| is the region of the record before (any value for a
  // marked record).
  [[gnu::always_inline]] static RemovedTextView read_record(const char* in, size_t& at, uint64_t previous_region) {
    RemovedTextView v;
    const auto first = static_cast<uint8_t>(in[at++]);
    uint64_t region = previous_region;
    if ((first & kSameRegion) == 0) {
      region = (first >> kRegionShift) & 0x3u;
      if (first & 0x80) region |= get_number(in, at) << kRegionBitsInFirst;
    }
    const uint8_t flags = first & ((1u << kFlagBits) - 1);
    v.region = region;
    const auto sizes = static_cast<uint8_t>(in[at++]);
    size_t code_size = sizes >> 4;
    if (code_size == kSizeFollows) code_size = get_number(in, at);
    size_t text_size = sizes & 0xFu;
    if ((flags & kHasText) && text_size == kSizeFollows) text_size = get_number(in, at);
    v.code = std::string_view(in + at, code_size);
    at += code_size;
    if (flags & kHasText) {
      v.text = std::string_view(in + at, text_size);
      at += text_size;
    }
    v.placed = (flags & kPlaced) != 0;
    v.joins_previous = (flags & kJoinsPrevious) != 0;
    v.same_line_as_previous = (flags & kSameLineAsPrevious) != 0;
    return v;
  }
  Tail& tail_of(size_t region);
  void start_chunk();
  // put writes one record whose flags are known.
  void put(std::string_view code, std::optional<std::string_view> text, uint8_t flags, size_t region);

  std::vector<Chunk> chunks_;
  size_t size_ = 0;
  bool regions_ascending_ = true;
  size_t last_region_ = 0;
  // A short record is put together here and added to its chunk at once.
  static constexpr size_t kStagingBytes = 64;
  SensitiveText staging_;
  std::unordered_map<size_t, Tail> tails_;
  // The tail last looked up: records mostly follow one of their region.
  Tail* last_tail_ = nullptr;
  size_t last_tail_region_ = 0;
};

// wipe_removed_texts overwrites every byte of each record's code and text
// with zeros and then empties |removed|. Call it before the list is released.
void wipe_removed_texts(std::vector<RemovedText>& removed);
void wipe_removed_texts(RemovedTexts& removed);

// move_removed_texts moves the records of |from| to the end of |to|, then
// wipes and empties |from|. Where |to| must grow, its records move to a
// larger buffer and the one they leave is wiped, so that no copy of a
// removed text is left behind in freed memory.
void move_removed_texts(std::vector<RemovedText>& from, std::vector<RemovedText>& to);

}  // namespace veskar
