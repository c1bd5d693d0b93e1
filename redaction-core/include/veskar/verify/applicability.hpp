// Applicability evidence: the facts from which the release-check registry
// decides, from the delivered file itself, whether a form, semantic or
// recognised-text surface is present, so that a report cannot call a check
// inapplicable when the file shows otherwise. Small tests on dictionaries and
// bytes, the recognition of the program's own invisible signature field, a
// scan that sets eight document-feature flags, and a scan that runs a byte
// test over every content stream. Nothing here changes the document or
// fails: a stream that cannot be read in full is never "not found".
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "veskar/content/read.hpp"
#include "veskar/pdf/decoded_stream.hpp"
#include "veskar/pdf/document.hpp"
#include "veskar/pdf/inflate.hpp"
#include "veskar/pdf/object.hpp"

namespace veskar {

// kMaxScannedContentIds: the most /Contents elements passed on per page, one
// more than the page reader joins, so that a longer array reads as
// incomplete rather than silently shortened.
inline constexpr size_t kMaxScannedContentIds = kMaxPageContentStreams + 1;

// has_exactly_keys returns true when |dict| has as many entries as |keys|
// and every one of |keys|.
bool has_exactly_keys(const Dictionary& dict, std::initializer_list<std::string_view> keys);

// key_is_name returns true when the value under |key| is a direct name with
// exactly the bytes |name| (a reference to one is false).
bool key_is_name(const Dictionary& dict, std::string_view key, std::string_view name);

// all_zero_numbers returns true when every element is the integer 0 or a
// real equal to 0 (negative zero included); true for no elements.
bool all_zero_numbers(std::span<const Object> elements);

// array_contains_reference returns true when an element is a reference to
// |id| (number and generation).
bool array_contains_reference(std::span<const Object> elements, ObjectId id);

// is_utc_pdf_date returns true for exactly "D:" followed by 14 ASCII digits
// and "Z".
bool is_utc_pdf_date(std::string_view bytes);

// der_contents_then_zeros returns true when |bytes| are all zero (an unfilled
// placeholder, empty included), or one DER SEQUENCE with a minimal length of
// at most three length bytes followed only by zero bytes.
bool der_contents_then_zeros(std::string_view bytes);

// has_non_null_key returns true when |key| is present and not null; a
// reference is followed once: to null false, to anything else or to a
// missing object true (absence cannot be proven).
bool has_non_null_key(const Document& doc, const Dictionary& dict, std::string_view key);

// DocumentFeatures: eight flags, only ever set, accumulated over many calls.
struct DocumentFeatures {
  bool widget = false;                  // /Subtype resolves to /Widget
  bool form_field = false;              // /FT present and not null
  bool form_label = false;              // /TU or /TM
  bool alternate_text = false;          // /ActualText or /Alt
  bool expansion_text = false;          // /E resolves to a string
  bool structure_reference = false;     // /StructParent or /StructParents
  bool accessible_name = false;         // /Contents resolves to a string
  bool unresolvable_reference = false;  // a reference to a missing object
  bool operator==(const DocumentFeatures&) const = default;
};

// scan_object_features sets the flags of every dictionary inside |obj|
// (array elements, dictionary values, a stream's dictionary; references are
// not followed, only looked up for the unresolvable-reference flag).
void scan_object_features(const Document& doc, const Object& obj, DocumentFeatures& features);

// scan_dictionary_features sets the flags of |dict| and of every value in it.
void scan_dictionary_features(const Document& doc, const Dictionary& dict, DocumentFeatures& features);

// ContentScan: what scan_content_streams found, with its code.
enum class ContentScan : uint8_t {
  Found = 0,
  NotFound = 1,
  NotFoundUnreadable = 2,  // nothing found, but a stream was not fully read or parsed
  PageTreeUnreadable = 3,  // nothing found and the page tree could not be walked
};

using ContentBytesTest = std::function<bool(std::string_view)>;

// scan_content_streams runs |test| over each page's joined content (pages in
// page-tree order), then over every form, tiling pattern, Type 3 glyph
// procedure and annotation appearance stream in ascending id order; it stops
// at the first match.
ContentScan scan_content_streams(const Document& doc, const ContentBytesTest& test);

// scan_content_streams with several tests reads each stream once for all of
// them; each answer is the one the test would get scanned alone.
std::vector<ContentScan> scan_content_streams(const Document& doc, std::span<const ContentBytesTest> tests);

// has_marked_content_operator returns true when BDC, BMC, DP or MP stands in
// |bytes| as a token (bounded by white space, a delimiter or either end).
bool has_marked_content_operator(std::string_view bytes);

// has_text_layer_tag returns true when a name in |bytes|, "#" escapes
// decoded, is exactly VeskarOCR: the tag the redaction engine writes around
// its invisible recognised-text layer.
bool has_text_layer_tag(std::string_view bytes);

// OwnSignatureField: the three objects of the program's own invisible
// signature field.
struct OwnSignatureField {
  ObjectId acroform;
  ObjectId widget;
  ObjectId signature;
  bool operator==(const OwnSignatureField&) const = default;
};

// own_signature_field returns the catalog's /AcroForm when it is exactly the
// invisible signature field the program writes, with its widget and
// signature dictionary; none for anything else, however slight the
// difference, so that any other form counts as a form.
std::optional<OwnSignatureField> own_signature_field(const Document& doc);

// EmbeddedStreamRead: one content stream outside page content, as the
// applicability and text-layer scans read it.
struct EmbeddedStreamRead {
  enum class Kind { Skipped, Unreadable, Read };
  Kind kind = Kind::Unreadable;  // Skipped: a null object
  DecodedStream decoded;         // Read only
};

// embedded_and_appearance_ids returns, ascending and without repeats, the
// ids of the document's forms, tiling patterns, Type 3 glyph procedures and
// every id an annotation appearance names (present or not).
std::vector<ObjectId> embedded_and_appearance_ids(const Document& doc);

// read_embedded_stream returns object |id| decoded within kStreamContentCap
// (32 MiB), drawn from |budget| when one is given; Unreadable when it is
// missing or not a stream.
EmbeddedStreamRead read_embedded_stream(const Document& doc, ObjectId id, DecodeBudget* budget = nullptr);

// PageContentIds: the content stream ids of one page as the scans take them.
struct PageContentIds {
  std::vector<ObjectId> ids;
  bool malformed = false;  // /Contents or one of its elements is of a kind that names no stream
  bool truncated = false;  // more than kMaxScannedContentIds elements
};

// page_content_ids returns the ids of |page|'s /Contents: none when absent or
// null; each reference of an array (direct or behind one reference), null
// elements skipped, at most kMaxScannedContentIds; the one id of a reference
// to anything else or to a missing object.
PageContentIds page_content_ids(const Document& doc, const Dictionary& page);

}  // namespace veskar
