#include "veskar/content/removed_text.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <variant>

#include "veskar/base/digest.hpp"

namespace veskar {

namespace {

// removed_text_wipe_string overwrites the whole buffer of |s|, capacity
// included (a string that shrank keeps old bytes past size()). A glyph's
// strings mostly live inside the string itself, 15 bytes and the end
// mark: those are cleared by two stores in place, not a call per string.
void removed_text_wipe_string(std::string& s) {
  char* p = s.data();
  if (s.capacity() == 15) {
    std::memset(p, 0, 16);
    // The stores are kept: the compiler must assume the bytes are read.
    asm volatile("" : : "r"(p) : "memory");
    return;
  }
  s.resize(s.capacity());
  secure_wipe(s);
}

}  // namespace

void wipe_removed_texts(std::vector<RemovedText>& removed) {
  for (RemovedText& r : removed) {
    removed_text_wipe_string(r.code);
    if (r.text) removed_text_wipe_string(*r.text);
  }
  removed.clear();
}

void wipe_removed_texts(RemovedTexts& removed) { removed.clear(); }

void move_removed_texts(std::vector<RemovedText>& from, std::vector<RemovedText>& to) {
  if (to.capacity() - to.size() < from.size()) {
    std::vector<RemovedText> larger;
    larger.reserve(std::max(to.size() + from.size(), 2 * to.capacity()));
    for (RemovedText& r : to) larger.push_back(std::move(r));
    wipe_removed_texts(to);
    to.swap(larger);
  }
  for (RemovedText& r : from) to.push_back(std::move(r));
  wipe_removed_texts(from);
}

namespace {

// removed_text_min_height returns the smaller height, ignoring a NaN operand.
double removed_text_min_height(const Rect& a, const Rect& b) { return std::fmin(a.y1 - a.y0, b.y1 - b.y0); }

double removed_text_vertical_overlap(const Rect& a, const Rect& b) {
  return std::min(a.y1, b.y1) - std::max(a.y0, b.y0);
}

// removed_text_boxes_share_line: a positive common height and at least
// half of it shared vertically.
bool removed_text_boxes_share_line(const Rect& a, const Rect& b) {
  const double h = removed_text_min_height(a, b);
  if (!(h > 0)) return false;
  return removed_text_vertical_overlap(a, b) >= 0.5 * h;
}

// removed_text_boxes_adjacent: |next| follows |prev| on one line, a gap
// from -0.5 em to 0.15 em (an em being the smaller height / 1.2).
bool removed_text_boxes_adjacent(const Rect& prev, const Rect& next) {
  if (!removed_text_boxes_share_line(prev, next)) return false;
  const double em = removed_text_min_height(prev, next) / 1.2;
  const double gap = next.x0 - prev.x1;
  return gap >= -0.5 * em && gap <= 0.15 * em;
}

// removed_text_same_line: equal stream, a positive common height and at
// least half of it shared vertically.
bool removed_text_same_line(const InContent& a, const InContent& b) {
  return a.stream == b.stream && removed_text_boxes_share_line(a.box, b.box);
}

// removed_text_joins: |next| continues the run whose last glyph is |prev|:
// the same operation, or adjacent on one line.
bool removed_text_joins(const InContent& prev, const InContent& next) {
  if (prev.stream != next.stream) return false;
  if (prev.op_index == next.op_index) return true;
  return removed_text_boxes_adjacent(prev.box, next.box);
}

// removed_text_run_at: a run of one record that starts at |box|.
RemovedTexts::RemovedRun removed_text_run_at(const Rect& box) {
  return {static_cast<float>((box.y0 + box.y1) / 2), static_cast<float>(box.height()), static_cast<float>(box.x0), 1};
}

// removed_text_put_number writes |n| at |out| in 7-bit groups, low first,
// the top bit of each byte saying another follows, and returns the end: the
// sizes and regions of removed glyphs are small, and mostly take one byte so.
char* removed_text_put_number(char* out, uint64_t n) {
  while (n >= 0x80) {
    *out++ = static_cast<char>((n & 0x7F) | 0x80);
    n >>= 7;
  }
  *out++ = static_cast<char>(n);
  return out;
}

}  // namespace

RemovedTexts::RemovedTexts(std::span<const RemovedText> records) {
  for (const RemovedText& r : records) {
    append(r.code, r.text ? std::optional<std::string_view>(*r.text) : std::nullopt, r.location, r.region);
  }
}

RemovedTexts::RemovedTexts(RemovedTexts&& other) noexcept
    : chunks_(std::move(other.chunks_)),
      size_(other.size_),
      regions_ascending_(other.regions_ascending_),
      last_region_(other.last_region_),
      tails_(std::move(other.tails_)) {
  other.clear();
}

RemovedTexts& RemovedTexts::operator=(RemovedTexts&& other) noexcept {
  if (this != &other) {
    clear();
    chunks_ = std::move(other.chunks_);
    size_ = other.size_;
    regions_ascending_ = other.regions_ascending_;
    last_region_ = other.last_region_;
    tails_ = std::move(other.tails_);
    other.clear();
  }
  return *this;
}

RemovedTexts::Tail& RemovedTexts::tail_of(size_t region) {
  // The map's elements stay put while it grows, so the pointer stays good.
  if (last_tail_ == nullptr || last_tail_region_ != region) {
    last_tail_ = &tails_[region];
    last_tail_region_ = region;
  }
  return *last_tail_;
}

std::span<const RemovedTexts::RemovedRun> RemovedTexts::runs_of(size_t region) const {
  const auto found = tails_.find(region);
  if (found == tails_.end()) return {};
  return found->second.runs;
}

void RemovedTexts::start_chunk() {
  // A chunk is given the room its predecessor ended with: the records of
  // one document are much alike. The one before is cut to its size, which
  // copies one chunk at most and frees (wiped) what it did not fill.
  size_t room = kFirstChunkBytes;
  if (!chunks_.empty()) {
    SensitiveText& full = chunks_.back().bytes;
    full.shrink_to_fit();
    room = std::max(room, full.size());
  }
  Chunk& chunk = chunks_.emplace_back();
  chunk.bytes.reserve(room);
  chunk.marks.reserve(kChunkRecords / kMarkEvery);
}

void RemovedTexts::append(std::string_view code, std::optional<std::string_view> text, const RemovedLocation& location,
                          size_t region) {
  uint8_t flags = 0;
  if (text) flags |= kHasText;
  Tail& tail = tail_of(region);
  const auto* at = std::get_if<InContent>(&location);
  if (!tail.started) {
    tail.started = true;
    if (at != nullptr) tail.first = *at;
  }
  if (at != nullptr) {
    flags |= kPlaced;
    if (tail.placed) {
      if (removed_text_joins(tail.at, *at)) flags |= kJoinsPrevious;
      if (removed_text_same_line(tail.at, *at)) flags |= kSameLineAsPrevious;
    }
    tail.placed = true;
    tail.at = *at;
    // Runs follow the glyphs' places alone: within one operation a producer
    // may step back along the line or move to another.
    if (!tail.runs.empty() && removed_text_boxes_adjacent(tail.run_last, at->box)) {
      ++tail.runs.back().records;
    } else {
      tail.runs.push_back(removed_text_run_at(at->box));
    }
    tail.run_last = at->box;
  } else {
    tail.placed = false;
  }
  put(code, text, flags, region);
}

void RemovedTexts::append(RemovedTexts&& other) {
  if (&other == this) return;
  // Only a region's first record in |other| was flagged without what this
  // list holds before it; every later one follows a record of |other|.
  std::unordered_set<size_t> met;
  std::optional<size_t> last;  // records mostly follow one of their region
  other.for_each([&](const RemovedTextView& r) {
    uint8_t flags = (r.text ? kHasText : 0) | (r.placed ? kPlaced : 0);
    const bool first = r.region != last && met.insert(r.region).second;
    last = r.region;
    if (first) {
      const Tail& theirs = other.tails_.at(r.region);
      const Tail& mine = tail_of(r.region);
      if (r.placed && mine.placed) {
        if (removed_text_joins(mine.at, theirs.first)) flags |= kJoinsPrevious;
        if (removed_text_same_line(mine.at, theirs.first)) flags |= kSameLineAsPrevious;
      }
    } else {
      flags |= (r.joins_previous ? kJoinsPrevious : 0) | (r.same_line_as_previous ? kSameLineAsPrevious : 0);
    }
    put(r.code, r.text, flags, r.region);
    return true;
  });
  for (auto& [region, theirs] : other.tails_) {
    Tail& mine = tail_of(region);
    if (!mine.started) {
      mine.started = true;
      mine.first = theirs.first;
    }
    mine.placed = theirs.placed;
    mine.at = theirs.at;
    // Their first run starts a run here too: a run cut in two is read in
    // the same order.
    if (!theirs.runs.empty()) {
      mine.runs.insert(mine.runs.end(), theirs.runs.begin(), theirs.runs.end());
      mine.run_last = theirs.run_last;
    }
  }
  other.clear();
}

void RemovedTexts::put(std::string_view code, std::optional<std::string_view> text, uint8_t flags, size_t region) {
  if ((size_ & (kChunkRecords - 1)) == 0) start_chunk();
  Chunk& chunk = chunks_.back();
  SensitiveText& bytes = chunk.bytes;
  if (bytes.size() > std::numeric_limits<uint32_t>::max()) throw std::length_error("removed text list too long");
  const bool marked = (size_ & (kMarkEvery - 1)) == 0;
  if (marked) chunk.marks.push_back(static_cast<uint32_t>(bytes.size()));
  const bool same_region = !marked && region == last_region_;
  if (size_ != 0 && region < last_region_) regions_ascending_ = false;
  last_region_ = region;
  // The header and the sizes take at most 1 + 10 + 1 + 10 + 10 bytes.
  char head[32];
  char* end = head;
  if (same_region) {
    *end++ = static_cast<char>(flags | kSameRegion);
  } else {
    const uint64_t region_rest = region >> kRegionBitsInFirst;
    *end++ = static_cast<char>(flags | ((region & 0x3u) << kRegionShift) | (region_rest != 0 ? 0x80 : 0));
    if (region_rest != 0) end = removed_text_put_number(end, region_rest);
  }
  const size_t text_size = text ? text->size() : 0;
  const unsigned code_nibble = code.size() < kSizeFollows ? static_cast<unsigned>(code.size()) : kSizeFollows;
  const unsigned text_nibble = text_size < kSizeFollows ? static_cast<unsigned>(text_size) : kSizeFollows;
  *end++ = static_cast<char>((code_nibble << 4) | text_nibble);
  if (code_nibble == kSizeFollows) end = removed_text_put_number(end, code.size());
  if (text_nibble == kSizeFollows) end = removed_text_put_number(end, text_size);
  const auto head_size = static_cast<size_t>(end - head);
  const size_t record_size = head_size + code.size() + text_size;
  if (record_size <= kStagingBytes) {
    // One append of a whole short record costs a third of three.
    if (staging_.size() < kStagingBytes) staging_.resize(kStagingBytes);
    char* out = staging_.data();
    std::memcpy(out, head, head_size);
    if (!code.empty()) std::memcpy(out + head_size, code.data(), code.size());
    if (text_size != 0) std::memcpy(out + head_size + code.size(), text->data(), text_size);
    bytes.append(out, record_size);
  } else {
    bytes.append(head, head_size);
    bytes.append(code);
    if (text) bytes.append(*text);
  }
  ++size_;
}

void RemovedTexts::append(std::vector<RemovedText>& records) {
  for (const RemovedText& r : records) {
    append(r.code, r.text ? std::optional<std::string_view>(*r.text) : std::nullopt, r.location, r.region);
  }
  wipe_removed_texts(records);
}

void RemovedTexts::clear() {
  // Swapped out, not cleared: clearing keeps the buffers, and what was in them.
  std::vector<Chunk>().swap(chunks_);
  size_ = 0;
  regions_ascending_ = true;
  last_region_ = 0;
  SensitiveText().swap(staging_);
  std::unordered_map<size_t, Tail>().swap(tails_);
  last_tail_ = nullptr;
  last_tail_region_ = 0;
}

}  // namespace veskar
