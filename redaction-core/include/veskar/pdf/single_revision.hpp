// Single-revision proof: decides from the raw bytes alone, without any PDF
// library, that a file holds exactly one revision. An incremental update
// leaves the earlier revision inside the file, and with it whatever the update
// removed, so a redacted output must be one revision only.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "veskar/base/result.hpp"

namespace veskar {

// RevisionProofFailure: why the single revision could not be proven.
// |earlier_revision| is true when the bytes show that an earlier revision
// survives, false when the proof failed for another reason.
struct RevisionProofFailure {
  std::string message;
  bool earlier_revision = false;
  bool operator==(const RevisionProofFailure&) const = default;
};

// seal_tail_start returns the position of the line feed that begins the
// file's last line when that line is a seal tail exactly as the sealers
// write it ("%%VESKAR-SEAL v1 " with a 64- and a 128-digit lower-case
// hexadecimal token, or "%%VESKAR-SEAL v2 " with two decimal numbers, one
// space between them) and a single line feed ends the file; else none. A
// seal line anywhere else, or in any other form, is content like any other:
// it must not hide the bytes after it from a proof about the file.
std::optional<size_t> seal_tail_start(std::string_view bytes);

// prove_single_revision succeeds when |bytes| start with "%PDF-", end (before
// an optional seal tail, see seal_tail_start) with one well-formed startxref frame whose
// offset points at a cross-reference table or stream without /Prev (or at the
// first-page table of a linearized file: its linearization dictionary records
// the file's exact length, its /Prev names a main table without /Prev, and
// the two tables list no object in common), and hold exactly one revision
// terminator. Otherwise it fails with the reason.
Result<void, RevisionProofFailure> prove_single_revision(std::string_view bytes);

// skip_pdf_white returns the first position at or after |pos| that is not
// NUL, TAB, LF, FF, CR or SP (or the end of |bytes|).
size_t skip_pdf_white(std::string_view bytes, size_t pos);

// obj_header_end returns the position just after "obj" when |bytes| start
// with an object header (digits, white space, digits, white space, "obj"
// followed by the end, white space or "<"), or none.
std::optional<size_t> obj_header_end(std::string_view bytes);

// find_bytes returns the first position of |needle| in |haystack| at or after
// |from|, or none.
std::optional<size_t> find_bytes(std::string_view haystack, std::string_view needle, size_t from = 0);

// is_revision_terminator returns true when the "startxref" at |pos| of |data|
// is followed by an offset (1 to 20 digits, below the data length), white
// space and "%%EOF", and the offset leads to "xref" or to an object header
// whose text before "stream" names /XRef.
bool is_revision_terminator(std::string_view data, size_t pos);

}  // namespace veskar
