// The document's pages as the core reads them: an own walk of the page tree
// with a depth bound, a node bound and a loop guard (falling back to the
// object model's enumeration, marked incomplete, when the walk fails), the
// attributes a page inherits, its effective box and rotation, and a quick
// classification of PDF bytes. None of these fail: doubt is the
// |incomplete| flag or an absent result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "veskar/base/geometry.hpp"
#include "veskar/base/result.hpp"
#include "veskar/pdf/document.hpp"
#include "veskar/pdf/object.hpp"

namespace veskar {

// Bounds of the page-tree walk: the root is at depth 0 and a node deeper
// than 64 fails the walk; at most 1,048,576 nodes are visited.
inline constexpr size_t kPageWalkMaxDepth = 64;
inline constexpr size_t kPageWalkMaxNodes = 1'048'576;
// Inherited attributes are looked up on the page and at most 63 ancestors.
inline constexpr size_t kInheritedLookupMax = 64;

// PageList: the page dictionaries' ids in page order; |incomplete| is true
// when the list may not hold every page (the walk failed and the object
// model's own enumeration stands in, a page was a direct dictionary without
// an id, or no page was found). Callers that must see every page refuse or
// warn on |incomplete|.
struct PageList {
  std::vector<ObjectId> pages;
  bool incomplete = false;
};

// PdfProbe: what a quick look at PDF bytes found.
struct PdfProbe {
  enum class Kind { Encrypted, Unreadable, Readable };
  Kind kind = Kind::Unreadable;
  size_t page_count = 0;  // Readable only
  bool operator==(const PdfProbe&) const = default;
};

// PageGeometry: the effective page box (x0 < x1, y0 < y1) and the page's
// rotation in quarter turns (0-3).
struct PageGeometry {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  int quarter_turns = 0;
  bool operator==(const PageGeometry&) const = default;
};

// page_list returns the pages of |doc|: those of walk_page_tree (without the
// /Count check) from the trailer's catalog; when that cannot run or fails,
// the object model's own enumeration (page_ids, empty when it fails too)
// with |incomplete| set.
PageList page_list(const Document& doc);

// walk_page_tree walks the tree under the catalog's /Pages and returns one
// entry per page in page order: its object id, or none for a page written as
// a direct dictionary inside /Kids. With |count_check| every /Count present
// on an intermediate node must be an Integer equal to the pages below it.
// Fails with a sentence on a node deeper than 64 levels, more than 1,048,576
// nodes, a node reached twice, a node or entry that is missing or of the
// wrong kind, or (with |count_check|) a wrong /Count.
Result<std::vector<std::optional<ObjectId>>> walk_page_tree(const Document& doc, const Dictionary& catalog,
                                                            bool count_check);

// numbered_pages returns (page number counted from 1, page id) for every page
// of page_list.
std::vector<std::pair<size_t, ObjectId>> numbered_pages(const Document& doc);

// page_tree_incomplete returns page_list(doc).incomplete.
bool page_tree_incomplete(const Document& doc);

// inherited_page_attr returns the value (not resolved) of |key| on page
// |page| or on its nearest ancestor that has it (at most 64 dictionaries),
// or nullptr. A /Parent that is not a reference, or a node that is not a
// dictionary, ends the search with nullptr.
const Object* inherited_page_attr(const Document& doc, ObjectId page, std::string_view key);

// parse_box reads |obj| (resolved) as an array of exactly four finite
// numbers and returns the rectangle with its corners ordered, or none.
std::optional<Rect> parse_box(const Document& doc, const Object* obj);

// page_box_and_rotation returns the page's /MediaBox cut by its /CropBox
// (both inherited) and its /Rotate in quarter turns; none when a box is
// missing or unreadable, the boxes do not overlap, or /Rotate is not a
// number whose whole part is a multiple of 90.
std::optional<PageGeometry> page_box_and_rotation(const Document& doc, ObjectId page);

// probe_pdf classifies |bytes|: Encrypted when they load and are encrypted,
// or fail to load and contain "/Encrypt"; Unreadable when they fail to load
// otherwise; Readable with the page_list count when they load.
PdfProbe probe_pdf(std::string_view bytes);

// probe_loaded classifies |bytes| as probe_pdf does from |loaded|, their
// load already made, for a caller that goes on with the loaded document.
PdfProbe probe_loaded(std::string_view bytes, const Result<Document, PdfError>& loaded);

}  // namespace veskar
