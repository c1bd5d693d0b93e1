#include "veskar/detect/removed_text.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <ranges>
#include <string_view>
#include <vector>

#include "veskar/base/utf8.hpp"
#include "veskar/detect/text_string.hpp"

namespace veskar {
namespace {

struct RemovedRun {
  SensitiveText text;
  size_t first = 0;  // the index of its first record
};

using Segment = std::vector<RemovedRun>;

// removed_text_sort_unique sorts |texts| and drops repeats. Only the views
// move; the texts stay where the arena holds them.
void removed_text_sort_unique(NeedleTexts& texts) {
  NeedleTexts::Views& views = texts.views();
  std::sort(views.begin(), views.end());
  views.erase(std::unique(views.begin(), views.end()), views.end());
}

// NeedleBuilder reads the records of one list; the list answers, for each
// record and the one of its region before it, whether they join into one run
// and whether they lie on one line.
class NeedleBuilder {
 public:
  explicit NeedleBuilder(const RemovedTexts& records) : records_(records) {}

  RemovedTextNeedles build() {
    // The records are counted into their groups, regions ascending and each
    // group in list order: a comparison sort would read a record's region
    // at every comparison, and the regions are few.
    std::map<size_t, size_t> group_end;  // region: its record count, then where its group ends
    auto group_of = [&, last = group_end.end()](size_t index) mutable {
      const size_t region = records_.region(index);
      if (last == group_end.end() || last->first != region) last = group_end.try_emplace(region, 0).first;
      return last;
    };
    // Pages are rewritten in order and their regions numbered in page
    // order, so the list mostly comes with its regions ascending already:
    // its groups are then stretches of it, and no order of the records is
    // kept (8 bytes a record).
    bool ascending = true;
    for (size_t i = 0, previous = 0; i < records_.size(); ++i) {
      const auto group = group_of(i);
      ++group->second;
      ascending = ascending && (i == 0 || group->first >= previous);
      previous = group->first;
    }
    size_t end = 0;
    for (auto& [region, count] : group_end) {
      end += count;
      // Where the group ends, or, when its records are yet to be placed,
      // where it starts.
      count = ascending ? end : end - count;
    }
    std::vector<size_t> order;
    if (!ascending) {
      order.resize(records_.size());
      for (size_t i = 0; i < records_.size(); ++i) order[group_of(i)->second++] = i;
    }
    size_t start = 0;
    for (const auto& [region, group_stop] : group_end) {
      if (out_.combinations_capped) break;
      if (ascending) {
        walk_group(std::views::iota(start, group_stop));
      } else {
        walk_group(std::span<const size_t>(order).subspan(start, group_stop - start));
      }
      start = group_stop;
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
  template <class Indices>
  void walk_group(const Indices& group) {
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
    const size_t first = out_.run_texts.size();
    bool whole = true;
    for (const RemovedRun& run : segment) {
      scratch_.clear();
      normalise_for_matching_into(scratch_, run.text);
      out_.run_texts.push_back(scratch_.view());
      whole = whole && valid_utf8(run.text);
    }
    // The normal form goes character by character, so when every run ends
    // on a character boundary the normal form of runs end to end is their
    // normal forms end to end, and no combination is normalised again.
    const Pieces pieces{segment, std::span<const std::string_view>(out_.run_texts.views()).subspan(first), whole};
    for (size_t s = 0; s < segment.size(); ++s) {
      for (size_t k = s + 1; k < segment.size() && k <= s + 3; ++k) {
        if (!add_combination(pieces, s, k + 1)) return false;
      }
    }
    size_t line_start = 0;
    for (size_t k = 1; k <= segment.size(); ++k) {
      const bool continues = k < segment.size() && records_[segment[k].first].same_line_as_previous;
      if (continues) continue;
      if (k - line_start >= 5) {
        if (!add_combination(pieces, line_start, k)) return false;
      }
      line_start = k;
    }
    return true;
  }

  // Pieces: the runs of one segment, raw and normalised; |normalised_joins|
  // when normalised runs may be joined as they are.
  struct Pieces {
    const Segment& raw;
    std::span<const std::string_view> normalised;
    bool normalised_joins;
  };

  // add_combination adds runs [from, to) of a segment end to end, normalised.
  bool add_combination(const Pieces& pieces, size_t from, size_t to) {
    if (out_.combination_texts.size() >= kMaxNeedleCombinations) {
      out_.combinations_capped = true;
      return false;
    }
    scratch_.clear();
    if (pieces.normalised_joins) {
      for (size_t j = from; j < to; ++j) scratch_.append(pieces.normalised[j]);
    } else {
      raw_scratch_.clear();
      for (size_t j = from; j < to; ++j) raw_scratch_.append(pieces.raw[j].text);
      normalise_for_matching_into(scratch_, raw_scratch_);
    }
    out_.combination_texts.push_back(scratch_.view());
    return true;
  }

  static void drop_blank(NeedleTexts& texts) {
    NeedleTexts::Views& views = texts.views();
    views.erase(std::remove_if(views.begin(), views.end(), [](std::string_view t) { return is_blank_text(t); }),
                views.end());
  }

  const RemovedTexts& records_;
  RemovedTextNeedles out_;
  // Working space for one text at a time, before the arena keeps it.
  SensitiveText scratch_;
  SensitiveText raw_scratch_;
};

// removed_text_next_char reads one character of |text| at |pos| as
// next_code_point does, ASCII without the call.
inline char32_t removed_text_next_char(std::string_view text, size_t& pos) {
  const auto byte = static_cast<unsigned char>(text[pos]);
  if (byte < 0x80) {
    ++pos;
    return byte;
  }
  return next_code_point(text, pos);
}

// removed_text_alphanumeric is is_alphanumeric, ASCII without the call.
inline bool removed_text_alphanumeric(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  return is_alphanumeric(c);
}

// for_each_word calls |f| with every maximal run of alphanumeric characters
// of |text| and its length in characters; stops when |f| returns true. The
// runs, end to end, are compact_alphanumeric of |text|.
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
      char32_t c = removed_text_next_char(text, at);
      if (!removed_text_alphanumeric(c)) break;
      end = at;
      ++chars;
    }
    if (chars > 0) {
      if (f(text.substr(start, end - start), chars)) return true;
      pos = end;
    } else {
      removed_text_next_char(text, pos);
    }
  }
  return false;
}

using PrefixTable = std::vector<uint32_t, WipingAllocator<uint32_t>>;

// contains searches |hay| for |needle| in time linear in both (prefix
// function), so that the work charged to the budget is the work done.
// |prefix| is working space, kept by the caller from one search to the next.
bool contains(std::string_view hay, std::string_view needle, PrefixTable& prefix) {
  if (needle.empty()) return true;
  if (needle.size() > hay.size()) return false;
  if (prefix.size() < needle.size()) prefix.resize(needle.size());
  prefix[0] = 0;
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

std::string_view NeedleTextArena::add(std::string_view text) {
  // Blocks start small and double up to a limit, so that a few texts take
  // little room and many take few blocks. Each is larger than a string keeps
  // inline, where a move of the block list would move the bytes.
  constexpr size_t kFirstBlockBytes = 256;
  constexpr size_t kLargestBlockBytes = 64 * 1024;
  if (blocks_.empty() || blocks_.back().capacity() - blocks_.back().size() < text.size()) {
    const size_t block = blocks_.empty() ? kFirstBlockBytes
                                         : std::min(kLargestBlockBytes, 2 * blocks_.back().capacity());
    blocks_.emplace_back().reserve(std::max(block, text.size()));
  }
  SensitiveText& block = blocks_.back();
  const size_t at = block.size();
  block.append(text);
  return std::string_view(block).substr(at);
}

NeedleTexts::NeedleTexts(const NeedleTexts& other) {
  views_.reserve(other.views_.size());
  for (std::string_view text : other.views_) push_back(text);
}

NeedleTexts& NeedleTexts::operator=(const NeedleTexts& other) {
  if (this != &other) *this = NeedleTexts(other);
  return *this;
}

NeedleMatcher build_needle_matcher(const RemovedTextNeedles& needles) {
  NeedleMatcher m;
  // Repeats are dropped as they come: a needle set repeats its words many
  // times over, and a list of every word before sorting was the largest
  // memory of a check. Only the compact needles need an order.
  NeedleMatcher::ViewSet compact_seen;
  SensitiveText compact;
  auto keep = [&](NeedleMatcher::ViewSet& set, std::string_view text) -> std::optional<std::string_view> {
    if (set.contains(text)) return std::nullopt;
    const std::string_view kept = m.storage_.add(text);
    set.insert(kept);
    return kept;
  };
  auto take = [&](std::string_view needle) {
    // The compact form is never longer than the needle: sized once, then
    // filled word by word and cut to what was written.
    compact.resize(needle.size());
    size_t written = 0;
    size_t chars = 0;
    for_each_word(needle, [&](std::string_view word, size_t word_chars) {
      if (word_chars >= 3) keep(m.word_set_, word);
      std::memcpy(compact.data() + written, word.data(), word.size());
      written += word.size();
      chars += word_chars;
      return false;
    });
    compact.resize(written);
    if (chars >= 3) {
      if (const auto kept = keep(compact_seen, compact.view())) m.compact_needles_.push_back(*kept);
    } else if (chars >= 1) {
      keep(m.short_set_, compact.view());
    }
  };
  for (std::string_view n : needles.run_texts) take(n);
  for (std::string_view n : needles.combination_texts) take(n);
  std::sort(m.compact_needles_.begin(), m.compact_needles_.end());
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
  PrefixTable prefix;
  for (std::string_view n : matcher.compact_needles()) {
    const uint64_t cost = uint64_t{c.size()} + n.size();
    if (budget.remaining < cost) return exhaust();
    budget.remaining -= cost;
    if (contains(c.view(), n, prefix)) return MatchOutcome::Found;
  }
  return MatchOutcome::None;
}

}  // namespace veskar
