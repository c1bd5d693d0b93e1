// Dual-pass detection. The first pass searches the text as it is. The
// second searches it with the invisible characters removed: once with the
// edge anchors relaxed where a character was removed and the first pass's
// matches blanked out (so a value split by a zero-width space is found, and
// a found value cannot be welded to its neighbour), and once with the full
// patterns, for longer forms (a label before a number) that contain a
// first-pass hit. Every second-pass candidate that would join two separate
// first-pass values is thrown away.
//
// All merge look-ups go by position (sorted spans, interval maps), so texts
// with many hits stay near-linear.
#include "veskar/detect/dual_pass.hpp"

#include <algorithm>
#include <iterator>
#include <map>

#include "veskar/detect/invisible.hpp"
#include "veskar/pdf/document_walks.hpp"

namespace veskar {

namespace {

bool is_word_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Span: a match located in the input, of the kind numbered |kind|.
struct Span {
  size_t kind = 0;
  size_t start = 0;
  size_t end = 0;
};

struct Candidate {
  Span span;
  std::string text;
};

// OutputHit: one entry of the merged list in the order it was added; a hit
// replaced by a longer candidate is marked dead rather than moved.
struct OutputHit {
  Span span;
  std::string text;
  bool alive = true;
};

// KindIndex numbers the kinds of the detector list.
class KindIndex {
 public:
  explicit KindIndex(std::span<const Detector> detectors) {
    for (const Detector& d : detectors) {
      if (std::find(names_.begin(), names_.end(), d.kind) == names_.end()) names_.push_back(d.kind);
    }
  }
  size_t of(const Detector& d) const {
    return static_cast<size_t>(std::find(names_.begin(), names_.end(), d.kind) - names_.begin());
  }
  const std::string& name(size_t kind) const { return names_[kind]; }
  size_t size() const { return names_.size(); }

 private:
  std::vector<std::string> names_;
};

// WeldCheck answers whether the first-pass spans that overlap a span form
// two or more separate clusters.
class WeldCheck {
 public:
  explicit WeldCheck(const std::vector<Span>& first) : spans_(first) {
    std::stable_sort(spans_.begin(), spans_.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
    reach_.reserve(spans_.size());
    size_t reach = 0;
    for (const Span& s : spans_) {
      reach = std::max(reach, s.end);
      reach_.push_back(reach);
    }
  }

  bool welds(size_t start, size_t end) const {
    auto it =
        std::lower_bound(spans_.begin(), spans_.end(), start, [](const Span& s, size_t at) { return s.start < at; });
    const size_t before = static_cast<size_t>(it - spans_.begin());
    size_t clusters = 0;
    size_t reached = 0;
    // Spans that begin before |start| and still cover it share that
    // position, so they are one cluster reaching the farthest of their ends.
    if (before > 0 && reach_[before - 1] > start) {
      clusters = 1;
      reached = reach_[before - 1];
    }
    for (; it != spans_.end() && it->start < end; ++it) {
      if (clusters > 0 && it->start < reached) {
        reached = std::max(reached, it->end);
        continue;
      }
      if (++clusters >= 2) return true;
      reached = it->end;
    }
    return false;
  }

 private:
  std::vector<Span> spans_;
  std::vector<size_t> reach_;
};

// Merged holds the output list with, per kind, its live hits by start. The
// live hits of one kind never overlap each other, so those overlapping a
// span are one run of the map.
class Merged {
 public:
  explicit Merged(size_t kinds) : by_kind_(kinds) {}

  void add_first_pass(const Span& span, std::string text) {
    auto& live = by_kind_[span.kind];
    const auto first = first_overlapping(live, span);
    if (first != live.end() && first->first < span.end) return;
    append(span, std::move(text));
  }

  void add_candidate(const Candidate& c) {
    auto& live = by_kind_[c.span.kind];
    const auto first = first_overlapping(live, c.span);
    if (first == live.end() || first->first >= c.span.end) {
      append(c.span, c.text);
      return;
    }
    // Every overlapping hit lies inside the candidate exactly when the
    // first begins and the last ends within it.
    const auto last = std::prev(live.lower_bound(c.span.end));
    if (first->first < c.span.start || hits_[last->second].span.end > c.span.end) return;
    for (auto it = first; it != std::next(last); ++it) hits_[it->second].alive = false;
    live.erase(first, std::next(last));
    append(c.span, c.text);
  }

  std::vector<Hit> finish(const KindIndex& kinds) {
    std::vector<Hit> out;
    for (OutputHit& h : hits_) {
      if (h.alive) out.push_back(Hit{kinds.name(h.span.kind), std::move(h.text), h.span.start, h.span.end});
    }
    std::stable_sort(out.begin(), out.end(), [](const Hit& a, const Hit& b) { return a.start < b.start; });
    return out;
  }

 private:
  using Live = std::map<size_t, size_t>;  // start -> index in hits_

  Live::iterator first_overlapping(Live& live, const Span& span) {
    auto it = live.lower_bound(span.start);
    if (it != live.begin()) {
      const auto prev = std::prev(it);
      if (hits_[prev->second].span.end > span.start) return prev;
    }
    return it;
  }

  void append(const Span& span, std::string text) {
    by_kind_[span.kind].emplace(span.start, hits_.size());
    hits_.push_back(OutputHit{span, std::move(text)});
  }

  std::vector<OutputHit> hits_;
  std::vector<Live> by_kind_;
};

// SameKindInside answers whether a first-pass hit of a kind lies inside a
// span and is strictly smaller than it.
class SameKindInside {
 public:
  SameKindInside(const std::vector<Span>& first, size_t kinds) : by_kind_(kinds) {
    for (const Span& s : first) by_kind_[s.kind].push_back(s);
    for (auto& spans : by_kind_) {
      std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
    }
  }

