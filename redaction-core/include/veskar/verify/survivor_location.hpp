// Removed-text survivor search: whether the code bytes a region removed still
// occur anywhere in the normalised output, and on which pages a surviving
// copy would show.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "veskar/base/wiping_allocator.hpp"
#include "veskar/content/removed_text.hpp"

namespace veskar {

// kSurvivorMinBytes: removed bytes shorter than this are never searched (a
// one- or two-byte code occurs everywhere by chance).
inline constexpr size_t kSurvivorMinBytes = 3;
inline constexpr size_t kSurvivorMaxOccurrences = 256;
inline constexpr size_t kSurvivorWalkBudget = 2'000'000;

// RemovedBytes: the joined code bytes of each region that removed something,
// by ascending region index. It holds copies of removed text, so its buffers
// are wiped when released.
using RemovedBytes = std::map<uint64_t, SensitiveText>;

// removed_bytes_by_region joins the code bytes of |removed| per region, in
// list order, without separators; records whose region is not below
// |region_count| belong to no region and are left out.
RemovedBytes removed_bytes_by_region(const RemovedTexts& removed, size_t region_count);

// find_region_survivors returns one entry per region: "removed text
// recoverable in output" when the region's removed bytes (at least 3 bytes)
// occur in |normalised|, else none.
std::vector<std::optional<std::string>> find_region_survivors(std::string_view normalised, size_t region_count,
                                                              const RemovedTexts& removed);

// SurvivorLocation: where a region's surviving copy would show.
struct SurvivorLocation {
  std::vector<uint64_t> pages;  // 0-based, ascending
  bool off_page = false;
  bool location_unknown = false;
  bool operator==(const SurvivorLocation&) const = default;
};

// locate_survivors returns one SurvivorLocation per entry of |survivors|
// (true: the region has a survivor), attributing every occurrence of the
// region's removed bytes in |normalised| to the pages whose content reaches
// the object holding it.
std::vector<SurvivorLocation> locate_survivors(std::string_view normalised, const RemovedBytes& removed,
                                               const std::vector<bool>& survivors);

// collect_sorted_ids returns the ids in ascending order.
std::vector<uint64_t> collect_sorted_ids(const std::set<uint64_t>& ids);

}  // namespace veskar
