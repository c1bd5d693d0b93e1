// The font model: one analysed record per font dictionary (FontInfo) that
// says how shown bytes split into codes, how wide each code is, which text
// each code stands for and how far that text can be trusted; the page's
// fonts by resource name (PageFonts); and the per-code lookups the text
// interpreter and the rewriter make. Analysis never fails: whatever cannot
// be read counts as absent, every bound truncates, and flags carry the doubt.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "veskar/font/cmap.hpp"
#include "veskar/font/encoding.hpp"
#include "veskar/pdf/document.hpp"
#include "veskar/pdf/object.hpp"

namespace veskar {

// Bounds of a composite font's /W array.
inline constexpr size_t kMaxWidthCodes = 131'072;       // distinct codes with a width
inline constexpr size_t kMaxWidthsProcessed = 524'288;  // widths read in all
// kWidthEntryWork: the work units each width read into a font's table is
// charged. The width stays in memory with the font's record (a hash node of
// about 56 bytes), so the work meter bounds what the tables of a page's
// fonts hold together, not only the reading: fonts that each list one shared
// array of widths in a table of their own stop at a few hundred megabytes.
inline constexpr uint64_t kWidthEntryWork = 8;

// CoveragePairs: codes of a composite font, as (code length in bytes, code).
struct CoveragePairs {
  std::set<std::pair<uint8_t, uint32_t>> codes;
};
// CoverageFlags: one-byte codes of a simple font; 1 lists the code.
struct CoverageFlags {
  std::array<uint8_t, 256> flags{};
};
using CoverageCodes = std::variant<CoveragePairs, CoverageFlags>;

// CoverageNote: codes whose drawn glyph may not be the character their text
// says. |text| (the font's /BaseFont when valid UTF-8, else empty) is shared
// by the record, its copies and every glyph that carries the note.
struct CoverageNote {
  std::shared_ptr<const std::string> text;
  CoverageCodes codes;
};

// FontWidths: a font's widths by code, in glyph units. A table read from a
// /Widths array many fonts name is shared by their records, read once; a
// record writes only to a table of its own (copied first when shared).
class FontWidths {
 public:
  using Table = std::unordered_map<uint32_t, double>;
  FontWidths() = default;
  FontWidths(std::initializer_list<Table::value_type> widths) : table_(std::make_shared<Table>(widths)), owned_(true) {}
  FontWidths(const FontWidths& other) : table_(other.table_) {}
  FontWidths& operator=(const FontWidths& other) {
    table_ = other.table_;
    owned_ = false;
    return *this;
  }
  FontWidths(FontWidths&&) = default;
  FontWidths& operator=(FontWidths&&) = default;

  size_t size() const { return table_ ? table_->size() : 0; }
  size_t count(uint32_t code) const { return table_ ? table_->count(code) : 0; }
  std::optional<double> find(uint32_t code) const {
    if (!table_) return std::nullopt;
    auto it = table_->find(code);
    if (it == table_->end()) return std::nullopt;
    return it->second;
  }
  void clear() {
    table_.reset();
    owned_ = false;
  }
  double& operator[](uint32_t code) { return own()[code]; }
  // share makes the widths |table|, held with every record naming it.
  void share(std::shared_ptr<const Table> table) {
    table_ = std::move(table);
    owned_ = false;
  }
  // adopt makes the widths |table|, which this record alone holds (one made
  // for it that no memo keeps), so that its size is the record's.
  void adopt(std::shared_ptr<const Table> table) {
    table_ = std::move(table);
    owned_ = table_ != nullptr;
  }
  bool shared() const { return table_ && !owned_; }
  bool operator==(const FontWidths& other) const {
    if (size() == 0 || other.size() == 0) return size() == other.size();
    return *table_ == *other.table_;
  }

