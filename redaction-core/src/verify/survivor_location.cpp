// The survivor search compares bytes exactly, as they stand in the normalised
// output. Its copies of the removed bytes, and the search tables built from
// them, live in wiping buffers: they are the very text the user wanted gone.
#include "veskar/verify/survivor_location.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "veskar/base/parallel.hpp"
#include "veskar/pdf/document.hpp"
#include "veskar/pdf/object_helpers.hpp"
#include "veskar/pdf/page_list.hpp"

namespace veskar {

namespace {

constexpr const char* kSurvivorSentence = "removed text recoverable in output";
constexpr size_t kMaxParentSteps = 64;
// Needles longer than this are searched with memmem, whose Two-Way search is
// linear only above this length (shorter ones take a faster search without
// that bound).
constexpr size_t kSurvivorTwoWayMinBytes = 256;

// ByteSearch finds a needle in linear time (Knuth-Morris-Pratt), jumping with
// memchr to the next candidate first byte while nothing is matched, so that
// hostile haystacks cannot make the search quadratic.
class ByteSearch {
 public:
  explicit ByteSearch(std::string_view needle) : needle_(needle), border_(needle.size(), 0) {
    size_t k = 0;
    for (size_t i = 1; i < needle_.size(); ++i) {
      while (k > 0 && needle_[i] != needle_[k]) k = border_[k - 1];
      if (needle_[i] == needle_[k]) ++k;
      border_[i] = k;
    }
  }

  // next returns the start of the next occurrence at or after the position
  // the previous call left off (overlapping occurrences included), or npos.
  size_t next(std::string_view hay) {
    const size_t m = needle_.size();
    while (at_ < hay.size()) {
      if (matched_ == 0) {
        const void* hit = std::memchr(hay.data() + at_, static_cast<unsigned char>(needle_[0]), hay.size() - at_);
        if (hit == nullptr) {
          at_ = hay.size();
          break;
        }
        at_ = static_cast<size_t>(static_cast<const char*>(hit) - hay.data());
      }
      const char c = hay[at_];
      while (matched_ > 0 && c != needle_[matched_]) matched_ = border_[matched_ - 1];
      if (c == needle_[matched_]) ++matched_;
      ++at_;
      if (matched_ == m) {
        matched_ = border_[m - 1];
        return at_ - m;
      }
    }
    return std::string_view::npos;
  }

 private:
  std::string_view needle_;
  std::vector<size_t, WipingAllocator<size_t>> border_;
  size_t at_ = 0;
  size_t matched_ = 0;
};

// GramFilter: which runs of kGramBytes bytes the searched text holds,
// hashed into one bit each. A needle occurs only where each of its runs
// occurs, so a needle with a run whose bit is clear cannot occur and needs
// no search; any other needle is searched as before. The removed bytes of a
// region span many shows, joined; nearly every such needle has a run the
// text lacks, and the output is then read once rather than once per region.
class GramFilter {
 public:
  static constexpr size_t kGramBytes = 8;

  // One bit for every byte of the text at least, a power of two: at most
  // two in three bits set, so a missing run is seen within a few runs.
  explicit GramFilter(std::string_view text) {
    if (text.size() < kGramBytes) return;
    shift_ = 64 - std::bit_width(std::bit_ceil(std::max<size_t>(text.size(), 64)) - 1);
    bits_.assign((size_t{1} << (64 - shift_)) / 64, 0);
    for (size_t i = 0; i + kGramBytes <= text.size(); ++i) {
      const uint64_t h = slot(text.data() + i);
      bits_[h / 64] |= uint64_t{1} << (h % 64);
    }
  }

  // may_hold is false only when |needle| (at least kGramBytes long) cannot
  // occur in the text.
  bool may_hold(std::string_view needle) const {
    if (bits_.empty()) return false;
    for (size_t i = 0; i + kGramBytes <= needle.size(); ++i) {
      const uint64_t h = slot(needle.data() + i);
      if ((bits_[h / 64] & (uint64_t{1} << (h % 64))) == 0) return false;
    }
    return true;
  }

 private:
  uint64_t slot(const char* p) const {
    uint64_t gram = 0;
    std::memcpy(&gram, p, kGramBytes);
    return (gram * 0x9E3779B97F4A7C15ull) >> shift_;
  }

