// Writer of our own PDF object model: values in PDF syntax and whole
// documents as one revision with a classic cross-reference table.
#pragma once

#include <string>
#include <string_view>

#include "veskar/base/result.hpp"
#include "veskar/pdf/document.hpp"
#include "veskar/pdf/object.hpp"

namespace veskar {

// format_real returns |value| in fixed notation with the fewest digits that
// read back as the same 32-bit float, never an exponent, always with a
// decimal point ("0.1", "0.0000001", "12.0"); minus zero is "0.0". Non-finite
// values cannot occur in the model; they are written as "0.0".
std::string format_real(float value);

// format_name returns "/" and the name's bytes, with every byte outside "!"
// to "~", "#" and the delimiters written as "#XX" (upper-case hexadecimal).
std::string format_name(std::string_view bytes);

// write_value appends |value| in PDF syntax to |out|. Streams cannot be
// written as values (Type error); nesting beyond kMaxNesting is a Limit
// error. With |allow_references| false a reference is a Type error.
PdfStatus write_value(std::string& out, const Object& value, bool allow_references = true);

// save_document returns the whole document as PDF bytes: header "%PDF-" with
// the document's version, every object in ascending id order under its own
// number and generation ("N G obj"), each stream with /Length set to its
// data, a classic cross-reference table, and a trailer made of the
// document's trailer without /Prev, /XRefStm and /Size, with /Size set.
// Cross-reference streams read at load and object streams whose members were
// expanded are left out (their numbers become free). Fails for an encrypted
// document, two objects sharing a number, an object number above
// kMaxXrefEntries, or a value that cannot be written.
Result<std::string, PdfError> save_document(const Document& doc);

// save_document_to_file writes save_document()'s bytes to |path|, created or
// truncated with mode 0600 (a symbolic link at |path| is refused). The bytes
// are streamed through a bounded buffer, never held whole; a save that fails
// part-way removes the file.
PdfStatus save_document_to_file(const Document& doc, const std::string& path);

// save_document_to_new_file is save_document_to_file for a file that must
// not exist yet (created exclusively, mode 0600, a symbolic link refused).
PdfStatus save_document_to_new_file(const Document& doc, const std::string& path);

}  // namespace veskar