 private:
  Table& own() {
    if (!owned_) {
      auto copy = table_ ? std::make_shared<Table>(*table_) : std::make_shared<Table>();
      table_ = copy;
      owned_ = true;
      return *copy;
    }
    // Made here, as a table of its own, not as a shared const one.
    return const_cast<Table&>(*table_);
  }
  std::shared_ptr<const Table> table_;
  bool owned_ = false;
};

// FontInfo: one analysed font. Codes are the big-endian value of their bytes
// (1 to 4 bytes), so the maps do not record a code's length.
struct FontInfo {
  std::vector<CodespaceRange> codespace;                                // composite fonts: the code split
  FontWidths widths;                                                    // glyph units
  std::unordered_map<uint32_t, std::pair<double, double>> ink_extents;  // left, right; standard fonts only
  double default_width = 600;
  double units_per_em = 1000;  // a width w moves the pen by w / units_per_em × font size
  std::optional<std::unordered_map<uint32_t, std::string>> unicode;  // never empty when present
  std::optional<SimpleEncoding> simple_encoding;                     // simple fonts only; kNoChar for none
  // Codes of a simple font whose glyph a viewer picks by the standard glyph
  // name that gives its simple_encoding entry: the page draws that letter.
  std::bitset<256> drawn_by_name;
  std::optional<CoverageNote> coverage;
  bool composite = false;
  bool cmap_unverified = false;
  // vertical: a composite font whose encoding CMap writes down a column
  // (/WMode 1, Identity-V or a named vertical CMap). The model has no vertical
  // metrics, so such text cannot be located.
  bool vertical = false;
  // default_width_estimated also covers a width entry that is present but
  // cannot be read (a reference leading nowhere, a value of the wrong type):
  // glyphs after such a code stand where the font no longer says.
  bool default_width_estimated = false;
  bool tounicode_unusable = false;
  bool tounicode_empty = false;
  bool text_from_encoding = false;
  // A simple font whose glyphs the file itself draws (an embedded program,
  // or Type 3 procedures) rather than a font of the system picked by name.
  bool drawn_from_file = false;
  // The font's resource entry as the file gives it (a reference, or the
  // dictionary itself): what a page drawing this font's glyphs alone names
  // in its resources. Null for the stand-in record.
  std::shared_ptr<const Object> source;
};

// is_type3_font returns true when |font| is a Type 3 font, judged by its
// /Subtype as a viewer dispatches on it; only a font without a readable
// /Subtype name is taken for one by its /CharProcs or /FontMatrix.
bool is_type3_font(const Document& doc, const Dictionary& font);

// default_codespace returns the single range 00 00 to FF FF.
std::vector<CodespaceRange> default_codespace();

// analyse_font returns the record of font dictionary |font|, reading what it
// references (descendant font, descriptor, encoding, ToUnicode and font
// programs; streams decoded under 8 MiB). Pure and never failing.
FontInfo analyse_font(const Document& doc, const Dictionary& font);

// document_font returns the record of the font dictionary |entry| (a /Font
// resource value) leads to, or nullptr when it leads to none. A font reached
// through a reference is analysed once per Document instance and its record
// shared until the document changes; a direct dictionary is analysed anew.
std::shared_ptr<const FontInfo> document_font(const Document& doc, const Object& entry);

// kCoverageSearchBudget: CMap entry comparisons one composite font's
// coverage check may make; past it every remaining code is listed unsearched.
inline constexpr uint64_t kCoverageSearchBudget = 16'777'216;

// simple_font_coverage returns the one-byte codes of a simple font whose
// drawn glyph may not be the character their single-character text says
// (a digit under a letter, a different digit, or .notdef), as held by the
// embedded program; |raw| is the font's raw encoding table. None when
// |info| has no text or no code is listed.
std::optional<CoverageNote> simple_font_coverage(const Document& doc, const Dictionary& font, const FontInfo& info,
                                                 const RawEncoding& raw);

// composite_coverage returns the (length, code) pairs of a Type0 font whose
// single-character text reaches no glyph of the embedded program (a CID it
// lacks, or glyph 0). None when nothing is listed or the pieces cannot be
// read.
std::optional<CoverageNote> composite_coverage(const Document& doc, const Dictionary& font, const FontInfo& info);

// code_value returns |code| read as a big-endian unsigned integer (the low
// 32 bits for longer input).
// Inline: every shown glyph's code is read, twice in a redaction.
inline uint32_t code_value(std::string_view code) {
  uint32_t value = 0;
  for (char c : code) value = (value << 8) | static_cast<uint8_t>(c);
  return value;
}

// ---- Page fonts and code lookups ----

// FontMap: resource name (bytes, without the slash) to analysed font, never
// null. Records are immutable and shared with the document's kept records
// and with every text state that selects them, so a page's map and each
// interpretation of it cost no copy of a font's tables.
using FontMap = std::map<std::string, std::shared_ptr<const FontInfo>, std::less<>>;

// PageFonts: every font a page can name. |complete| is false when a
// resources dictionary of the page's chain had an unreadable /Font entry or
// the page's resources could not be listed.
struct PageFonts {
  FontMap fonts;
  bool complete = true;
};

// ShownCode: one code of a shown string and how far it moves the pen (text
// space, horizontal scale applied).
struct ShownCode {
  std::string code;
  double displacement = 0;
};

// FontResources: the fonts of one resources dictionary. |unreadable|: the
// /Font entry exists but is not a readable dictionary.
struct FontResources {
  FontMap fonts;
  bool unreadable = false;
};

// resource_fonts returns the analysed fonts of |resources|' /Font entry.
FontResources resource_fonts(const Document& doc, const Dictionary& resources);

// page_font_map returns the fonts of page |page|, the innermost definition of
// a name winning. Never fails.
PageFonts page_font_map(const Document& doc, ObjectId page);

// page_font_table_entries returns the widths the fonts of page |page| hold
// together, a table several fonts share counted for each: what a reader that
// keeps nothing from one font to the next (poppler's programs) reads to show
// the page.
uint64_t page_font_table_entries(const Document& doc, ObjectId page);

// codespace_range_matches returns true when |bytes| is at least as long as
// the range and each of its first bytes lies within the range's bounds.
bool codespace_range_matches(const CodespaceRange& range, std::string_view bytes);

// code_width returns the width of |code| in glyph units (its own, else the
// default width).
double code_width(const FontInfo& font, uint32_t code);

// code_length returns the length of the code |bytes| starts with (|bytes|
// not empty): that of the first codespace range it matches for a composite
// font, else 1.
size_t code_length(const FontInfo& font, std::string_view bytes);

// code_displacement returns how far |code| (of value |value|) moves the pen,
// as split_codes gives it.
double code_displacement(const FontInfo& font, std::string_view code, uint32_t value, double font_size,
                         double char_spacing, double word_spacing, double horizontal_scale);

// split_codes returns the codes of |bytes| with their displacements:
// (w / units_per_em × size + char spacing + word spacing for a one-byte code
// 0x20) × horizontal scale.
std::vector<ShownCode> split_codes(const FontInfo& font, std::string_view bytes, double font_size, double char_spacing,
                                   double word_spacing, double horizontal_scale);

// code_text returns the text of |code|, or none; the second form takes the
// code's value.
const std::string* code_text(const FontInfo& font, std::string_view code);
const std::string* code_text(const FontInfo& font, uint32_t value);

// code_coverage_note returns the coverage note's text when |code| is listed
// in it, or nullptr.
std::shared_ptr<const std::string> code_coverage_note(const FontInfo& font, std::string_view code);
std::shared_ptr<const std::string> code_coverage_note(const FontInfo& font, std::string_view code, uint32_t value);

// code_unmappable returns true when the text of |code| must not be trusted;
// the coverage note counts only with |coverage_counts|.
bool code_unmappable(const FontInfo& font, std::string_view code, bool coverage_counts);

// text_unmappable is code_unmappable without the coverage note, for a code
// that has text (|has_text|) or none.
bool text_unmappable(const FontInfo& font, bool has_text);

}  // namespace veskar
