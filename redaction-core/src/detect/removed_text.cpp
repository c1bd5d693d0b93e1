#include "veskar/detect/removed_text.hpp"

#include <algorithm>
#include <numeric>
#include <string_view>
#include <vector>

#include "veskar/detect/text_string.hpp"

namespace veskar {
namespace {

struct RemovedRun {
  SensitiveText text;
  size_t first = 0;  // the index of its first record
};

using Segment = std::vector<RemovedRun>;

// removed_text_sort_unique sorts |texts| and drops repeats. The texts are
// ordered through their indices and then moved into place along the cycles
// of that order, each once and within the list: sorting the texts
// themselves moves each one many times, and every move of a text that is
// wiped on release costs a wipe of the one it leaves; a second list would
// hold them twice.
void removed_text_sort_unique(SensitiveTexts& texts) {
  const size_t n = texts.size();
  std::vector<size_t> order(n);  // order[k]: the index of the text that goes to k
  std::iota(order.begin(), order.end(), size_t{0});
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return texts[a].view() < texts[b].view(); });
  std::vector<bool> placed(n, false);
  for (size_t start = 0; start < n; ++start) {
    if (placed[start]) continue;
    placed[start] = true;
    if (order[start] == start) continue;
    SensitiveText held = std::move(texts[start]);
    size_t k = start;
    while (order[k] != start) {
      texts[k] = std::move(texts[order[k]]);
      k = order[k];
      placed[k] = true;
    }
    texts[k] = std::move(held);
  }
  texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
}

// NeedleBuilder reads the records of one list; the list answers, for each
// record and the one of its region before it, whether they join into one run
// and whether they lie on one line.
class NeedleBuilder {
 public:
  explicit NeedleBuilder(const RemovedTexts& records) : records_(records) {}

  RemovedTextNeedles build() {
    std::vector<size_t> order(records_.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return records_.region(a) < records_.region(b); });
    for (size_t i = 0; i < order.size() && !out_.combinations_capped;) {
      size_t end = i;
      while (end < order.size() && records_.region(order[end]) == records_.region(order[i])) ++end;
      walk_group(std::span<const size_t>(order).subspan(i, end - i));
      i = end;
    }
    drop_blank(out_.run_texts);
    drop_blank(out_.combination_texts);
    removed_text_sort_unique(out_.combination_texts);
    return std::move(out_);
  }

 private:
  // A group holds one region's records in list order, so an open run's last
  // record is the one before the record that may continue it, and within a
  // segment one run's last record is the one before the next run's first.
  void walk_group(std::span<const size_t> group) {
    Segment segment;
    std::optional<RemovedRun> run;
    auto close_run = [&] {
      if (run) segment.push_back(std::move(*run));
      run.reset();
    };
    for (size_t index : group) {
      const RemovedTextView r = records_[index];
      if (!r.placed || !r.text) {
        if (!r.placed) {
          ++out_.removals_without_text;
        } else {
          ++out_.glyphs_without_text;
        }
        close_run();
        if (!segment.empty() && !add_segment(segment)) return;
        segment.clear();
        continue;
      }
      if (run && r.joins_previous) {
        run->text.append(*r.text);
        continue;
      }
      close_run();
      run = RemovedRun{SensitiveText(*r.text), index};
    }
    close_run();
    if (!segment.empty()) add_segment(segment);
  }

  // add_segment adds the runs of one segment and their combinations; false
  // when the combination cap stopped the building.
  bool add_segment(const Segment& segment) {
    for (const RemovedRun& run : segment) {
      SensitiveText n;
      normalise_for_matching_into(n, run.text);
      out_.run_texts.push_back(std::move(n));
    }
    for (size_t s = 0; s < segment.size(); ++s) {
      SensitiveText joined(segment[s].text);
      for (size_t k = s + 1; k < segment.size() && k <= s + 3; ++k) {
        joined.append(segment[k].text);
        if (!add_combination(joined)) return false;
      }
    }
    size_t line_start = 0;
    for (size_t k = 1; k <= segment.size(); ++k) {
      const bool continues = k < segment.size() && records_[segment[k].first].same_line_as_previous;
      if (continues) continue;
      if (k - line_start >= 5) {
        SensitiveText line;
        for (size_t j = line_start; j < k; ++j) line.append(segment[j].text);
        if (!add_combination(line)) return false;
      }
      line_start = k;
    }
    return true;
  }

  bool add_combination(const SensitiveText& raw) {
    if (out_.combination_texts.size() >= kMaxNeedleCombinations) {
      out_.combinations_capped = true;
      return false;
    }
    SensitiveText n;
    normalise_for_matching_into(n, raw);
    out_.combination_texts.push_back(std::move(n));
    return true;
  }

  static void drop_blank(SensitiveTexts& texts) {
    texts.erase(std::remove_if(texts.begin(), texts.end(), [](const SensitiveText& t) { return is_blank_text(t); }),
                texts.end());
  }

  const RemovedTexts& records_;
  RemovedTextNeedles out_;
};

