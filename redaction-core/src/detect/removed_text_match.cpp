#include "veskar/detect/removed_text_match.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <string_view>
#include <vector>

#include "veskar/base/utf8.hpp"
#include "veskar/detect/text_string.hpp"
#include "veskar/pdf/object_helpers.hpp"

namespace veskar {

// NeedleHeldText: a text needles are read from, copied into the matcher's
// arena the first time a view into it is kept: a needle set repeats its
// words many times over, so many texts add nothing new to the sets and are
// never copied. A needle's own text is held already.
class NeedleHeldText {
 public:
  explicit NeedleHeldText(std::string_view text, bool held = false) : origin_(text) {
    if (held) held_ = text;
  }
  // keep returns |part|, a stretch of the text, as a view of the held copy.
  std::string_view keep(NeedleTextArena& arena, std::string_view part);
  // held: the held copy, none while nothing was kept.
  const std::optional<std::string_view>& held() const { return held_; }

 private:
  std::string_view origin_;
  std::optional<std::string_view> held_;
};

// NeedleMatcherAssembler puts a matcher together from needles taken one by
// one, in any order: the sets answer the same whatever order they were
// filled in, and the compact needles are sorted at the end.
class NeedleMatcherAssembler {
 public:
  void keep_arena(std::shared_ptr<const NeedleTextArena> arena) { m_.needle_arenas_.push_back(std::move(arena)); }
  // take adds |needle|, a stretch of |text|; |compact|, when given, is its
  // compact form, a stretch of |*compact_text|.
  void take(std::string_view needle, NeedleHeldText& text, std::optional<std::string_view> compact,
            NeedleHeldText* compact_text);
  NeedleMatcher finish();

 private:
  NeedleMatcher m_;
  NeedleViewSet compact_seen_;
  SensitiveText compact_;
};

namespace {

struct RemovedRun {
  SensitiveText text;
  bool same_line_as_previous = false;  // its first record's answer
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
// and whether they lie on one line. It hands each segment's needles to
// |Sink|: segment() with the runs' normal forms end to end, where each run
// ends, the runs themselves and whether the normal forms join as they are
// (the sink takes the runs), then joined() for each combination whose
// normal form is a stretch of that text, or normalised() with a
// combination normalised on its own.
template <class Sink>
class NeedleBuilder {
 public:
  NeedleBuilder(const RemovedTexts& records, Sink& sink) : records_(records), sink_(sink) {}

  // build reads the whole list; the counts and the cap go to |out|, whose
  // texts are the sink's business.
  void build(RemovedTextNeedles& out) {
    out_ = &out;
    if (records_.regions_ascending()) {
      // Pages are rewritten in order and their regions numbered in page
      // order, so the list mostly comes with its regions ascending: its
      // groups are then stretches of it, read in one pass.
      bool open = false;
      size_t region = 0;
      records_.for_each([&](const RemovedTextView& r) {
        if (open && r.region != region && !end_group()) return false;
        open = true;
        region = r.region;
        return feed(r);
      });
      if (open && !out_->combinations_capped) end_group();
    } else {
      build_in_region_order();
    }
  }

 private:
  // build_in_region_order reads the records group by group. They are
  // counted into their groups, regions ascending and each group in list
  // order: a comparison sort would read a record's region at every
  // comparison, and the regions are few.
  void build_in_region_order() {
    std::map<size_t, size_t> group_end;  // region: its record count, then where its group starts
    auto group_of = [&, last = group_end.end()](size_t region) mutable {
      if (last == group_end.end() || last->first != region) last = group_end.try_emplace(region, 0).first;
      return last;
    };
    records_.for_each([&](const RemovedTextView& r) {
      ++group_of(r.region)->second;
      return true;
    });
    size_t end = 0;
    for (auto& [region, count] : group_end) {
      end += count;
      count = end - count;
    }
    std::vector<size_t> order(records_.size());
    size_t i = 0;
    records_.for_each([&](const RemovedTextView& r) {
      order[group_of(r.region)->second++] = i++;
      return true;
    });
    size_t start = 0;
    for (const auto& [region, group_stop] : group_end) {
      for (size_t k = start; k < group_stop; ++k) {
        if (!feed(records_[order[k]])) return;
      }
      if (!end_group()) return;
      start = group_stop;
    }
  }

