#include "veskar/content/removed_text.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string_view>
#include <variant>

#include "veskar/base/digest.hpp"

namespace veskar {

void wipe_removed_texts(std::vector<RemovedText>& removed) {
  for (RemovedText& r : removed) {
    // Wipe the whole capacity: a string that shrank keeps old bytes past size().
    r.code.resize(r.code.capacity());
    secure_wipe(r.code);
    if (r.text) {
      r.text->resize(r.text->capacity());
      secure_wipe(*r.text);
    }
  }
  removed.clear();
}

void wipe_removed_texts(RemovedTexts& removed) { removed.clear(); }

namespace {

// removed_text_min_height returns the smaller height, ignoring a NaN operand.
double removed_text_min_height(const Rect& a, const Rect& b) { return std::fmin(a.y1 - a.y0, b.y1 - b.y0); }

double removed_text_vertical_overlap(const Rect& a, const Rect& b) {
  return std::min(a.y1, b.y1) - std::max(a.y0, b.y0);
}

// removed_text_same_line: equal stream, a positive common height and at
// least half of it shared vertically.
bool removed_text_same_line(const InContent& a, const InContent& b) {
  if (a.stream != b.stream) return false;
  const double h = removed_text_min_height(a.box, b.box);
  if (!(h > 0)) return false;
  return removed_text_vertical_overlap(a.box, b.box) >= 0.5 * h;
}

// removed_text_joins: |next| continues the run whose last glyph is |prev|:
// the same operation, or adjacent on one line (a gap from -0.5 em to
// 0.15 em).
bool removed_text_joins(const InContent& prev, const InContent& next) {
  if (prev.stream != next.stream) return false;
  if (prev.op_index == next.op_index) return true;
  if (!removed_text_same_line(prev, next)) return false;
  const double em = removed_text_min_height(prev.box, next.box) / 1.2;
  const double gap = next.box.x0 - prev.box.x1;
  return gap >= -0.5 * em && gap <= 0.15 * em;
}

// removed_text_put_number appends |n| in 7-bit groups, low first, the top
// bit of each byte saying another follows: the sizes and regions of removed
// glyphs are small, and mostly take one byte so.
void removed_text_put_number(SensitiveText& out, uint64_t n) {
  while (n >= 0x80) {
    out.push_back(static_cast<char>((n & 0x7F) | 0x80));
    n >>= 7;
  }
  out.push_back(static_cast<char>(n));
}

uint64_t removed_text_get_number(std::string_view in, size_t& at) {
  uint64_t n = 0;
  for (unsigned shift = 0;; shift += 7) {
    const auto byte = static_cast<uint8_t>(in[at++]);
    n |= uint64_t{byte & 0x7Fu} << shift;
    if ((byte & 0x80) == 0) return n;
  }
}

}  // namespace

RemovedTexts::RemovedTexts(std::span<const RemovedText> records) {
  for (const RemovedText& r : records) {
    append(r.code, r.text ? std::optional<std::string_view>(*r.text) : std::nullopt, r.location, r.region);
  }
}

RemovedTexts::RemovedTexts(RemovedTexts&& other) noexcept
    : bytes_(std::move(other.bytes_)), entries_(std::move(other.entries_)), tails_(std::move(other.tails_)) {
  other.clear();
}

RemovedTexts& RemovedTexts::operator=(RemovedTexts&& other) noexcept {
  if (this != &other) {
    clear();
    bytes_ = std::move(other.bytes_);
    entries_ = std::move(other.entries_);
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

void RemovedTexts::append(std::string_view code, std::optional<std::string_view> text,
                          const RemovedLocation& location, size_t region) {
  if (bytes_.size() >= (uint64_t{1} << 56)) throw std::length_error("removed text list too long");
  Entry e;
  e.offset = bytes_.size();
  uint64_t flags = 0;
  removed_text_put_number(bytes_, region);
  removed_text_put_number(bytes_, code.size());
  if (text) {
    flags |= kHasText;
    removed_text_put_number(bytes_, text->size());
  }
  bytes_.append(code);
  if (text) bytes_.append(*text);
  Tail& tail = tail_of(region);
  if (const auto* at = std::get_if<InContent>(&location)) {
    flags |= kPlaced;
    if (tail.placed) {
      if (removed_text_joins(tail.at, *at)) flags |= kJoinsPrevious;
      if (removed_text_same_line(tail.at, *at)) flags |= kSameLineAsPrevious;
    }
    tail.placed = true;
    tail.at = *at;
  } else {
    tail.placed = false;
  }
  e.flags = flags;
  entries_.push_back(e);
}

void RemovedTexts::append(std::vector<RemovedText>& records) {
  for (const RemovedText& r : records) {
    append(r.code, r.text ? std::optional<std::string_view>(*r.text) : std::nullopt, r.location, r.region);
  }
  wipe_removed_texts(records);
}

size_t RemovedTexts::region(size_t index) const {
  size_t at = entries_[index].offset;
  return removed_text_get_number(bytes_.view(), at);
}

RemovedTextView RemovedTexts::operator[](size_t index) const {
  const Entry& e = entries_[index];
  const std::string_view bytes = bytes_.view();
  size_t at = e.offset;
  RemovedTextView v;
  v.region = removed_text_get_number(bytes, at);
  const size_t code_size = removed_text_get_number(bytes, at);
  const size_t text_size = (e.flags & kHasText) ? removed_text_get_number(bytes, at) : 0;
  v.code = bytes.substr(at, code_size);
  if (e.flags & kHasText) v.text = bytes.substr(at + code_size, text_size);
  v.placed = (e.flags & kPlaced) != 0;
  v.joins_previous = (e.flags & kJoinsPrevious) != 0;
  v.same_line_as_previous = (e.flags & kSameLineAsPrevious) != 0;
  return v;
}

void RemovedTexts::clear() {
  // Swapped out, not cleared: clearing keeps the buffer, and what was in it.
  SensitiveText().swap(bytes_);
  std::vector<Entry>().swap(entries_);
  std::unordered_map<size_t, Tail>().swap(tails_);
  last_tail_ = nullptr;
  last_tail_region_ = 0;
}

}  // namespace veskar
