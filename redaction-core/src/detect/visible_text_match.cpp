/*
 * Counts the label texts that match the needles from removed text and says whether the count
 * leaves doubt; the first overload wraps the needles in a lazy matcher, the second spends one
 * budget across the labels in turn.
 */
#include "veskar/detect/visible_text_match.hpp"

namespace veskar {

LabelMatchResult match_label_sources(const std::vector<LabelSource>& sources,
                                     const std::optional<RemovedTextNeedles>& needles, MatchBudget& budget) {
  LazyNeedleMatcher matcher(needles);
  return match_label_sources(sources, matcher, budget);
}

LabelMatchResult match_label_sources(const std::vector<LabelSource>& sources, LazyNeedleMatcher& lazy,
                                     MatchBudget& budget) {
  // Tested before the needles are asked for, so a document without labels does not depend on them.
  if (sources.empty()) return {false, 0};
  const RemovedTextNeedles* needles = lazy.needles();
  if (needles == nullptr) return {true, 0};
  const NeedleMatcher& matcher = lazy.get();
  LabelMatchResult result;
  bool uncertain = false;
  for (const LabelSource& source : sources) {
    if (!source.text) {
      uncertain = true;
      continue;
    }
    switch (match_removed_text(*source.text, matcher, budget)) {
      case MatchOutcome::Found:
        ++result.matched;
        break;
      case MatchOutcome::Budget:
        uncertain = true;
        break;
      case MatchOutcome::None:
        break;
    }
  }
  // Once each label has matched, a missed match could not raise the count, so the doubts below no
  // longer matter.
  if (result.matched == sources.size()) return result;
  // Needles cut short at the combination cap may have missed a match: the
  // answer is then never clean.
  result.inconclusive = needles->glyphs_without_text != 0 || needles->removals_without_text != 0 ||
                        needles->combinations_capped || uncertain;
  return result;
}

}  // namespace veskar
