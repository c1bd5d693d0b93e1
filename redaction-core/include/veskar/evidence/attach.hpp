// Attachments: the program's own evidence embedded into a PDF as a named
// file (replacing an earlier file of the same name), where the embedded
// file's raw data starts in the saved bytes, reading an embedded file back by
// name with a fixed list of refusals, and removing the objects a replaced or
// stripped attachment leaves behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "veskar/base/engine_error.hpp"
#include "veskar/base/result.hpp"
#include "veskar/pdf/document.hpp"
#include "veskar/pdf/object.hpp"

namespace veskar {

// kMaxAttachmentRead: the most bytes an attachment is decoded to when read.
inline constexpr size_t kMaxAttachmentRead = 16'777'216;

// AttachedPdf: the PDF with the file embedded and the id of the
// embedded-file stream.
struct AttachedPdf {
  std::string bytes;
  ObjectId stream;
};

// AttachmentRead: the answer of read_attachment.
struct AttachmentAbsent {
  bool operator==(const AttachmentAbsent&) const = default;
};
struct AttachmentBytes {
  std::string data;
  bool operator==(const AttachmentBytes&) const = default;
};
struct AttachmentRefused {
  std::string reason;  // why the file cannot be trusted as read
  bool operator==(const AttachmentRefused&) const = default;
};
using AttachmentRead = std::variant<AttachmentAbsent, AttachmentBytes, AttachmentRefused>;

// attach_to_pdf loads |pdf|, embeds |data| as |name| (embed_file) and saves.
// Fails (kind Pdf) with the object model's error text when the bytes do not
// load or the document cannot be saved, and with embed_file's error.
Result<AttachedPdf, EngineError> attach_to_pdf(std::string_view pdf, std::string_view name, std::string_view media_type,
                                               std::string_view description, std::string_view data);

// embed_file adds |data| to |doc| as the embedded file |name| of type
// |media_type|: a new embedded-file stream and file specification, the
// embedded-files tree rebuilt as one node without earlier entries of the
// name, the catalog's /Names and /AF pointed at them, and the objects the
// earlier structure leaves unreferenced removed. Returns the embedded-file
// stream's id. Fails (kind Pdf) without /Root, with an unreadable name tree,
// or a catalog that is not a dictionary; |doc| must then be abandoned.
Result<ObjectId, EngineError> embed_file(Document& doc, std::string_view name, std::string_view media_type,
                                         std::string_view description, std::string_view data);

// stream_data_offset returns the byte offset in |pdf| at which the raw data
// of stream |id| begins, found through the file's own cross-reference table;
// none when the entry, the object header, the dictionary or the "stream"
// keyword is not where and as expected.
std::optional<uint64_t> stream_data_offset(std::string_view pdf, ObjectId id);

// require_stream_offset is stream_data_offset, failing (kind Pdf) with
// "embedded-file stream offset could not be located from the xref".
Result<uint64_t, EngineError> require_stream_offset(std::string_view pdf, ObjectId id);

// catalog_reference returns the trailer's /Root reference, or fails (kind
// Pdf) with "no /Root in trailer".
Result<ObjectId, EngineError> catalog_reference(const Document& doc);

// embedded_files_tree_ids returns the ids a rebuilt embedded-files tree makes
// obsolete: the catalog's /Names dictionary when indirect, and each node,
// /Names array and /Kids array of the tree that is referenced (to depth 32),
// each once.
std::vector<ObjectId> embedded_files_tree_ids(const Document& doc, ObjectId catalog);

// prune_attachment_objects deletes the candidates that nothing references,
// in passes (a deleted dictionary's /EF and /RF references join the
// candidates), until a pass deletes nothing.
void prune_attachment_objects(Document& doc, std::vector<ObjectId> candidates);

// read_attachment returns the decoded data of the embedded file |name| of
// |pdf|, Absent when the embedded-files tree does not name it, or a refusal
// saying why the data cannot be trusted as read. Never fails.
AttachmentRead read_attachment(std::string_view pdf, std::string_view name);

// read_audit_attachment returns the bytes of "veskar-audit.json", or none
// when it is absent or refused.
std::optional<std::string> read_audit_attachment(std::string_view pdf);

// has_attachment returns true when |pdf| carries an attachment named |name|
// anywhere: in its embedded-files tree (the entries read before a part of
// the tree that cannot be read count, and so do those after it), or as a
// file specification, an /AF element or a /Names key in any object
// reachable from the trailer. Bytes that do not load are judged by whether
// |name| occurs in them at all.
bool has_attachment(std::string_view pdf, std::string_view name);

// attachment_save_error returns the failure "remove attachments: save: {}"
// (kind Pdf) of a failed save, or none when the save succeeded.
std::optional<EngineError> attachment_save_error(const Result<std::string, PdfError>& saved);

// object_as_array returns the array |obj| is, or nullptr.
const Array* object_as_array(const Object& obj);

}  // namespace veskar
