// Region verification: proves, region by region, that nothing renders inside
// a redaction region of an output except its own declared replacement label
// and the recorded sanitisation fill, and that every declared label is drawn
// exactly as declared. It only reads the document.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "veskar/content/redaction_inputs.hpp"
#include "veskar/pdf/document.hpp"

namespace veskar {

// LabelFailure: a declared label not found as declared (ambiguous false) or
// whose drawing is not unique on its page (ambiguous true).
struct LabelFailure {
  uint64_t region = 0;
  bool ambiguous = false;
  auto operator<=>(const LabelFailure&) const = default;
  bool operator==(const LabelFailure&) const = default;
};

// RegionCheck: |region_failures| holds exactly one entry per region, in
// region order (none: nothing renders in the region); |label_failures| is
// sorted without duplicates; |excluded_label_regions| ascending lists the
// regions whose own label was seen painting inside them.
struct RegionCheck {
  std::vector<std::optional<std::string>> region_failures;
  std::vector<LabelFailure> label_failures;
  std::vector<uint64_t> excluded_label_regions;
  // The pages whose every content stream was read in full here, each with
  // whether a BDC or DP operation there carries /ActualText, /Alt or /E.
  std::map<ObjectId, bool> marked_semantic_text;
};

// kRegionMessageCap: findings spelled out per region; the rest are counted.
inline constexpr size_t kRegionMessageCap = 8;

// verify_regions re-examines every page that holds a region. Never fails:
// every problem is a region failure or a label failure.
RegionCheck verify_regions(const Document& doc, const std::vector<RegionSpec>& regions,
                           const std::vector<PlacedLabel>& labels);

}  // namespace veskar
