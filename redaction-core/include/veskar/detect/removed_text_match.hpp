// Removed-text needles and the matcher that searches document text for them.
// After a redaction the engine knows, glyph by glyph, which text it removed
// from page content; these turn that into normalised search texts (runs of
// adjacent glyphs and their combinations) and look for them in text that
// lives outside page content, under one shared work budget. Everything built
// from removed text is held in buffers that are wiped on release.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "veskar/base/geometry.hpp"
#include "veskar/base/wiping_allocator.hpp"
#include "veskar/content/removed_text.hpp"
#include "veskar/pdf/content_ops.hpp"

namespace veskar {

inline constexpr uint64_t kMatchBudgetUnits = 400'000'000;
inline constexpr size_t kMaxNeedleCombinations = 100'000;

// RemovedGlyphOrigin: where a removed glyph stood: the writer's source tag
// (glyphs join only when it is equal), the index of its text-showing
// operation in the page's operation list, and its box in user space.
struct RemovedGlyphOrigin {
  uint32_t source = 0;
  uint64_t operation_index = 0;
  Rect box;
};

// RemovedTextRef: what the needles read of one removal record of the engine
// (the record itself belongs to the content rewriter). |text| borrows the
// record's text (absent when the font gives no Unicode mapping); |glyph| is
// absent for an opaque removal, whose text cannot be told.
struct RemovedTextRef {
  std::optional<std::string_view> text;
  std::optional<RemovedGlyphOrigin> glyph;
  uint64_t region = 0;
};

using SensitiveTexts = std::vector<SensitiveText, WipingAllocator<SensitiveText>>;

// NeedleTextArena: texts copied into blocks that are wiped on release and
// never move, so that views into them stay valid as more are added. The
// blocks grow from small to large, so that a few texts take little room.
class NeedleTextArena {
 public:
  NeedleTextArena() = default;
  NeedleTextArena(const NeedleTextArena&) = delete;
  NeedleTextArena& operator=(const NeedleTextArena&) = delete;
  NeedleTextArena(NeedleTextArena&&) noexcept = default;
  NeedleTextArena& operator=(NeedleTextArena&&) noexcept = default;

  std::string_view add(std::string_view text);

 private:
  SensitiveTexts blocks_;  // each filled up to its reserved capacity, never past it
};

// NeedleTexts: a list of texts, each held in an arena and read as a view.
// Lists may share one arena, so that one list's texts can be views of
// another's (a combination of runs is the runs' normal forms end to end),
// and whoever reads the views may keep the arena alive (the matcher does).
// A copy holds copies of the texts.
class NeedleTexts {
 public:
  using Views = std::vector<std::string_view, WipingAllocator<std::string_view>>;

  NeedleTexts() = default;
  NeedleTexts(const NeedleTexts& other);
  NeedleTexts& operator=(const NeedleTexts& other);
  NeedleTexts(NeedleTexts&&) noexcept = default;
  NeedleTexts& operator=(NeedleTexts&&) noexcept = default;

  void push_back(std::string_view text) { views_.push_back(arena().add(text)); }
  // hold copies |text| into the arena without listing it; push_back_held
  // lists a view of text already held there.
  std::string_view hold(std::string_view text) { return arena().add(text); }
  void push_back_held(std::string_view held) { views_.push_back(held); }
  // share_arena_with makes this list hold its texts in |other|'s arena.
  void share_arena_with(NeedleTexts& other) {
    other.arena();
    arena_ = other.arena_;
  }
  // arena_share: the arena (none while nothing is held), for a reader whose
  // views must outlive the list.
  std::shared_ptr<const NeedleTextArena> arena_share() const { return arena_; }

  size_t size() const { return views_.size(); }
  bool empty() const { return views_.empty(); }
  std::string_view operator[](size_t index) const { return views_[index]; }
  Views::const_iterator begin() const { return views_.begin(); }
  Views::const_iterator end() const { return views_.end(); }
  // views: the list itself, to reorder or shorten; the texts stay put.
  Views& views() { return views_; }

