// Annotations and form fields under redaction regions. Rewriting a page's
// content removes only what the page draws; an annotation or a widget draws
// its own appearance (or the viewer builds one from the field's value), so
// one under a region would stay visible and its text recoverable. These
// operations find the annotations whose rectangle meets a region, remove them
// (a widget together with the whole field that holds its value, on every
// page), detach them from every list that named them, and prove that none of
// their content is still reachable. Nothing here fails: whatever cannot be
// removed safely is left in place, and the engine's re-check reports it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "veskar/base/geometry.hpp"
#include "veskar/pdf/document.hpp"
#include "veskar/pdf/object.hpp"

namespace veskar {

// Bounds of the field walks, so that hostile forms cannot exhaust memory or
// time.
inline constexpr size_t kFieldChainMax = 32;         // ids from a widget up to its top field
inline constexpr size_t kFieldSubtreeMaxDepth = 32;  // /Kids levels below a field root
inline constexpr size_t kFieldSubtreeMaxNodes = 100'000;
inline constexpr size_t kFieldValueSearchMax = 16;    // dictionaries searched for a value
inline constexpr size_t kProtectedAncestorsMax = 33;  // page-tree ancestors protected per page

using ObjectIdSet = std::unordered_set<ObjectId, ObjectIdHash>;

// AnnotationHit: one /Annots entry of page |page| that meets a region, as it
// stands in the array: a reference or a direct dictionary.
struct AnnotationHit {
  ObjectId page;
  Object entry;
  bool operator==(const AnnotationHit&) const = default;
};

// AnnotationRemoval: what remove_region_annotations did. |still_reachable|
// is true when some content of a removed annotation or field can still be
// reached from the trailer, so the output is not proven clean.
struct AnnotationRemoval {
  uint64_t annotations_removed = 0;
  uint64_t fields_removed = 0;
  bool still_reachable = false;
  bool operator==(const AnnotationRemoval&) const = default;
};

// annotations_meeting_regions returns the entries of page |page|'s /Annots
// that draw something (an appearance, or a widget whose field has a value or
// whose appearance the viewer builds) and whose /Rect touches one of
// |regions| (page user space, x0 <= x1 and y0 <= y1; edges count), in
// /Annots order (an object listed more than once at its first place). An
// unreadable page or a missing /Annots gives an empty list.
std::vector<AnnotationHit> annotations_meeting_regions(const Document& doc, ObjectId page,
                                                       std::span<const Rect> regions);

// remove_region_annotations removes what |hits| found, for the whole
// document: plain annotations by id, widgets with the field subtree that
// holds their value (left in place for an XFA form, a loop, a bound reached,
// or a subtree that would take a page, the page tree or the catalog), and
// direct annotation dictionaries. Removed objects become null in the object
// table and are dropped from pages' /Annots, parents' /Kids and the form's
// /Fields and /CO. Never fails; empty |hits| leave the document untouched.
AnnotationRemoval remove_region_annotations(Document& doc, std::span<const AnnotationHit> hits);

// id_sets_disjoint returns true when |a| and |b| share no id; it walks the
// smaller set and probes the other.
bool id_sets_disjoint(const ObjectIdSet& a, const ObjectIdSet& b);

// annotation_recheck_warning returns the sentence for |count| annotations of
// 0-based page |page_index| that still meet a region after removal.
std::string annotation_recheck_warning(size_t page_index, size_t count);

// annotation_still_reachable_warning returns the sentence for a removal whose
// content is still reachable from elsewhere in the document.
std::string annotation_still_reachable_warning();

// annotation_removal_disclosure returns the sentence telling what |removal|
// removed, or none when it removed nothing.
std::optional<std::string> annotation_removal_disclosure(const AnnotationRemoval& removal);

}  // namespace veskar