// for_each_word calls |f| with every maximal run of alphanumeric characters
// of |text| and its length in characters; stops when |f| returns true.
template <class F>
bool for_each_word(std::string_view text, F&& f) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t start = pos;
    size_t chars = 0;
    size_t end = pos;
    for (;;) {
      size_t at = end;
      if (at >= text.size()) break;
      char32_t c = next_code_point(text, at);
      if (!is_alphanumeric(c)) break;
      end = at;
      ++chars;
    }
    if (chars > 0) {
      if (f(text.substr(start, end - start), chars)) return true;
      pos = end;
    } else {
      next_code_point(text, pos);
    }
  }
  return false;
}

size_t char_count(std::string_view text) {
  size_t n = 0;
  for (size_t pos = 0; pos < text.size(); ++n) next_code_point(text, pos);
  return n;
}

// contains searches |hay| for |needle| in time linear in both (prefix
// function), so that the work charged to the budget is the work done.
bool contains(std::string_view hay, std::string_view needle) {
  if (needle.empty()) return true;
  if (needle.size() > hay.size()) return false;
  std::vector<uint32_t, WipingAllocator<uint32_t>> prefix(needle.size(), 0);
  for (size_t i = 1, k = 0; i < needle.size(); ++i) {
    while (k > 0 && needle[i] != needle[k]) k = prefix[k - 1];
    if (needle[i] == needle[k]) ++k;
    prefix[i] = static_cast<uint32_t>(k);
  }
  for (size_t i = 0, k = 0; i < hay.size(); ++i) {
    while (k > 0 && hay[i] != needle[k]) k = prefix[k - 1];
    if (hay[i] == needle[k]) ++k;
    if (k == needle.size()) return true;
  }
  return false;
}

}  // namespace

std::optional<RemovedTextNeedles> build_removed_text_needles(std::span<const RemovedTextRef> records) {
  if (records.empty()) return std::nullopt;
  RemovedTexts list;
  for (const RemovedTextRef& r : records) {
    RemovedLocation location = Unplaced{};
    if (r.glyph) location = InContent{r.glyph->source, r.glyph->operation_index, r.glyph->box};
    list.append(std::string_view(), r.text, location, r.region);
  }
  return NeedleBuilder(list).build();
}

std::optional<RemovedTextNeedles> build_removed_text_needles(const RemovedTexts& removed) {
  if (removed.empty()) return std::nullopt;
  return NeedleBuilder(removed).build();
}

NeedleMatcher build_needle_matcher(const RemovedTextNeedles& needles) {
  NeedleMatcher m;
  SensitiveTexts words;
  SensitiveTexts shorts;
  // Most needles give one compact needle and at least one word: reserving
  // that much spares the growing lists most of their moves and wipes.
  const size_t count = needles.run_texts.size() + needles.combination_texts.size();
  words.reserve(count);
  m.compact_needles_.reserve(count);
  auto take = [&](const SensitiveText& needle) {
    for_each_word(needle.view(), [&](std::string_view word, size_t chars) {
      if (chars >= 3) words.emplace_back(word);
      return false;
    });
    SensitiveText c;
    compact_alphanumeric_into(c, needle.view());
    const size_t chars = char_count(c.view());
    if (chars >= 3) {
      m.compact_needles_.push_back(std::move(c));
    } else if (chars >= 1) {
      shorts.push_back(std::move(c));
    }
  };
  for (const auto& n : needles.run_texts) take(n);
  for (const auto& n : needles.combination_texts) take(n);
  removed_text_sort_unique(m.compact_needles_);
  removed_text_sort_unique(words);
  removed_text_sort_unique(shorts);
  // The sets point into storage that is complete before any view is taken.
  m.storage_.reserve(words.size() + shorts.size());
  for (auto& w : words) m.storage_.push_back(std::move(w));
  for (auto& s : shorts) m.storage_.push_back(std::move(s));
  for (size_t i = 0; i < m.storage_.size(); ++i) {
    (i < words.size() ? m.word_set_ : m.short_set_).insert(m.storage_[i].view());
  }
  return m;
}

MatchOutcome match_removed_text(std::string_view text, const NeedleMatcher& matcher, MatchBudget& budget) {
  auto exhaust = [&] {
    budget.exhausted = true;
    budget.remaining = 0;
    return MatchOutcome::Budget;
  };
  SensitiveText t;
  normalise_for_matching_into(t, text);
  if (budget.exhausted || budget.remaining < t.size()) return exhaust();
  budget.remaining -= t.size();
  const bool word_found = for_each_word(t.view(), [&](std::string_view word, size_t chars) {
    return chars >= 3 && matcher.in_word_set(word);
  });
  if (word_found) return MatchOutcome::Found;
  if (!matcher.short_set_empty()) {
    const bool short_found =
        for_each_word(t.view(), [&](std::string_view word, size_t) { return matcher.in_short_set(word); });
    if (short_found) return MatchOutcome::Found;
  }
  SensitiveText c;
  compact_alphanumeric_into(c, t.view());
  for (const SensitiveText& n : matcher.compact_needles()) {
    const uint64_t cost = uint64_t{c.size()} + n.size();
    if (budget.remaining < cost) return exhaust();
    budget.remaining -= cost;
    if (contains(c.view(), n.view())) return MatchOutcome::Found;
  }
  return MatchOutcome::None;
}

}  // namespace veskar
