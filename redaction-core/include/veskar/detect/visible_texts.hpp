// Label sources: the human-visible text of a document that lives outside
// page content (bookmark titles, form tooltips and export names, structure
// element titles, annotation descriptions), gathered with the page each
// belongs to and the object that holds it, plus notes naming whatever could
// not be inspected. Read-only and bounded: each family is walked with its
// own entry limit and loop guard.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "veskar/pdf/object.hpp"
#include "veskar/pdf/page_list.hpp"

namespace veskar {

class Document;

inline constexpr uint64_t kLabelWalkLimit = 500'000;

// LabelKind: the kinds of label text, in this order.
enum class LabelKind : uint8_t {
  bookmark_title = 0,          // /Title of an outline item
  form_tooltip = 1,            // /TU of a form field or widget
  form_export_name = 2,        // /TM of a form field or widget
  tag_title = 3,               // /T of a structure element
  annotation_description = 4,  // /Contents of an annotation that is not a comment
};

// EntryLocation: the object holding a text; none when the text sits in a
// dictionary that is not an indirect object of its own.
struct EntryLocation {
  std::optional<ObjectId> object;

  static EntryLocation direct() { return {}; }
  static EntryLocation of(ObjectId id) { return {id}; }
  bool is_direct() const { return !object.has_value(); }
  bool operator==(const EntryLocation&) const = default;
};

// LabelSource: one label text. |text| is none when the entry is present but
// cannot be decoded (never counted as clean); otherwise the decoded text
// with invisible characters kept. |page| counts from 1.
struct LabelSource {
  std::optional<std::string> text;
  std::optional<uint32_t> page;
  EntryLocation location;
  LabelKind kind = LabelKind::bookmark_title;
};

// LabelSources: the sources in collection order and the notes; any note
// means the collection is incomplete.
struct LabelSources {
  std::vector<LabelSource> sources;
  std::vector<std::string> notes;
};

using PageNumberMap = std::unordered_map<ObjectId, uint32_t, ObjectIdHash>;

// The page maps take the document's page_list, which callers read once.

// build_page_number_map maps each page object to its page number (from 1);
// a page object listed twice keeps the later number.
PageNumberMap build_page_number_map(const PageList& pages);

// build_annotation_page_map maps each annotation reference listed in a
// page's /Annots to the first page that lists it. Pages that cannot be read
// and entries that are not references are passed over.
PageNumberMap build_annotation_page_map(const Document& doc, const PageList& pages);

// collect_label_sources gathers bookmarks, form fields (with widgets found
// on pages), the structure tree and other annotations, in that order.
LabelSources collect_label_sources(const Document& doc);

}  // namespace veskar