  // A group holds one region's records in list order, fed one by one, so an
  // open run's last record is the one before the record that may continue
  // it, and within a segment one run's last record is the one before the
  // next run's first. feed and end_group are false once the combination cap
  // stopped the building.
  bool feed(const RemovedTextView& r) {
    if (!r.placed || !r.text) {
      if (!r.placed) {
        ++out_->removals_without_text;
      } else {
        ++out_->glyphs_without_text;
      }
      return end_segment();
    }
    if (run_ && r.joins_previous) {
      run_->text.append(*r.text);
      return true;
    }
    close_run();
    run_ = RemovedRun{SensitiveText(*r.text), r.same_line_as_previous};
    return true;
  }
  bool end_group() { return end_segment(); }
  bool end_segment() {
    close_run();
    const bool more = segment_.empty() || add_segment(segment_);
    segment_.clear();
    return more;
  }
  void close_run() {
    if (run_) segment_.push_back(std::move(*run_));
    run_.reset();
  }

  // add_segment adds the runs of one segment and their combinations; false
  // when the combination cap stopped the building.
  bool add_segment(const Segment& segment) {
    scratch_.clear();
    run_ends_.clear();
    bool whole = true;
    for (const RemovedRun& run : segment) {
      normalise_for_matching_into(scratch_, run.text);
      run_ends_.push_back(scratch_.size());
      whole = whole && valid_utf8(run.text);
    }
    sink_.segment(scratch_.view(), run_ends_, segment, whole);
    // The normal form goes character by character, so when every run ends
    // on a character boundary the normal form of runs end to end is their
    // normal forms end to end: a combination is then a stretch of the
    // segment's text, neither normalised nor stored again.
    for (size_t s = 0; s < segment.size(); ++s) {
      for (size_t k = s + 1; k < segment.size() && k <= s + 3; ++k) {
        if (!add_combination(segment, whole, s, k + 1)) return false;
      }
    }
    size_t line_start = 0;
    for (size_t k = 1; k <= segment.size(); ++k) {
      const bool continues = k < segment.size() && segment[k].same_line_as_previous;
      if (continues) continue;
      if (k - line_start >= 5) {
        if (!add_combination(segment, whole, line_start, k)) return false;
      }
      line_start = k;
    }
    return true;
  }

  // add_combination adds runs [from, to) of a segment end to end, normalised.
  bool add_combination(const Segment& segment, bool normalised_joins, size_t from, size_t to) {
    if (combinations_ >= kMaxNeedleCombinations) {
      out_->combinations_capped = true;
      return false;
    }
    ++combinations_;
    if (normalised_joins) {
      sink_.joined(from, to);
      return true;
    }
    raw_scratch_.clear();
    for (size_t j = from; j < to; ++j) raw_scratch_.append(segment[j].text);
    combination_scratch_.clear();
    normalise_for_matching_into(combination_scratch_, raw_scratch_);
    sink_.normalised(combination_scratch_.view());
    return true;
  }

  const RemovedTexts& records_;
  Sink& sink_;
  RemovedTextNeedles* out_ = nullptr;
  size_t combinations_ = 0;  // made so far, repeats included
  // The segment being read and its open run.
  Segment segment_;
  std::optional<RemovedRun> run_;
  // Working space for one text at a time, before a sink keeps it.
  SensitiveText scratch_;
  SensitiveText raw_scratch_;
  SensitiveText combination_scratch_;
  // Where each run of the segment being added ends in |scratch_|.
  std::vector<size_t> run_ends_;
};

// removed_text_run_piece: runs [from, to) of a segment whose runs end at
// |run_ends| in |text|.
std::string_view removed_text_run_piece(std::string_view text, std::span<const size_t> run_ends, size_t from,
                                        size_t to) {
  const size_t start = from == 0 ? 0 : run_ends[from - 1];
  return text.substr(start, run_ends[to - 1] - start);
}

// NeedleListSink keeps every needle text in the needles' own lists.
class NeedleListSink {
 public:
  explicit NeedleListSink(RemovedTextNeedles& out) : out_(out) {
    out_.combination_texts.share_arena_with(out_.run_texts);
  }
  void segment(std::string_view text, std::span<const size_t> run_ends, const Segment&, bool) {
    held_ = out_.run_texts.hold(text);
    run_ends_ = run_ends;
    for (size_t k = 0; k < run_ends.size(); ++k) out_.run_texts.push_back_held(piece(k, k + 1));
  }
  void joined(size_t from, size_t to) { out_.combination_texts.push_back_held(piece(from, to)); }
  void normalised(std::string_view text) { out_.combination_texts.push_back(text); }
  void finish() {
    drop_blank(out_.run_texts);
    drop_blank(out_.combination_texts);
    removed_text_sort_unique(out_.combination_texts);
  }

