// Page fonts and the per-code lookups of the font model.
#include "veskar/font/font.hpp"

#include "veskar/pdf/document_walks.hpp"
#include "veskar/pdf/object_helpers.hpp"

namespace veskar {

// A missing /Font entry gives an empty result that still counts as readable; an entry that does
// not resolve to a dictionary sets unreadable. A single font without a record is left out and does
// not set the flag.
FontResources resource_fonts(const Document& doc, const Dictionary& resources) {
  FontResources out;
  const Object* entry = resources.get("Font");
  if (entry == nullptr) return out;
  const Dictionary* fonts = resolve_dict(doc, entry);
  if (fonts == nullptr) {
    out.unreadable = true;
    return out;
  }
  for (const DictEntry& font : fonts->entries()) {
    if (auto record = document_font(doc, font.value)) out.fonts.insert_or_assign(font.key, std::move(record));
  }
  return out;
}

// Counts per resource name: two names for the same font add its table twice, even where the
// records share one table in memory.
uint64_t page_font_table_entries(const Document& doc, ObjectId page) {
  uint64_t entries = 0;
  for (const auto& [name, font] : page_font_map(doc, page).fonts) entries += font->widths.size();
  return entries;
}

PageFonts page_font_map(const Document& doc, ObjectId page) {
  PageFonts out;
  const std::vector<Dictionary> chain = inherited_resources_chain(doc, page);
  // Walked from the back with insert_or_assign, so where a name occurs at several levels, the
  // level nearest the front of the chain wins.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    FontResources level = resource_fonts(doc, *it);
    if (level.unreadable) out.complete = false;
    for (auto& [name, font] : level.fonts) out.fonts.insert_or_assign(name, std::move(font));
  }
  // The object model's own lookup may reach fonts the walk above did not
  // (a resources chain it cut short); its first definition of a name wins.
  auto resources = doc.page_resources(page);
  // The fonts found so far are still returned; complete = false tells the caller that names may be
  // missing.
  if (!resources.ok()) {
    out.complete = false;
    return out;
  }
  for (const ResourceDict& level : *resources) {
    if (level.dict == nullptr) continue;
    const Dictionary* fonts = resolve_dict(doc, level.dict->get("Font"));
    if (fonts == nullptr) continue;
    for (const DictEntry& entry : fonts->entries()) {
      // Tested before document_font, so a name already taken costs no font analysis.
      if (out.fonts.count(entry.key) != 0) continue;
      if (auto font = document_font(doc, entry.value)) out.fonts.emplace(entry.key, std::move(font));
    }
  }
  return out;
}

// Each byte is checked against its own bounds, not the code as one number: with low 81 40 and high
// 9F FC, the bytes 81 FF fail because FF exceeds FC. Only the first n bytes are looked at, so
// |bytes| may run on past the code. The casts keep bytes from 80 up from comparing as negative
// where char is signed.
bool codespace_range_matches(const CodespaceRange& range, std::string_view bytes) {
  const size_t n = range.low.size();
  if (n == 0 || range.high.size() != n || bytes.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    const auto b = static_cast<uint8_t>(bytes[i]);
    if (b < static_cast<uint8_t>(range.low[i]) || b > static_cast<uint8_t>(range.high[i])) return false;
  }
  return true;
}

double code_width(const FontInfo& font, uint32_t code) {
  if (auto width = font.widths.find(code)) return *width;
  return font.default_width;
}

// The first matching range decides, so the order of the codespace matters. The result is at least
// 1, because an empty range never matches; split_codes relies on this to move forward.
size_t code_length(const FontInfo& font, std::string_view bytes) {
  if (font.composite) {
    for (const CodespaceRange& range : font.codespace) {
      if (codespace_range_matches(range, bytes)) return range.low.size();
    }
  }
  return 1;
}

// With width 500, 1000 units per em, size 12 and character spacing 0.5, the result is 6 + 0.5 =
// 6.5 before horizontal scaling, which applies to the spacing too. Word spacing goes only to the
// one-byte code 32, so a two-byte 00 20 gets none.
double code_displacement(const FontInfo& font, std::string_view code, uint32_t value, double font_size,
                         double char_spacing, double word_spacing, double horizontal_scale) {
  const double w = code_width(font, value);
  double displacement = w / font.units_per_em * font_size + char_spacing;
  if (code.size() == 1 && code[0] == ' ') displacement += word_spacing;
  return displacement * horizontal_scale;
}

std::vector<ShownCode> split_codes(const FontInfo& font, std::string_view bytes, double font_size, double char_spacing,
                                   double word_spacing, double horizontal_scale) {
  std::vector<ShownCode> out;
  out.reserve(font.composite ? bytes.size() / 2 + 1 : bytes.size());
  size_t at = 0;
  while (at < bytes.size()) {
    // A matched range never exceeds the bytes left, so a cut-off final code is split into shorter
    // codes, not read past the end.
    const std::string_view code = bytes.substr(at, code_length(font, bytes.substr(at)));
    at += code.size();
    out.push_back(ShownCode{std::string(code), code_displacement(font, code, code_value(code), font_size, char_spacing,
                                                                 word_spacing, horizontal_scale)});
  }
  return out;
}

const std::string* code_text(const FontInfo& font, std::string_view code) { return code_text(font, code_value(code)); }

// The pointer refers into the font's own map and must not outlive the record. An entry with empty
// text still gives a non-null pointer.
const std::string* code_text(const FontInfo& font, uint32_t value) {
  if (!font.unicode) return nullptr;
  auto it = font.unicode->find(value);
  return it != font.unicode->end() ? &it->second : nullptr;
}

std::shared_ptr<const std::string> code_coverage_note(const FontInfo& font, std::string_view code) {
  return code_coverage_note(font, code, code_value(code));
}

std::shared_ptr<const std::string> code_coverage_note(const FontInfo& font, std::string_view code, uint32_t value) {
  if (!font.coverage || code.empty() || code.size() > 4) return nullptr;
  const CoverageNote& note = *font.coverage;
  if (font.composite) {
    const auto* pairs = std::get_if<CoveragePairs>(&note.codes);
    // The length is part of the key, so codes of different lengths with the same value stay apart.
    if (pairs != nullptr && pairs->codes.count({static_cast<uint8_t>(code.size()), value}) != 0) {
      return note.text;
    }
    return nullptr;
  }
  const auto* flags = std::get_if<CoverageFlags>(&note.codes);
  if (flags != nullptr && code.size() == 1 && flags->flags[static_cast<uint8_t>(code[0])] == 1) return note.text;
  return nullptr;
}

bool code_unmappable(const FontInfo& font, std::string_view code, bool coverage_counts) {
  if (coverage_counts && code_coverage_note(font, code) != nullptr) return true;
  return text_unmappable(font, code_text(font, code) != nullptr);
}

// A composite font's code needs only text to pass. A simple font with an unusable ToUnicode
// normally fails even for codes that have text.
bool text_unmappable(const FontInfo& font, bool has_text) {
  if (font.composite) {
    if (!has_text) return true;
  } else if (font.tounicode_unusable) {
    if (!(font.tounicode_empty && has_text)) return true;
  }
  // Without this flag, a simple font's code that lacks text is not reported here.
  if (font.text_from_encoding) return !has_text;
  return false;
}

}  // namespace veskar
