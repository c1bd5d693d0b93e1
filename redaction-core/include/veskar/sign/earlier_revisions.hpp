// Earlier states of a signed document. An incremental update can remove,
// replace or hide a signature that an earlier revision carried, and the
// earlier revision stays in the file. The signature verifier therefore asks
// for every earlier state the bytes still contain: the prefixes of the file
// that end at each "%%EOF", and each cross-reference section reachable from
// the final startxref, loaded by appending a fresh startxref (or a small
// synthetic cross-reference section) to the whole file. Whatever cannot be
// reconstructed faithfully comes back as an unreadable entry, which the
// verifier reads as "other signatures cannot be ruled out".
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "veskar/pdf/document.hpp"

namespace veskar {

// Bounds of one listing.
inline constexpr size_t kMaxPrefixRevisions = 32;
inline constexpr size_t kMaxSectionChain = 64;
inline constexpr size_t kMaxSectionRevisions = 32;
inline constexpr uint64_t kMaxXrefStreamRange = 1'000'000;
inline constexpr uint64_t kMaxXrefStreamDeclared = 2'000'000;

// RevisionEntry: one earlier state, loaded, or unreadable (no document).
struct RevisionEntry {
  std::optional<Document> document;
  bool unreadable() const { return !document.has_value(); }
};

// list_earlier_revisions returns the prefix revisions in file order (at most
// 32, then one unreadable entry when more markers exist), then the section
// revisions in chain order (at most 32, then one unreadable entry when more
// remain). Never fails; |bytes| are not changed.
std::vector<RevisionEntry> list_earlier_revisions(std::string_view bytes);

// RevisionVisitor: receives one entry of the listing (which it may move
// from); false stops the listing there.
using RevisionVisitor = std::function<bool(RevisionEntry&)>;

// visit_earlier_revisions hands the entries of list_earlier_revisions, in
// the same order, to |visit| one at a time as each is made, and drops each
// after its visit: a file of many revisions costs the memory of one, not of
// all of them.
void visit_earlier_revisions(std::string_view bytes, const RevisionVisitor& visit);

// RawSkip: the outcome of skip_raw_value.
struct RawSkip {
  enum class Kind { Complete, Incomplete, Malformed };
  Kind kind = Kind::Malformed;
  size_t end = 0;  // Complete only: the position after the value
};

// skip_raw_value skips white space, comments and one PDF value at |pos|:
// strings, dictionaries and arrays tracked on one nesting stack (a closer
// must match the innermost opener), or a bare token. Incomplete when the
// bytes end first; Malformed for an unmatched closer, "{", "}" or ")".
RawSkip skip_raw_value(std::string_view bytes, size_t pos);

}  // namespace veskar
