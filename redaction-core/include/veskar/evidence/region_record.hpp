// The records of a redaction run that the output evidence, the engine and
// the reports built from a run share: the verdict on each region and the
// survivor search that found nothing.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "veskar/base/digest.hpp"

namespace veskar {

// RegionRecord: the verdict on one input region. |failure| is absent when
// the output check found nothing of the region; the box is the one the
// engine redacted (a full-page region carries the page's media box).
struct RegionRecord {
  std::string timestamp;
  std::string reason_code;
  std::optional<std::string> failure;
  size_t page = 0;
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const RegionRecord&) const = default;
};

// CleanSurvivorSearch: a search of qpdf's normalised copy of some output for
// every region's removed bytes that found none: the digest of the output's
// bytes and of the removed texts searched for, and the number of regions. A
// later proof of the same bytes for the same texts knows that answer without
// having qpdf normalise them again.
struct CleanSurvivorSearch {
  Sha256 output{};
  Sha256 removed{};
  size_t region_count = 0;
};

}  // namespace veskar