  bool holds(size_t kind, size_t start, size_t end) const {
    const auto& spans = by_kind_[kind];
    auto it =
        std::lower_bound(spans.begin(), spans.end(), start, [](const Span& s, size_t at) { return s.start < at; });
    for (; it != spans.end() && it->start < end; ++it) {
      if (it->end <= end && (it->start != start || it->end != end)) return true;
    }
    return false;
  }

 private:
  std::vector<std::vector<Span>> by_kind_;
};

}  // namespace

DualPassResult detect_dual_pass(std::string_view text, std::span<const Detector> detectors, const RegexLimits& limits) {
  DualPassResult result;
  if (text.empty() || detectors.empty()) return result;
  const KindIndex kinds(detectors);
  auto search = [&](const ByteRegex& regex, std::string_view subject, const std::function<void(size_t, size_t)>& f) {
    if (regex.for_each_match(subject, f, limits) == SearchEnd::Limited) result.limited = true;
  };

  // No ASCII character is invisible, so an ASCII text is its own stripped
  // form: the copy and its offset map (eight bytes per input byte) are only
  // made for texts that may hold something to strip.
  const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  const StrippedText stripped = ascii ? StrippedText{} : strip_invisible(text);
  const std::string_view plain = ascii ? text : std::string_view(stripped.text);
  auto offset_at = [&](size_t k) { return ascii ? k : stripped.offsets[k]; };
  auto position_of = [&](size_t offset) -> std::optional<size_t> {
    if (ascii) return offset;
    const auto it = std::lower_bound(stripped.offsets.begin(), stripped.offsets.end(), offset);
    if (it == stripped.offsets.end() || *it != offset) return std::nullopt;
    return static_cast<size_t>(it - stripped.offsets.begin());
  };

  // First pass: the text as it is.
  std::vector<Span> first;
  for (const Detector& d : detectors) {
    const size_t kind = kinds.of(d);
    search(d.full, text, [&](size_t a, size_t b) {
      if (b > a && checksum_passes(d.validator, text.substr(a, b - a))) first.push_back(Span{kind, a, b});
    });
  }

  // Masked form: each first-pass hit whose first and last bytes survived
  // the stripping is blanked, so it reads as a boundary and cannot be part
  // of a second-pass match.
  std::string masked;
  std::string_view masked_view = plain;
  if (!first.empty()) {
    masked.assign(plain);
    for (const Span& s : first) {
      const auto from = position_of(s.start);
      const auto to = position_of(s.end - 1);
      if (from && to)
        std::fill(masked.begin() + static_cast<ptrdiff_t>(*from), masked.begin() + static_cast<ptrdiff_t>(*to) + 1,
                  '\0');
    }
    masked_view = masked;
  }

  // Second pass, relaxed: an edge anchor that fails next to a word byte is
  // accepted where an invisible character was removed.
  std::vector<Candidate> candidates;
  auto is_seam = [&](size_t at) { return stripped.seams.contains(at); };
  for (const Detector& d : detectors) {
    const size_t kind = kinds.of(d);
    search(d.relaxed, masked_view, [&](size_t k, size_t l) {
      if (l == k) return;
      const std::string_view bytes = masked_view.substr(k, l - k);
      if (!checksum_passes(d.validator, bytes)) return;
      if (d.starts_with_boundary && k > 0 && is_word_byte(masked_view[k - 1]) && !is_seam(k)) return;
      if (d.ends_with_boundary && l < masked_view.size() && is_word_byte(masked_view[l]) && !is_seam(l)) return;
      candidates.push_back(Candidate{Span{kind, offset_at(k), offset_at(l - 1) + 1}, std::string(bytes)});
    });
  }

  // Second pass, longer matches: a full match of the stripped text that
  // strictly contains a first-pass hit of its kind (the labelled form of a
  // number whose bare form the first pass found).
  if (!first.empty()) {
    const SameKindInside inside(first, kinds.size());
    for (const Detector& d : detectors) {
      const size_t kind = kinds.of(d);
      search(d.full, plain, [&](size_t k, size_t l) {
        if (l == k) return;
        const std::string_view bytes = plain.substr(k, l - k);
        if (!checksum_passes(d.validator, bytes)) return;
        const size_t s = offset_at(k);
        const size_t e = offset_at(l - 1) + 1;
        if (inside.holds(kind, s, e)) candidates.push_back(Candidate{Span{kind, s, e}, std::string(bytes)});
      });
    }
  }

  const WeldCheck weld(first);
  std::erase_if(candidates, [&](const Candidate& c) { return weld.welds(c.span.start, c.span.end); });

  Merged merged(kinds.size());
  for (const Span& s : first) merged.add_first_pass(s, std::string(text.substr(s.start, s.end - s.start)));
  for (const Candidate& c : candidates) merged.add_candidate(c);
  result.hits = merged.finish(kinds);
  return result;
}

bool detect_in_text(std::string_view text, std::string_view location, std::span<const Detector> detectors,
                    SeenValues& seen, std::vector<LocatedHit>& out, const RegexLimits& limits) {
  DualPassResult found = detect_dual_pass(text, detectors, limits);
  for (const Hit& hit : found.hits) {
    std::string value = utf8_lossy(hit.text);
    if (!seen.emplace(hit.kind, value).second) continue;
    out.push_back(LocatedHit{std::string(location), hit.kind, std::move(value)});
  }
  return found.limited;
}

}  // namespace veskar
