// Walks over the parts of a document outside page content that redaction
// and its verification must see: form fields and their values, signature
// dictionaries, a page's inherited resources, and the embedded-file name
// tree with the names of file specifications. Every walk is bounded and,
// where the file could loop, guarded against loops. All but the
// embedded-file walk are tolerant: unreadable parts are skipped, cut short at
// their bounds or counted as stated, never reported as errors.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "veskar/base/engine_error.hpp"
#include "veskar/base/result.hpp"
#include "veskar/base/utf8.hpp"
#include "veskar/pdf/document.hpp"
#include "veskar/pdf/object.hpp"

namespace veskar {

// Bounds of the walks.
inline constexpr size_t kFieldAncestryMax = 16;                // a field and 15 ancestors
inline constexpr size_t kAnnotationAncestryMax = 16;           // /Parent steps above an annotation
inline constexpr size_t kFieldObjectsMax = 65'536;             // objects popped from the /AcroForm walk
inline constexpr size_t kResourceChainMax = 65;                // a node and 64 ancestors
inline constexpr size_t kEmbeddedFilesMaxDepth = 32;           // below the name tree's root
inline constexpr size_t kEmbeddedFilesMaxEntries = 1'048'576;  // names and file specifications together

using DictPredicate = std::function<bool(const Dictionary&)>;

// is_widget_or_field returns true when "Subtype" resolves to the name
// "Widget", or |dict| has the key "FT" or the key "V".
bool is_widget_or_field(const Document& doc, const Dictionary& dict);

// is_signature_dict returns true when "Type" resolves to the name "Sig" or
// "DocTimeStamp", or |dict| has both "ByteRange" and "Contents".
bool is_signature_dict(const Document& doc, const Dictionary& dict);

// any_dict_in_object returns true when |accept| accepts a dictionary reachable
// from |obj| through direct arrays, dictionaries and stream dictionaries
// (references are not followed): each dictionary is tested before its values,
// in order, and the first acceptance ends the walk. The walk keeps its own
// stack, so deep nesting costs memory in proportion to the object, not
// call-stack depth.
bool any_dict_in_object(const Document& doc, const Object& obj, const DictPredicate& accept);

// any_dict_in_dict is any_dict_in_object starting at a dictionary.
bool any_dict_in_dict(const Document& doc, const Dictionary& dict, const DictPredicate& accept);

// value_is_set returns whether a field value counts as set: null, the name
// "Off" and an empty string do not; a reference is judged by what it leads
// to, and one that cannot be resolved counts as set; every other kind does.
bool value_is_set(const Document& doc, const Object& value);

// field_has_value returns true when the field or one of its ancestors (the
// field and at most 15 ancestors through "Parent") has a set "V", "DV" or
// "RV".
bool field_has_value(const Document& doc, const Dictionary& field);

// untestable_field_values returns no sentence, or one note counting the
// form-field values that no page annotation carries (so that no region test
// reaches them); at most 65,536 objects of the /AcroForm field tree are
// examined.
std::vector<std::string> untestable_field_values(const Document& doc);

// count_untestable_field_values returns the number that note counts (0 when
// there is no note).
size_t count_untestable_field_values(const Document& doc);

// inherited_resources_chain returns owned copies of the "Resources"
// dictionaries of node |id| and its ancestors, innermost first (at most 65
// nodes; a /Parent loop stops the walk).
std::vector<Dictionary> inherited_resources_chain(const Document& doc, ObjectId id);

// next_xobject_dict returns an owned copy of the first "XObject" entry among
// |dicts|, in order, that resolves to a dictionary, or none.
std::optional<Dictionary> next_xobject_dict(const Document& doc, std::span<const Dictionary> dicts);

// catalog_names_dict returns an owned copy of the "Names" dictionary of the
// catalog |catalog|, or none.
std::optional<Dictionary> catalog_names_dict(const Document& doc, ObjectId catalog);

// collect_embedded_files returns the /EmbeddedFiles name tree's /Names
// entries (name and file specification alternating, owned copies) in tree
// order; empty without a tree. A /Names or /Kids array that several nodes
// share is walked once. Fails (kind Pdf) with "EmbeddedFiles name tree
// exceeds maximum depth", "EmbeddedFiles name tree holds more than 1048576
// entries", "cyclic EmbeddedFiles name tree", "invalid
// EmbeddedFiles name-tree node", "invalid EmbeddedFiles /Names array",
// "odd-length EmbeddedFiles /Names array" or "invalid EmbeddedFiles /Kids
// array".
Result<std::vector<Object>, EngineError> collect_embedded_files(const Document& doc, ObjectId catalog);

// filespec_has_name returns true when the file specification resolves to a
// dictionary whose direct String "UF", or failing that "F", read as UTF-8
// (invalid sequences replaced), equals |name|.
bool filespec_has_name(const Document& doc, const Object& filespec, std::string_view name);

// text_string_equals returns true when |obj| (for a reference, the object
// found by raw lookup) is a String one of whose readings equals |name|: its
// bytes as UTF-8; after FE FF big-endian UTF-16; after FF FE little-endian
// UTF-16; after EF BB BF UTF-8 (invalid sequences and unpaired surrogates
// replaced, a final odd byte ignored).
bool text_string_equals(const Document& doc, const Object& obj, std::string_view name);

// names_pair_key_is returns true when |piece| has exactly two elements and
// the first is a direct String whose bytes as UTF-8 equal |name|.
bool names_pair_key_is(std::span<const Object> piece, std::string_view name);

// partition_filespecs returns copies of |filespecs| in order split into
// those named by none of |names| and those named by one.
std::pair<std::vector<Object>, std::vector<Object>> partition_filespecs(const Document& doc,
                                                                        std::span<const Object> filespecs,
                                                                        std::span<const std::string> names);

}  // namespace veskar