 private:
  std::string_view piece(size_t from, size_t to) const { return removed_text_run_piece(held_, run_ends_, from, to); }
  static void drop_blank(NeedleTexts& texts) {
    NeedleTexts::Views& views = texts.views();
    views.erase(std::remove_if(views.begin(), views.end(), [](std::string_view t) { return is_blank_text(t); }),
                views.end());
  }

  RemovedTextNeedles& out_;
  std::string_view held_;
  std::span<const size_t> run_ends_;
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

// NeedleMatcherSink hands every needle straight to the matcher's sets, so
// that no list of needle texts is kept. A segment's compact form is made
// once, each run's compact form a stretch of it: the compact form goes
// character by character, as the normal form does.
class NeedleMatcherSink {
 public:
  explicit NeedleMatcherSink(NeedleMatcherAssembler& assembler) : assembler_(assembler) {}
  void segment(std::string_view text, std::span<const size_t> run_ends, const Segment& segment, bool joins) {
    // Documents repeat whole passages, page after page: a segment like one
    // seen before, its runs and their lines, gives the very needles it
    // gave, and is passed over. A segment is remembered by its text with
    // its runs' ends and lines after it, held as one: the needles' views
    // read the text's part, so a segment that added to the sets costs the
    // memory only a few bytes a run; one that added nothing is not kept.
    // A segment whose combinations are normalised on their own is never
    // remembered: its text says less of them.
    if (remember_ && held_text_->held()) seen_.insert(*held_text_->held());
    remember_ = joins;
    key_.assign(text);
    if (joins) {
      for (size_t k = 0; k < run_ends.size(); ++k) {
        const auto end = static_cast<uint64_t>(run_ends[k]);
        char bytes[9];
        std::memcpy(bytes, &end, 8);
        bytes[8] = segment[k].same_line_as_previous ? 1 : 0;
        key_.append(bytes, sizeof bytes);
      }
    }
    repeat_ = joins && seen_.contains(key_.view());
    if (repeat_) {
      remember_ = false;
      return;
    }
    text_ = std::string_view(key_.data(), text.size());
    run_ends_ = run_ends;
    compact_.clear();
    compact_ends_.clear();
    for (size_t k = 0; k < run_ends.size(); ++k) {
      for_each_word(removed_text_run_piece(text_, run_ends, k, k + 1), [&](std::string_view word, size_t) {
        compact_.append(word);
        return false;
      });
      compact_ends_.push_back(compact_.size());
    }
    held_text_.emplace(key_.view());
    held_compact_.emplace(compact_.view());
    for (size_t k = 0; k < run_ends.size(); ++k) take(k, k + 1);
  }
  void joined(size_t from, size_t to) {
    if (!repeat_) take(from, to);
  }
  void normalised(std::string_view text) {
    NeedleHeldText own(text);
    assembler_.take(text, own, std::nullopt, nullptr);
  }

 private:
  void take(size_t from, size_t to) {
    assembler_.take(removed_text_run_piece(text_, run_ends_, from, to), *held_text_,
                    removed_text_run_piece(compact_.view(), compact_ends_, from, to), &*held_compact_);
  }

