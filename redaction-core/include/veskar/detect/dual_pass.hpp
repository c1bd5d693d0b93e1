// Personal-data matching that sees through invisible characters. A value
// with a zero-width space or soft hyphen inside escapes a plain search, and
// a search of the text with those characters removed can weld two separate
// values into one. So every text is searched twice: as it is, and with the
// invisible characters removed, where a removed character also counts as a
// word boundary and the matches of the first search are blanked out. The
// two result sets are merged into one list located in the input text.
#pragma once

#include <cstddef>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "veskar/detect/byte_regex.hpp"
#include "veskar/detect/detectors.hpp"

namespace veskar {

// Hit: one match located in the input. |text| holds the input's bytes for a
// match of the unchanged text, and the bytes without the invisible
// characters for a match found only after removing them; [start, end) always
// covers the match in the input, removed characters included.
struct Hit {
  std::string kind;
  std::string text;
  size_t start = 0;
  size_t end = 0;
  bool operator==(const Hit&) const = default;
};

// DualPassResult: the hits sorted by start (equal starts in the order they
// were found). |limited|: a search reached a regex limit, so the text was
// not fully read; the hits found before that point are kept.
struct DualPassResult {
  std::vector<Hit> hits;
  bool limited = false;
};

// detect_dual_pass searches |text| (any bytes) with |detectors| in order.
// Empty matches are never hits.
DualPassResult detect_dual_pass(std::string_view text, std::span<const Detector> detectors,
                                const RegexLimits& limits = {});

// LocatedHit: one value recorded by detect_in_text: where it was found, its
// kind and its bytes as UTF-8 (ill-formed sequences read as U+FFFD).
struct LocatedHit {
  std::string location;
  std::string kind;
  std::string text;
  bool operator==(const LocatedHit&) const = default;
};

// SeenValues: the (kind, text) pairs a sweep has recorded.
using SeenValues = std::set<std::pair<std::string, std::string>>;

// detect_in_text runs detect_dual_pass on |text| and appends to |out| each
// hit whose (kind, text) pair |seen| does not yet hold, under |location|,
// adding the pair to |seen|. A sweep passes the same |seen| and |out| for
// every text, so a value is recorded once, under its first location.
// Returns true when a regex limit stopped the search (the text was not
// fully read).
[[nodiscard]] bool detect_in_text(std::string_view text, std::string_view location, std::span<const Detector> detectors,
                                  SeenValues& seen, std::vector<LocatedHit>& out, const RegexLimits& limits = {});

}  // namespace veskar
