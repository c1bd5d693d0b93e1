// Matching label sources against removed text: how many of a document's
// human-visible labels contain text that a redaction removed, and whether
// that count is conclusive.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "veskar/detect/removed_text_match.hpp"
#include "veskar/detect/visible_texts.hpp"

namespace veskar {

// LabelMatchResult: |matched| sources contain removed text; |inconclusive|
// when the others could not all be shown clean.
struct LabelMatchResult {
  bool inconclusive = false;
  uint64_t matched = 0;
  bool operator==(const LabelMatchResult&) const = default;
};

// match_label_sources searches every source for removed text under
// |budget|. Missing needles, an unreadable source, an exhausted budget,
// removals whose text is unknown and needles cut short at the combination
// cap all leave the answer inconclusive, unless every source matched.
LabelMatchResult match_label_sources(const std::vector<LabelSource>& sources,
                                     const std::optional<RemovedTextNeedles>& needles, MatchBudget& budget);

// match_label_sources as above, with the needles and their matcher taken
// from |matcher|, which other searches of the same needles may share.
LabelMatchResult match_label_sources(const std::vector<LabelSource>& sources, LazyNeedleMatcher& matcher,
                                     MatchBudget& budget);

}  // namespace veskar
