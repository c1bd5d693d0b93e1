// Raw PDF lexer: looks at a file's bytes exactly as stored (earlier
// revisions, the layout between objects, the links between cross-reference
// sections) without building objects. Allocates only the names and header
// lists it returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veskar {

class Document;

// is_pdf_white returns true for the six white-space bytes of PDF: NUL, tab,
// line feed, form feed, carriage return and space.
inline bool is_pdf_white(uint8_t c) { return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32; }

// starts_at returns true when |bytes| holds |what| at |pos|; false when |pos|
// lies past the end.
inline bool starts_at(std::string_view bytes, size_t pos, std::string_view what) {
  return pos <= bytes.size() && bytes.substr(pos, what.size()) == what;
}

// ObjHeader: an object header "N G obj" found in raw bytes; |offset| is the
// position of the header's first digit.
struct ObjHeader {
  uint32_t number = 0;
  uint16_t generation = 0;
  uint64_t offset = 0;
  bool operator==(const ObjHeader&) const = default;
};

// RawValueScan: the result of scan_raw_value.
struct RawValueScan {
  enum class Kind { Other, Unsigned, Malformed };
  Kind kind = Kind::Malformed;
  uint64_t value = 0;  // Unsigned only
  size_t end = 0;      // Other and Unsigned: the position after the value
  bool operator==(const RawValueScan&) const = default;
};

// XrefLinks: the /Prev and /XRefStm offsets of one cross-reference section.
struct XrefLinks {
  std::optional<uint64_t> prev;
  std::optional<uint64_t> xref_stm;
  bool operator==(const XrefLinks&) const = default;
};

// EofSections: the end positions (just past "%%EOF") of every
// non-overlapping "%%EOF" of a file, in file order, as the caller found them.
struct EofSections {
  std::vector<uint64_t> ends;
};

// find_eof_markers returns the position just past every "%%EOF" of |bytes|,
// in file order.
EofSections find_eof_markers(std::string_view bytes);

// NameToken: the raw bytes of a name after "/" and the position after it.
struct NameToken {
  std::string_view raw;
  size_t end = 0;
};

// HeaderParse: a parsed object header and the position after "obj".
struct HeaderParse {
  uint32_t number = 0;
  uint16_t generation = 0;
  size_t end = 0;
};

// XrefTableSkip: whether a classic table was read and where it ends.
struct XrefTableSkip {
  bool ok = false;
  size_t end = 0;
};

// skip_ws_comments returns the first position at or after |pos| that is
// neither white space nor inside a comment (or the end).
size_t skip_ws_comments(std::string_view bytes, size_t pos);

// is_pdf_delimiter returns true for ( ) < > [ ] { } / %.
bool is_pdf_delimiter(uint8_t byte);

// scan_name_token returns the raw name after the "/" at |pos| (possibly
// empty) and its end, or none when the byte at |pos| is not "/".
std::optional<NameToken> scan_name_token(std::string_view bytes, size_t pos);

// unescape_name returns the name's bytes with "#" escapes decoded (two
// hexadecimal digits, or "+" and one), or none for a malformed escape.
std::optional<std::string> unescape_name(std::string_view raw);

// parse_u32_digits reads 1 to 10 ASCII digits at |pos| whose value fits 32
// bits; returns the value and the position after them, or none.
std::optional<std::pair<uint32_t, size_t>> parse_u32_digits(std::string_view bytes, size_t pos);

// parse_obj_header reads "N G obj" at the start of |bytes| (single or
// repeated white space between, no comments, generation below 65,536).
std::optional<HeaderParse> parse_obj_header(std::string_view bytes);

// find_obj_headers returns every object header that starts the bytes or
// follows a white-space byte, in file order.
std::vector<ObjHeader> find_obj_headers(std::string_view bytes);

// literal_string_end returns the position just past the literal string that
// opens with the "(" at |pos| (parentheses balanced, a backslash escaping
// the byte after it), or none when the bytes end first.
std::optional<size_t> literal_string_end(std::string_view bytes, size_t pos);

// scan_raw_value skips one value at |pos| without building it. Callers pass
// depth 0; a depth of 17 or more is Malformed.
RawValueScan scan_raw_value(std::string_view bytes, size_t pos, size_t depth);

// next_table_number skips white space and comments from |pos| and reads a
// run of 1 to 10 ASCII digits. |pos| moves past the digit run even when the
// run is too long; none when there is no run or it is too long.
std::optional<uint64_t> next_table_number(std::string_view bytes, size_t& pos);

// skip_xref_table reads the subsections of a classic table from |pos| (just
// after "xref"); ok when at least one complete subsection was read, with the
// position after its last row.
XrefTableSkip skip_xref_table(std::string_view bytes, size_t pos);

// read_xref_links returns the /Prev and /XRefStm of the section at
// |offset| (a classic table with its trailer, or a cross-reference stream's
// dictionary), or none when the section is malformed.
std::optional<XrefLinks> read_xref_links(std::string_view bytes, size_t offset);

// is_plain_structure returns true when |bytes| hold only white space,
// comments, objects whose headers are in |headers|, classic tables,
// startxref lines and at most one trailer with only the plain keys.
bool is_plain_structure(std::string_view bytes, const std::vector<ObjHeader>& headers);

// is_linearized_file returns true when the file is linearized with a plain
// first part that the loaded document's cross-reference table agrees with.
// False without a document or with fewer than two "%%EOF" ends.
bool is_linearized_file(const Document* doc, std::string_view bytes, const EofSections& eofs);

}  // namespace veskar