  NeedleMatcherAssembler& assembler_;
  bool repeat_ = false;    // the segment being read came before
  bool remember_ = false;  // it did not, and is remembered once read
  SensitiveText key_;      // the segment's text, then its runs' ends and lines
  NeedleViewSet seen_;
  std::string_view text_;
  std::span<const size_t> run_ends_;
  SensitiveText compact_;
  std::vector<size_t> compact_ends_;
  std::optional<NeedleHeldText> held_text_;
  std::optional<NeedleHeldText> held_compact_;
};

}  // namespace

std::string_view NeedleHeldText::keep(NeedleTextArena& arena, std::string_view part) {
  const auto at = static_cast<size_t>(part.data() - origin_.data());
  if (!held_) held_ = arena.add(origin_);
  return held_->substr(at, part.size());
}

void NeedleMatcherAssembler::take(std::string_view needle, NeedleHeldText& text,
                                  std::optional<std::string_view> compact, NeedleHeldText* compact_text) {
  // Without a known compact form, it is made here: never longer than the
  // needle, so sized once, then filled word by word and cut to what was
  // written.
  if (!compact) compact_.resize(needle.size());
  size_t written = 0;
  size_t chars = 0;
  size_t words = 0;
  std::string_view only_word;
  for_each_word(needle, [&](std::string_view word, size_t word_chars) {
    if (word_chars >= 3 && !m_.word_set_.contains(word)) m_.word_set_.insert(text.keep(m_.storage_, word));
    if (!compact) std::memcpy(compact_.data() + written, word.data(), word.size());
    written += word.size();
    chars += word_chars;
    ++words;
    only_word = word;
    return false;
  });
  std::optional<NeedleHeldText> own;
  if (!compact) {
    compact_.resize(written);
    compact = compact_.view();
    compact_text = &own.emplace(*compact);
  }
  // A needle of one word has that word as its compact form, kept from the
  // needle's text.
  const bool one_word = words == 1;
  const std::string_view form = one_word ? only_word : *compact;
  NeedleHeldText& from = one_word ? text : *compact_text;
  NeedleViewSet* set = chars >= 3 ? &compact_seen_ : chars >= 1 ? &m_.short_set_ : nullptr;
  if (set != nullptr && !set->contains(form)) set->insert(from.keep(m_.storage_, form));
}

NeedleMatcher NeedleMatcherAssembler::finish() {
  // Repeats were dropped as they came: a needle set repeats its words many
  // times over. Only the compact needles need an order, and the list of
  // them is made once they are all known, at its final size.
  m_.compact_needles_.reserve(compact_seen_.size());
  compact_seen_.for_each([&](std::string_view held) { m_.compact_needles_.push_back(held); });
  compact_seen_ = NeedleViewSet();
  std::sort(m_.compact_needles_.begin(), m_.compact_needles_.end());
  return std::move(m_);
}

std::optional<RemovedTextNeedles> build_removed_text_needles(std::span<const RemovedTextRef> records) {
  if (records.empty()) return std::nullopt;
  RemovedTexts list;
  for (const RemovedTextRef& r : records) {
    RemovedLocation location = Unplaced{};
    if (r.glyph) location = InContent{r.glyph->source, r.glyph->operation_index, r.glyph->box};
    list.append(std::string_view(), r.text, location, r.region);
  }
  return build_removed_text_needles(list);
}

std::optional<RemovedTextNeedles> build_removed_text_needles(const RemovedTexts& removed) {
  if (removed.empty()) return std::nullopt;
  RemovedTextNeedles out;
  NeedleListSink sink(out);
  NeedleBuilder<NeedleListSink>(removed, sink).build(out);
  sink.finish();
  return out;
}

std::optional<NeedleSearch> build_needle_search(const RemovedTexts& removed) {
  if (removed.empty()) return std::nullopt;
  NeedleSearch search;
  NeedleMatcherAssembler assembler;
  {
    // The sink's working space goes before the matcher is finished.
    NeedleMatcherSink sink(assembler);
    NeedleBuilder<NeedleMatcherSink>(removed, sink).build(search.needles);
  }
  search.matcher = assembler.finish();
  return search;
}

std::string_view NeedleTextArena::add(std::string_view text) {
  // Blocks start small and double up to a limit, so that a few texts take
  // little room and many take few blocks. Each is larger than a string keeps
  // inline, where a move of the block list would move the bytes.
  constexpr size_t kFirstBlockBytes = 256;
  constexpr size_t kLargestBlockBytes = 64 * 1024;
  if (blocks_.empty() || blocks_.back().capacity() - blocks_.back().size() < text.size()) {
    const size_t block =
        blocks_.empty() ? kFirstBlockBytes : std::min(kLargestBlockBytes, 2 * blocks_.back().capacity());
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

bool NeedleViewSet::contains(std::string_view text) const {
  if (size_ == 0) return false;
  const size_t mask = slots_.size() - 1;
  for (size_t at = slot_of(text, mask);; at = (at + 1) & mask) {
    const std::string_view slot = slots_[at];
    if (slot.data() == nullptr) return false;
    if (slot == text) return true;
  }
}

bool NeedleViewSet::insert(std::string_view held) {
  if (contains(held)) return false;
  if (4 * (size_ + 1) > 3 * slots_.size()) grow();
  const size_t mask = slots_.size() - 1;
  size_t at = slot_of(held, mask);
  while (slots_[at].data() != nullptr) at = (at + 1) & mask;
  slots_[at] = held;
  ++size_;
  return true;
}

void NeedleViewSet::grow() {
  Slots old(std::max<size_t>(16, 2 * slots_.size()));
  old.swap(slots_);
  const size_t mask = slots_.size() - 1;
  for (const std::string_view text : old) {
    if (text.data() == nullptr) continue;
    size_t at = slot_of(text, mask);
    while (slots_[at].data() != nullptr) at = (at + 1) & mask;
    slots_[at] = text;
  }
}

NeedleMatcher build_needle_matcher(const RemovedTextNeedles& needles) {
  NeedleMatcherAssembler assembler;
  // The words and the compact forms are views of the needles where their
  // bytes are a needle's own, so the needles' arenas are kept with the
  // matcher, which may outlive them.
  for (const NeedleTexts* texts : {&needles.run_texts, &needles.combination_texts}) {
    if (auto arena = texts->arena_share()) assembler.keep_arena(std::move(arena));
  }
  for (const NeedleTexts* texts : {&needles.run_texts, &needles.combination_texts}) {
    for (std::string_view n : *texts) {
      NeedleHeldText held(n, true);
      assembler.take(n, held, std::nullopt, nullptr);
    }
  }
  return assembler.finish();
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
  const bool word_found = for_each_word(
      t.view(), [&](std::string_view word, size_t chars) { return chars >= 3 && matcher.in_word_set(word); });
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

ReplacementVerdict replacement_text_verdict(std::string_view bytes, LazyNeedleMatcher& matcher, MatchBudget& budget) {
  const RemovedTextNeedles* needles = matcher.needles();
  if (needles == nullptr) return ReplacementVerdict::Unproven;
  if (needles->glyphs_without_text > 0 || needles->removals_without_text > 0 || needles->combinations_capped)
    return ReplacementVerdict::Unproven;
  const DecodedText decoded = decode_text_bytes(bytes);
  if (decoded.kind == DecodedText::Kind::Absent) return ReplacementVerdict::Keep;
  if (decoded.kind == DecodedText::Kind::Unreadable) return ReplacementVerdict::Unproven;
  switch (match_removed_text(decoded.text, matcher.get(), budget)) {
    case MatchOutcome::None:
      return ReplacementVerdict::Keep;
    case MatchOutcome::Found:
      return ReplacementVerdict::Holds;
    case MatchOutcome::Budget:
      break;
  }
  return ReplacementVerdict::Unproven;
}

MarkedPayloadFinding marked_payload_finding(const std::vector<ContentOp>& ops, LazyNeedleMatcher& matcher,
                                            MatchBudget& budget) {
  const MarkedSemanticPayloads payloads = marked_semantic_payloads(ops);
  if (payloads.untied) return MarkedPayloadFinding::Payload;
  if (payloads.tied.empty()) return MarkedPayloadFinding::None;
  if (matcher.needles() == nullptr) return MarkedPayloadFinding::Payload;
  for (size_t i : payloads.tied) {
    const std::string* text = marked_actual_text(ops[i]);
    if (text == nullptr) continue;
    switch (replacement_text_verdict(*text, matcher, budget)) {
      case ReplacementVerdict::Keep:
        break;
      case ReplacementVerdict::Holds:
        return MarkedPayloadFinding::Holds;
      case ReplacementVerdict::Unproven:
        return MarkedPayloadFinding::Unproven;
    }
  }
  return MarkedPayloadFinding::None;
}

std::optional<std::string> marked_payload_page_text(MarkedPayloadFinding finding, std::string_view number) {
  const std::string page = "page " + std::string(number);
  switch (finding) {
    case MarkedPayloadFinding::None:
      break;
    case MarkedPayloadFinding::Payload:
      return page + " still carries an inline BDC/DP /ActualText, /Alt, or /E payload";
    case MarkedPayloadFinding::Holds:
      return page + " keeps replacement text (/ActualText) that holds removed text";
    case MarkedPayloadFinding::Unproven:
      return page + " keeps replacement text (/ActualText) that could not be compared with the removed text";
  }
  return std::nullopt;
}

}  // namespace veskar