  bool operator==(const NeedleTexts& other) const { return views_ == other.views_; }

 private:
  NeedleTextArena& arena() {
    if (!arena_) arena_ = std::make_shared<NeedleTextArena>();
    return *arena_;
  }

  std::shared_ptr<NeedleTextArena> arena_;
  Views views_;
};

// RemovedTextNeedles: the normalised search texts built from one removal list.
struct RemovedTextNeedles {
  NeedleTexts run_texts;          // one per run, regions ascending, runs in removal order
  NeedleTexts combination_texts;  // 2-4 consecutive runs and whole lines of 5+; sorted, unique
  uint64_t glyphs_without_text = 0;
  uint64_t removals_without_text = 0;
  bool combinations_capped = false;  // building stopped at kMaxNeedleCombinations
};

// MatchBudget: the matching work left to one check, shared by its searches.
struct MatchBudget {
  uint64_t remaining = kMatchBudgetUnits;
  bool exhausted = false;
};

enum class MatchOutcome { None, Found, Budget };

// NeedleViewSet: a set of texts held elsewhere, read as views: open
// addressing with linear probing, at most three quarters full. A node per
// text and a bucket list took several times the room of the views
// themselves, and the slots are most of a matcher's room: a fuller table
// costs a few more probes a search, and searches are few.
class NeedleViewSet {
 public:
  bool contains(std::string_view text) const;
  // insert adds |held| (its bytes must outlive the set) unless an equal text
  // is in; true when it was added.
  bool insert(std::string_view held);
  bool empty() const { return size_ == 0; }
  size_t size() const { return size_; }
  // for_each calls |f| with every text held, in no particular order.
  template <class F>
  void for_each(F&& f) const {
    for (const std::string_view text : slots_) {
      if (text.data() != nullptr) f(text);
    }
  }

 private:
  // An empty slot has no data; a held text always has some.
  using Slots = std::vector<std::string_view, WipingAllocator<std::string_view>>;
  static size_t slot_of(std::string_view text, size_t mask) { return std::hash<std::string_view>()(text) & mask; }
  void grow();

  Slots slots_;
  size_t size_ = 0;
};

class NeedleMatcherAssembler;

// NeedleMatcher: the search sets of one needle set. The sets and the compact
// needles are views of the needle texts, whose arenas the matcher keeps
// alive, or of the texts it holds in |storage_| (the texts of needles handed
// to it as they were made, and compact forms that are no needle's bytes);
// every arena is wiped on release.
class NeedleMatcher {
 public:
  NeedleMatcher() = default;
  NeedleMatcher(const NeedleMatcher&) = delete;
  NeedleMatcher& operator=(const NeedleMatcher&) = delete;
  NeedleMatcher(NeedleMatcher&&) noexcept = default;
  NeedleMatcher& operator=(NeedleMatcher&&) noexcept = default;

  // compact_needles: sorted byte-wise, without repeats.
  std::span<const std::string_view> compact_needles() const { return compact_needles_; }
  bool in_word_set(std::string_view word) const { return word_set_.contains(word); }
  bool in_short_set(std::string_view word) const { return short_set_.contains(word); }
  bool short_set_empty() const { return short_set_.empty(); }

