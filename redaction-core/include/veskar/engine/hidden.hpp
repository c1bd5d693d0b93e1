// Stripping hidden content from a document being redacted: the structures
// no page draws that can still carry what a region removed (metadata,
// comments, signer identity, thumbnails, actions and scripts, embedded
// files) and the accessibility and replacement texts (/ActualText, /Alt,
// /E) of dictionaries and of marked content in content streams. The engine
// runs the strips after annotation removal, whatever the regions were, in
// this order: strip_metadata (unless metadata is kept on request),
// strip_comment_annotations, strip_signature_identity, strip_thumbnails,
// strip_document_actions, strip_dead_links, strip_embedded_files,
// strip_semantic_text. None of them fails: whatever cannot be read is left
// alone, and the engine's output check reports what survived.
//
// "Every dictionary of the document" below means each dictionary met by a
// by-value walk (arrays, dictionaries, stream dictionaries; references not
// followed) of every object of the table in ascending id order, then of the
// trailer.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "veskar/detect/removed_text_match.hpp"
#include "veskar/evidence/warning.hpp"
#include "veskar/pdf/content_ops.hpp"
#include "veskar/pdf/document.hpp"

namespace veskar {

// strip_metadata removes the trailer's /Info (and its object), the
// catalog's /PieceInfo and every /Metadata entry; the objects those entries
// led to and every /Type /Metadata stream are blanked in place when still
// referenced, else removed from the table.
void strip_metadata(Document& doc);

// strip_comment_annotations drops markup (comment) annotations from every
// page's /Annots, removing the objects of dropped references; then every
// markup annotation object left in the table becomes an empty dictionary
// when still referenced, else is removed.
void strip_comment_annotations(Document& doc);

// strip_signature_identity removes /Name, /ContactInfo, /Reason, /Location
// and /M from every signature dictionary in the objects and in the trailer
// (but not under /Root, /Size, /ID, /Encrypt, /Info or /Prev); the signature
// value and its byte range stay.
void strip_signature_identity(Document& doc);

// strip_thumbnails removes /Thumb from every page (the image object stays,
// no longer referenced by the page).
void strip_thumbnails(Document& doc);

// strip_document_actions removes the catalog's /OpenAction, the /JavaScript
// name tree, every /AA and every action-shaped /A; returns the number of /A
// entries removed.
uint64_t strip_document_actions(Document& doc);

// strip_dead_links drops from every page's /Annots the link annotations left
// with neither /A nor /Dest; returns how many were dropped.
uint64_t strip_dead_links(Document& doc);

// strip_embedded_files replaces by null every embedded file stream reached
// from the /EmbeddedFiles name tree and from /AF entries (related files
// followed to a depth of 32), and removes the /EmbeddedFiles entry and every
// /AF entry.
void strip_embedded_files(Document& doc);

// document_actions_disclosure returns the disclosure the engine makes when
// strip_document_actions removed |count| (not zero) actions.
std::string document_actions_disclosure(uint64_t count);

// dead_links_disclosure returns the disclosure for |count| (not zero) links
// dropped by strip_dead_links.
std::string dead_links_disclosure(uint64_t count);

// ---- semantic text ----------------------------------------------------------

// kSemanticRawNestingMax: the deepest nesting of arrays and dictionaries the
// raw splice reads inside a content stream; deeper input is refused.
inline constexpr size_t kSemanticRawNestingMax = 32;

// kSemanticStreamCap: the decode cap of a content stream outside pages.
inline constexpr size_t kSemanticStreamCap = 33'554'432;

// The reasons a stream's semantic text cannot be removed.
inline constexpr std::string_view kSemanticInlineImageReason = "it also carries an inline image (BI/ID/EI)";
inline constexpr std::string_view kSemanticReencodeReason = "it could not be re-encoded";
inline constexpr std::string_view kSemanticRawSpliceReason =
    "it carries a d0/d1 glyph-metric operator, which the PDF object model cannot round-trip, and its "
    "/ActualText, /Alt, or /E payload could not be confidently located in the raw bytes to splice out";

// OperandStrip: what the operand strip did with one content stream.
struct OperandUnchanged {
  bool operator==(const OperandUnchanged&) const = default;
};
struct OperandRewritten {
  std::string bytes;     // the new content
  uint64_t removed = 0;  // keys (parsed mode) or spliced pairs (raw mode)
  bool operator==(const OperandRewritten&) const = default;
};
struct OperandRefused {
  std::string reason;
  bool operator==(const OperandRefused&) const = default;
};
using OperandStrip = std::variant<OperandUnchanged, OperandRewritten, OperandRefused>;

// strip_semantic_operands removes /ActualText, /Alt and /E from the
// property dictionaries of the BDC and DP operations of one stream that
// carry such a string. Without |raw| it re-encodes |ops| with the keys gone
// (parsed mode); with |raw|, the stream's decoded bytes, it cuts each
// string-valued key and its value out of those bytes and keeps every other
// byte (raw mode, for Type 3 glyph procedures, whose d0/d1 operators the
// encoder does not keep byte for byte). A stream with an inline image, one
// that cannot be re-encoded, or one whose payload the raw reader cannot
// locate with certainty is refused and must stay as it is. The operations
// of |keep| (indices, ascending; parsed mode only) keep their /ActualText
// and lose only /Alt and /E.
OperandStrip strip_semantic_operands(const std::vector<ContentOp>& ops, std::optional<std::string_view> raw,
                                     std::span<const size_t> keep = {});

// SemanticStrip: how many values strip_semantic_text removed (dictionary
// entries, operand keys and spliced pairs) and the streams it could not
// clean: "page {}" / "page {}: {reason}" in page order, then "content stream
// (N, G) (Form XObject, pattern, or Type3 glyph): {reason}" in id order.
struct SemanticStrip {
  uint64_t removed = 0;
  std::vector<std::string> unremovable;
};

// strip_semantic_text removes every string-valued /E, /Alt and /ActualText
// (direct, or a reference to a string object) from every dictionary of the
// document, and the same payloads from the marked-content operands of every
// page's content and of every Form XObject, tiling pattern and Type 3 glyph
// procedure. Content that cannot be read is passed over.
// With |removed|, the removed text, a page's /ActualText stays where it can
// be tied to its content (marked_semantic_payloads) and holds none of the
// removed text (replacement_text_verdict Keep): the rewrite already took it
// from every sequence a region touched, and untouched words still copy and
// search as their producer wrote them.
SemanticStrip strip_semantic_text(Document& doc, LazyNeedleMatcher* removed = nullptr);

// semantic_text_disclosure returns the disclosure for |removed| (not zero)
// values.
std::string semantic_text_disclosure(uint64_t removed);

// semantic_text_warnings returns one warning of kind
// engine_semantic_text_unremovable, without a page, per unremovable stream.
std::vector<EngineWarning> semantic_text_warnings(const SemanticStrip& strip);

}  // namespace veskar
