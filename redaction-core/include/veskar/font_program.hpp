// Embedded font programs: the first readers of a font's own glyph program
// that the simple-font table needs (the program stream under the font
// descriptor, the TrueType table directory, the clear-text tokens of a
// Type 1 program and its PostScript integers). Each reader is bounded,
// accepts only the strict form and answers "not read" rather than guess.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "veskar/font_encoding.hpp"
#include "veskar/pdf_document.hpp"
#include "veskar/pdf_object.hpp"

namespace veskar {

// kFontProgramCap: every font program, CMap and ToUnicode stream is decoded
// under this cap and (except ToUnicode) used only when decoded in full.
inline constexpr size_t kFontProgramCap = 8'388'608;
// kMaxSfntTables: accepted number of tables in a TrueType table directory.
inline constexpr uint16_t kMaxSfntTables = 64;

// font_file_stream returns the stream under |key| ("FontFile", "FontFile2" or
// "FontFile3") of the font's /FontDescriptor, each looked up directly and
// resolved; nullptr when the descriptor is not a dictionary or the entry is
// not a stream.
const Object* font_file_stream(const Document& doc, const Dictionary& font, std::string_view key);

// decode_font_program returns the decoded bytes of |stream| when it decodes
// completely within kFontProgramCap, else none.
std::optional<std::string> decode_font_program(const Document& doc, const Object& stream);

// sfnt_table returns the offset and length of table |tag| in a TrueType
// program (version 0x00010000 or "true", 1 to 64 tables, the directory
// within the data); the first record with the tag is taken and must lie
// within the data. None otherwise.
std::optional<std::pair<size_t, size_t>> sfnt_table(std::string_view program, std::string_view tag);

// type1_clear_tokens returns the tokens of a Type 1 program's clear text up
// to (not including) the first token "eexec": white space separates tokens,
// "%" comments run to the end of the line, a balanced string becomes the
// token "()", each of ( ) < > [ ] { } stands alone, and any other run up to
// white space or a delimiter is one token (a leading "/" belongs to it).
// None for empty input, an unterminated string or no "eexec" token.
std::optional<std::vector<std::string>> type1_clear_tokens(std::string_view clear_text);

// postscript_integer reads a decimal integer with an optional plus sign, or
// the radix form base#digits with a base of 2 to 36; none otherwise.
std::optional<int64_t> postscript_integer(std::string_view token);

// ModelFontProgramReaders: the readers above as the simple-font table's
// FontProgramReaders.
class ModelFontProgramReaders final : public FontProgramReaders {
 public:
  std::optional<std::vector<std::string>> type1_clear_tokens(std::string_view clear_text) const override;
  std::optional<int64_t> postscript_integer(std::string_view token) const override;
  std::optional<std::pair<size_t, size_t>> sfnt_table(std::string_view program, std::string_view tag) const override;
};

}  // namespace veskar