 private:
  friend class NeedleMatcherAssembler;
  std::vector<std::shared_ptr<const NeedleTextArena>> needle_arenas_;
  NeedleTextArena storage_;
  std::vector<std::string_view, WipingAllocator<std::string_view>> compact_needles_;
  NeedleViewSet word_set_;
  NeedleViewSet short_set_;
};

// build_removed_text_needles returns the needles of |records|, or none when
// there is no record at all.
std::optional<RemovedTextNeedles> build_removed_text_needles(std::span<const RemovedTextRef> records);

// build_removed_text_needles as above, reading the engine's list itself.
std::optional<RemovedTextNeedles> build_removed_text_needles(const RemovedTexts& removed);

// build_needle_matcher returns the search sets of |needles|.
NeedleMatcher build_needle_matcher(const RemovedTextNeedles& needles);

// NeedleSearch: what a search needs of one removal list: the needles'
// counts and cap (their text lists left empty) and their matcher, built in
// one pass that hands each needle to the matcher as it is made, so that the
// needle texts are never all held at once.
struct NeedleSearch {
  RemovedTextNeedles needles;
  NeedleMatcher matcher;
};

// build_needle_search returns the search of |removed|, or none when there is
// no record at all. Its matcher answers as build_needle_matcher's of
// build_removed_text_needles(removed) does.
std::optional<NeedleSearch> build_needle_search(const RemovedTexts& removed);

// LazyNeedleMatcher builds the matcher of one needle set when a search first
// needs it and keeps it for the next, so that the searches of one check
// share it. The needles (none when there was nothing to build them from)
// must outlive it.
class LazyNeedleMatcher {
 public:
  explicit LazyNeedleMatcher(const std::optional<RemovedTextNeedles>& needles)
      : needles_(needles ? &*needles : nullptr) {}
  // A search built already (none when there was nothing to build it from);
  // it must outlive this.
  explicit LazyNeedleMatcher(const std::optional<NeedleSearch>& search)
      : needles_(search ? &search->needles : nullptr), built_(search ? &search->matcher : nullptr) {}
  LazyNeedleMatcher(const LazyNeedleMatcher&) = delete;
  LazyNeedleMatcher& operator=(const LazyNeedleMatcher&) = delete;

  const RemovedTextNeedles* needles() const { return needles_; }
  // get may be called only when there are needles.
  const NeedleMatcher& get() {
    if (built_ != nullptr) return *built_;
    if (!matcher_) matcher_.emplace(build_needle_matcher(*needles_));
    return *matcher_;
  }

 private:
  const RemovedTextNeedles* needles_;
  const NeedleMatcher* built_ = nullptr;
  std::optional<NeedleMatcher> matcher_;
};

// match_removed_text searches |text| (raw, not yet normalised) for any
// needle, charging |budget|: Found, None, or Budget when the budget was too
// small (it is then exhausted and every later search answers Budget).
MatchOutcome match_removed_text(std::string_view text, const NeedleMatcher& matcher, MatchBudget& budget);

// ReplacementVerdict: whether a replacement text (/ActualText) may stay
// beside what a redaction removed.
enum class ReplacementVerdict {
  Keep,      // it holds none of the removed text
  Holds,     // it holds some of it
  Unproven,  // the comparison cannot be made
};

// replacement_text_verdict compares the replacement text |bytes| (a PDF text
// string) with the removed text of |matcher|. No removal list (a file
// checked without one), removed glyphs without text, opaque removals, capped
// combinations, bytes that do not decode and a spent budget leave it
// Unproven: what it may spell cannot be ruled out.
ReplacementVerdict replacement_text_verdict(std::string_view bytes, LazyNeedleMatcher& matcher, MatchBudget& budget);

// MarkedPayloadFinding: what one content stream's semantic payloads leave
// in a redacted file. Payload: one that cannot be tied to its content, or
// any replacement text when there is no removal list to compare with;
// Holds / Unproven: a tied replacement text holds removed text / could not
// be compared with it.
enum class MarkedPayloadFinding { None, Payload, Holds, Unproven };

// marked_payload_finding judges the marked-content payloads of |ops|
// (marked_semantic_payloads): tied replacement texts that hold none of the
// removed text are no finding; the first other payload is.
MarkedPayloadFinding marked_payload_finding(const std::vector<ContentOp>& ops, LazyNeedleMatcher& matcher,
                                            MatchBudget& budget);

// marked_payload_page_text: what a finding on page |number| (from 1) says;
// none for None.
std::optional<std::string> marked_payload_page_text(MarkedPayloadFinding finding, std::string_view number);

}  // namespace veskar