  std::vector<uint64_t> bits_;
  int shift_ = 63;
};

struct ObjectSpan {
  size_t start = 0;
  size_t end = 0;
  ObjectId id;
};

// object_spans returns the byte span of every in-use object of the
// cross-reference table, ascending by start, or nothing when any entry does
// not point at its own header or an object has no "endobj" before the next.
std::vector<ObjectSpan> object_spans(std::string_view bytes, const Document& doc) {
  const size_t header = bytes.find("%PDF-");
  const size_t base = header == std::string_view::npos ? 0 : header;
  std::vector<ObjectSpan> spans;
  for (const auto& [number, entry] : doc.xref()) {
    if (entry.kind != XrefEntry::Kind::InUse) continue;
    const std::string expected = std::to_string(number) + " " + std::to_string(entry.generation) + " obj";
    if (entry.offset > bytes.size() - base) return {};
    const size_t start = base + static_cast<size_t>(entry.offset);
    if (bytes.substr(start, expected.size()) != expected) return {};
    spans.push_back(ObjectSpan{start, 0, ObjectId{number, entry.generation}});
  }
  std::sort(spans.begin(), spans.end(), [](const ObjectSpan& a, const ObjectSpan& b) { return a.start < b.start; });
  for (size_t i = 0; i < spans.size(); ++i) {
    const size_t bound = i + 1 < spans.size() ? spans[i + 1].start : bytes.size();
    if (bound < spans[i].start + 6) return {};
    const size_t last = bytes.substr(0, bound).rfind("endobj", bound - 6);
    if (last == std::string_view::npos || last < spans[i].start) return {};
    spans[i].end = last + 6;
  }
  return spans;
}

using PageReach = std::unordered_map<ObjectId, std::set<uint64_t>, ObjectIdHash>;

struct ReachMap {
  PageReach reach;
  bool complete = true;
};

const Dictionary* parent_node(const Document& doc, const Dictionary& node, ObjectId* id) {
  const Object* parent = node.get("Parent");
  auto ref = parent != nullptr ? parent->as_reference() : std::nullopt;
  if (!ref) return nullptr;
  auto dict = doc.get_dict(*ref);
  if (!dict.ok()) return nullptr;
  *id = *ref;
  return *dict;
}

// page_reach records, for every object a page's content can reach without
// passing through the page tree, the pages that reach it.
ReachMap page_reach(const Document& doc) {
  ReachMap out;
  const PageList pages = page_list(doc);
  out.complete = !pages.incomplete;
  std::unordered_set<ObjectId, ObjectIdHash> tree;
  for (ObjectId page : pages.pages) {
    if (!tree.insert(page).second) continue;
    auto dict = doc.get_dict(page);
    if (!dict.ok()) continue;
    const Dictionary* node = *dict;
    for (size_t step = 0; step < kMaxParentSteps; ++step) {
      ObjectId parent;
      node = parent_node(doc, *node, &parent);
      if (node == nullptr || !tree.insert(parent).second) break;
    }
  }
  size_t budget = kSurvivorWalkBudget;
  for (size_t k = 0; k < pages.pages.size(); ++k) {
    const ObjectId page = pages.pages[k];
    out.reach[page].insert(k);
    auto dict = doc.get_dict(page);
    if (!dict.ok()) continue;
    std::vector<const Object*> stack;
    for (const DictEntry& entry : (*dict)->entries()) stack.push_back(&entry.value);
    const Dictionary* node = *dict;
    for (size_t step = 0; step < kMaxParentSteps; ++step) {
      ObjectId parent;
      node = parent_node(doc, *node, &parent);
      if (node == nullptr) break;
      if (const Object* resources = node->get("Resources")) stack.push_back(resources);
    }
    std::unordered_set<ObjectId, ObjectIdHash> visited;
    while (!stack.empty()) {
      if (budget == 0) {
        out.complete = false;
        break;
      }
      --budget;
      const Object* item = stack.back();
      stack.pop_back();
      if (const Array* array = item->as_array()) {
        for (const Object& element : *array) stack.push_back(&element);
      } else if (const Dictionary* d = item->dict_of()) {
        for (const DictEntry& entry : d->entries()) stack.push_back(&entry.value);
      } else if (auto ref = item->as_reference()) {
        if (tree.count(*ref) != 0 || !visited.insert(*ref).second) continue;
        if (const Object* target = doc.find(*ref)) {
          out.reach[*ref].insert(k);
          stack.push_back(target);
        }
      }
    }
  }
  return out;
}

}  // namespace

RemovedBytes removed_bytes_by_region(const RemovedTexts& removed, size_t region_count) {
  // Records mostly follow one of their region, so the last region's entry
  // is kept at hand rather than looked up for every glyph.
  RemovedBytes out;
  auto entry = out.end();
  removed.for_each([&](const RemovedTextView& r) {
    if (r.region >= region_count || r.code.empty()) return true;
    if (entry == out.end() || entry->first != r.region) entry = out.try_emplace(r.region).first;
    entry->second.append(r.code);
    return true;
  });
  return out;
}

std::vector<std::optional<std::string>> find_region_survivors(std::string_view normalised, size_t region_count,
                                                              const RemovedTexts& removed) {
  std::vector<std::optional<std::string>> slots(region_count);
  // search_regions searches the joined bytes of some regions; each search
  // reads only its own bytes and writes only its own answer, so the regions
  // may be searched side by side. The filter's answer takes a few lookups:
  // only what it leaves is worth threads of its own.
  const GramFilter grams(normalised);
  std::vector<std::pair<uint64_t, std::string_view>> searched;
  std::vector<uint8_t> found;
  auto search_regions = [&](const auto& joined) {
    searched.clear();
    for (const auto& entry : joined) {
      const std::string_view bytes = entry.second.view();
      if (bytes.size() < kSurvivorMinBytes || bytes.size() > normalised.size()) continue;
      if (bytes.size() >= GramFilter::kGramBytes && !grams.may_hold(bytes)) continue;
      searched.emplace_back(entry.first, bytes);
    }
    found.assign(searched.size(), 0);
    run_parallel(searched.size(), worker_threads(), [&](size_t i) {
      const std::string_view bytes = searched[i].second;
      if (bytes.size() > kSurvivorTwoWayMinBytes) {
        // glibc's memmem runs the Two-Way search for needles this long:
        // linear in the worst case and skipping ahead on a mismatch.
        found[i] = memmem(normalised.data(), normalised.size(), bytes.data(), bytes.size()) != nullptr;
      } else {
        ByteSearch search(bytes);
        found[i] = search.next(normalised) != std::string_view::npos;
      }
    });
    for (size_t i = 0; i < searched.size(); ++i) {
      if (found[i]) slots[searched[i].first] = kSurvivorSentence;
    }
  };
  if (!removed.regions_ascending()) {
    search_regions(removed_bytes_by_region(removed, region_count));
    return slots;
  }
  // With the regions ascending, each region's records are one stretch of
  // the list: its bytes are joined as the stretch is read and searched a
  // few regions at a time, as many as there are threads, so that the
  // bytes of every region are never held at once.
  std::vector<std::pair<uint64_t, SensitiveText>> batch;
  const size_t batch_size = std::max<size_t>(1, worker_threads());
  removed.for_each([&](const RemovedTextView& r) {
    if (r.region >= region_count || r.code.empty()) return true;
    if (batch.empty() || batch.back().first != r.region) {
      if (batch.size() == batch_size) {
        search_regions(batch);
        batch.clear();
      }
      batch.emplace_back(r.region, SensitiveText());
    }
    batch.back().second.append(r.code);
    return true;
  });
  search_regions(batch);
  return slots;
}

std::vector<uint64_t> collect_sorted_ids(const std::set<uint64_t>& ids) { return {ids.begin(), ids.end()}; }

std::vector<SurvivorLocation> locate_survivors(std::string_view normalised, const RemovedBytes& removed,
                                               const std::vector<bool>& survivors) {
  std::vector<SurvivorLocation> out(survivors.size());
  if (std::find(survivors.begin(), survivors.end(), true) == survivors.end()) return out;

  std::vector<ObjectSpan> spans;
  ReachMap reach;
  auto loaded = Document::load(normalised);
  if (loaded.ok()) {
    spans = object_spans(normalised, *loaded);
    if (!spans.empty()) reach = page_reach(*loaded);
  }

  for (size_t region = 0; region < survivors.size(); ++region) {
    if (!survivors[region]) continue;
    SurvivorLocation& location = out[region];
    std::set<uint64_t> pages;
    auto found = removed.find(region);
    if (found != removed.end() && found->second.size() >= kSurvivorMinBytes) {
      const std::string_view needle = found->second.view();
      ByteSearch search(needle);
      size_t kept = 0;
      for (size_t h = search.next(normalised); h != std::string_view::npos; h = search.next(normalised)) {
        if (kept == kSurvivorMaxOccurrences) {
          location.location_unknown = true;
          break;
        }
        ++kept;
        auto after = std::upper_bound(spans.begin(), spans.end(), h,
                                      [](size_t offset, const ObjectSpan& s) { return offset < s.start; });
        if (after == spans.begin() || std::prev(after)->end < h + needle.size()) {
          location.location_unknown = true;
          continue;
        }
        auto recorded = reach.reach.find(std::prev(after)->id);
        if (recorded != reach.reach.end()) {
          pages.insert(recorded->second.begin(), recorded->second.end());
        } else if (reach.complete) {
          location.off_page = true;
        } else {
          location.location_unknown = true;
        }
      }
    }
    location.pages = collect_sorted_ids(pages);
    if (location.pages.empty() && !location.off_page && !location.location_unknown) location.location_unknown = true;
  }
  return out;
}

}  // namespace veskar
