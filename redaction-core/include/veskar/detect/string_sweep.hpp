// The document string sweep: every string of a loaded document (document
// information, custom entries, name-tree keys, destination names, action
// parameters) and the text of every XMP metadata stream, searched for text a
// redaction removed. It records where removed text was found and, when it
// had to stop early, why; it never changes the document.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "veskar/detect/removed_text_match.hpp"
#include "veskar/detect/visible_texts.hpp"

namespace veskar {

class Document;

inline constexpr uint64_t kMaxSweptStrings = 2'000'000;
inline constexpr uint64_t kMaxSweptBytes = 67'108'864;

// StringFinding: one string holding removed text. |where| is the path of
// the string inside its object, or "document metadata (XMP)"; |metadata| is
// set for document information and XMP.
struct StringFinding {
  std::string where;
  std::optional<uint32_t> page;
  EntryLocation location;
  bool metadata = false;
  bool operator==(const StringFinding&) const = default;
};

// StringSweep: the findings in sweep order; |stop_reason| says why the sweep
// ended early (the strings after that point were not shown clean).
struct StringSweep {
  std::vector<StringFinding> findings;
  std::optional<std::string> stop_reason;
  uint64_t strings_checked = 0;
  uint64_t bytes_checked = 0;
};

// sweep_document_strings searches every string and XMP text unit of |doc|
// for |needles| under |budget| (shared with the label match). None when
// there are no needles.
std::optional<StringSweep> sweep_document_strings(const Document& doc, const std::optional<RemovedTextNeedles>& needles,
                                                  MatchBudget& budget);

// sweep_document_strings as above, with the needles and their matcher taken
// from |matcher|, which other searches of the same needles may share.
std::optional<StringSweep> sweep_document_strings(const Document& doc, LazyNeedleMatcher& matcher, MatchBudget& budget);

}  // namespace veskar
