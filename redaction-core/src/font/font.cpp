#include "veskar/font/font.hpp"

#include "veskar/base/utf8.hpp"
#include "veskar/base/work_meter.hpp"

#include <cmath>
#include <limits>

#include "veskar/font/encoding_facts.hpp"
#include "veskar/font/program.hpp"
#include "veskar/pdf/inflate.hpp"
#include "veskar/pdf/object_helpers.hpp"

namespace veskar {
namespace {

// DocumentPrograms: the embedded-program services simple_font_facts reads.
struct DocumentPrograms {
  const Document* doc;
  const Object* font_file_stream(const Dictionary& font, std::string_view key) const {
    return veskar::font_file_stream(*doc, font, key);
  }
  std::optional<std::string> decode_program(const Object& stream) const { return decode_font_program(*doc, stream); }
};

// present returns true for an entry that is there and not the null object:
// one whose value must then be readable.
bool present(const Object* obj) { return obj != nullptr && !obj->is_null(); }

std::optional<double> f32_number(const Document& doc, const Object* obj) {
  auto v = resolve_f32(doc, obj);
  if (!v) return std::nullopt;
  return static_cast<double>(*v);
}

// encoding_text_map returns every code of |table| that has a scalar, as
// one-character text.
std::unordered_map<uint32_t, std::string> encoding_text_map(const SimpleEncoding& table) {
  std::unordered_map<uint32_t, std::string> out;
  for (uint32_t code = 0; code < 256; ++code) {
    if (table[code] < 0) continue;
    std::string text;
    append_utf8(text, static_cast<uint32_t>(table[code]));
    out.emplace(code, std::move(text));
  }
  return out;
}

// units_per_em_of reads the first element of /FontMatrix: 1 / f for a
// positive normal f, else 1000; none when the matrix cannot be read at all.
std::optional<double> units_per_em_of(const Document& doc, const Dictionary& font) {
  if (!present(font.get("FontMatrix"))) return 1000;
  const Array* matrix = resolve_array(doc, font.get("FontMatrix"));
  if (matrix == nullptr || matrix->empty()) return std::nullopt;
  auto f = f32_number(doc, &matrix->front());
  if (!f) return std::nullopt;
  if (std::signbit(*f) || !std::isnormal(*f)) return 1000;
  return 1 / *f;
}

// widths_unreadable marks a record whose widths cannot be placed at their
// codes: every glyph of it then counts as set with a guessed width.
void widths_unreadable(FontInfo& info) {
  info.widths.clear();
  info.ink_extents.clear();
  info.default_width_estimated = true;
}

// add_standard_metrics gives a standard font without /Widths the widths and
// ink extents of its AFM metrics, through its encoding's glyph names.
void add_standard_metrics(const Document& doc, const Dictionary& font, FontInfo& info) {
  const auto subtype = font.name_of("Subtype");
  const auto base_font = font.name_of("BaseFont");
  if (!subtype || !base_font) return;
  const auto index = standard_font_index(*subtype, *base_font);
  if (!index) return;
  std::array<std::string_view, 256> names = *standard_font_builtin_names(*index);

  const Object* encoding = resolve_object(doc, font.get("Encoding"));
  if (encoding != nullptr) {
    if (const std::string* name = encoding->as_name()) {
      if (const CodeNames* table = named_encoding_names(*name)) names = *table;
    } else if (const Dictionary* dict = encoding->as_dict()) {
      if (auto base = resolve_name(doc, dict->get("BaseEncoding"))) {
        if (const CodeNames* table = named_encoding_names(*base)) names = *table;
      }
      if (const Array* differences = resolve_array(doc, dict->get("Differences"))) {
        int64_t code = 0;
        for (const Object& element : *differences) {
          const Object* value = resolve_object(doc, &element);
          if (value == nullptr) continue;
          if (auto set = value->as_integer()) {
            code = *set;
          } else if (const std::string* glyph = value->as_name()) {
            if (code >= 0 && code < 256) {
              // The name stays only when the font's metrics know it; it
              // points into the document, which outlives this call.
              names[static_cast<size_t>(code)] =
                  core14_metrics(*index, *glyph) ? std::string_view(*glyph) : std::string_view();
            }
            if (code < std::numeric_limits<int64_t>::max()) ++code;
          }
        }
      }
    }
  }
  for (uint32_t code = 0; code < 256; ++code) {
    if (names[code].empty()) continue;
    if (auto metric = core14_metrics(*index, names[code])) {
      info.widths[code] = metric->width;
      info.ink_extents[code] = {static_cast<double>(metric->left), static_cast<double>(metric->right)};
    }
  }
}

// WidthsRead: a table of widths read from one object: a simple font's
// /Widths array from its first code, or a descendant font's /W with its
// default width (what a range without a readable width takes); the table
// and whether an entry could not be read. Both kinds are kept in one memo
// by object number, so each says which it is.
struct WidthsRead {
  bool descendant = false;
  int64_t first_char = 0;
  double default_width = 0;
  FontWidths::Table table;
  bool missing = false;
};

constexpr size_t kWidthNodeBytes = 48;  // one hash node beside its value

WidthsRead read_widths(const Document& doc, const Array& widths, int64_t first_char) {
  WidthsRead read;
  read.first_char = first_char;
  // Each entry is charged to the job's work meter; a table cut short by it
  // is no table, and the meter's owner ends the job.
  WorkCharge entries(WorkKind::TableEntries);
  for (size_t i = 0; i < widths.size(); ++i) {
    if (!entries.add(kWidthEntryWork)) {
      read.table.clear();
      read.missing = true;
      break;
    }
    auto w = f32_number(doc, &widths[i]);
    if (!w) {
      read.missing = true;
      continue;
    }
    const auto code = static_cast<uint32_t>(static_cast<uint64_t>(first_char) + i);
    read.table[code] = *w;
  }
  return read;
}

// give_widths hands the table |kept| to |info| and answers whether codes
// fell outside it. A table the memo does not keep is the record's own,
// counted in its size.
bool give_widths(FontInfo& info, const std::shared_ptr<const WidthsRead>& kept, bool memoised) {
  std::shared_ptr<const FontWidths::Table> table(kept, &kept->table);
  if (memoised) {
    info.widths.share(std::move(table));
  } else {
    info.widths.adopt(std::move(table));
  }
  return kept->missing;
}

// simple_widths gives |info| the widths of /Widths |entry| (an array, or a
// reference to one) from |first_char|; true when an entry could not be read.
// An array in an object of its own is read once for every font naming it
// with the same first code, and the table shared by their records.
bool simple_widths(const Document& doc, const Object* entry, int64_t first_char, FontInfo& info) {
  const auto ref = entry != nullptr ? entry->as_reference() : std::nullopt;
  if (!ref) {
    const Array* widths = resolve_array(doc, entry);
    if (widths == nullptr) return present(entry);
    WidthsRead read = read_widths(doc, *widths, first_char);
    for (const auto& [code, width] : read.table) info.widths[code] = width;
    return read.missing;
  }
  auto kept = std::static_pointer_cast<const WidthsRead>(doc.memoised_table(*ref));
  bool memoised = kept && !kept->descendant && kept->first_char == first_char;
  if (!memoised) {
    Document::ReadTrace trace(doc);
    const Array* widths = resolve_array(doc, entry);
    if (widths == nullptr) return present(entry);
    auto made = std::make_shared<const WidthsRead>(read_widths(doc, *widths, first_char));
    if (!kept && !work_meter_spent()) {
      doc.memoise_table(*ref, made, trace.take(), made->table.size() * (kWidthNodeBytes + sizeof(double)));
      memoised = doc.memoised_table(*ref) == made;
    }
    kept = std::move(made);
  }
  return give_widths(info, kept, memoised);
}

RawEncoding analyse_simple(const Document& doc, const Dictionary& font, FontInfo& info) {
  // A value that is present but cannot be read leaves the glyphs' places
  // unknown; the record then says so instead of guessing quietly.
  bool unreadable = false;
  int64_t first_char = 0;
  if (const Object* fc = font.get("FirstChar"); present(fc)) {
    const Object* value = resolve_object(doc, fc);
    auto read = value != nullptr ? value->as_integer() : std::nullopt;
    if (read) {
      first_char = *read;
    } else {
      unreadable = true;
    }
  }
  const Object* widths_entry = font.get("Widths");
  const bool widths_present = resolve_object(doc, widths_entry) != nullptr;
  const bool width_missing = simple_widths(doc, widths_entry, first_char, info);
  const Dictionary* descriptor = resolve_dict(doc, font.get("FontDescriptor"));
  if (auto missing = resolve_number(doc, descriptor != nullptr ? descriptor->get("MissingWidth") : nullptr)) {
    info.default_width = *missing;
    info.default_width_estimated = false;
  } else {
    info.default_width = 600;
    info.default_width_estimated = true;
  }
  if (width_missing) info.default_width_estimated = true;
  info.units_per_em = 1000;
  if (is_type3_font(doc, font)) {
    if (auto units = units_per_em_of(doc, font)) {
      info.units_per_em = *units;
    } else {
      unreadable = true;
    }
  }
  if (!widths_present) add_standard_metrics(doc, font, info);
  if (unreadable) widths_unreadable(info);

  const SimpleFontFacts facts = simple_font_facts(doc, font, DocumentPrograms{&doc});
  const ModelFontProgramReaders readers;
  const RawEncoding raw = simple_font_encoding(facts, readers);
  info.simple_encoding = complete_simple_encoding(raw, named_base_encoding(facts.encoding));
  info.drawn_by_name = codes_drawn_by_name(facts, raw);
  info.drawn_from_file = facts.embedded || is_type3_font(doc, font);
  return raw;
}

// read_descendant_widths reads /W in groups within the two bounds, a range
// without a readable width taking |default_width|; a group or width that
// cannot be read marks the table's widths as missing (the default width a
// guess).
WidthsRead read_descendant_widths(const Document& doc, const Array& w, double default_width) {
  WidthsRead read;
  read.descendant = true;
  read.default_width = default_width;
  FontWidths::Table& table = read.table;
  size_t processed = 0;
  WorkCharge entries(WorkKind::TableEntries);
  auto within = [&] { return table.size() < kMaxWidthCodes && processed < kMaxWidthsProcessed; };
  size_t at = 0;
  while (within() && at < w.size()) {
    const Object* first = resolve_object(doc, &w[at]);
    auto c = first != nullptr ? first->as_integer() : std::nullopt;
    if (!c || at + 1 >= w.size()) {
      read.missing = true;
      break;
    }
    const Object* second = resolve_object(doc, &w[at + 1]);
    if (second != nullptr && second->as_array() != nullptr) {
      const Array& list = *second->as_array();
      for (size_t i = 0; i < list.size(); ++i) {
        if (!within() || !entries.add(kWidthEntryWork)) return read;
        ++processed;
        int64_t code;
        if (__builtin_add_overflow(*c, static_cast<int64_t>(i), &code)) continue;
        auto width = f32_number(doc, &list[i]);
        if (!width) {
          read.missing = true;
          continue;
        }
        table[static_cast<uint32_t>(code)] = *width;
      }
      at += 2;
      continue;
    }
    auto last_read = second != nullptr ? second->as_integer() : std::nullopt;
    const int64_t last = last_read.value_or(*c);
    std::optional<double> width;
    if (at + 2 < w.size()) width = f32_number(doc, &w[at + 2]);
    if (!last_read || !width) read.missing = true;
    const double value = width.value_or(default_width);
    if (last >= *c && static_cast<uint64_t>(last) - static_cast<uint64_t>(*c) < kMaxWidthCodes) {
      for (int64_t code = *c;; ++code) {
        if (!within() || !entries.add(kWidthEntryWork)) return read;
        ++processed;
        table[static_cast<uint32_t>(code)] = value;
        if (code == last) break;
      }
    }
    at += 3;
  }
  return read;
}

// descendant_widths gives |info| the widths of the /W of the descendant
// font |descendant| names (read with |info|'s default width); true when /W
// is there but could not be read in full. A /W in an object of its own, or
// else the /W of a descendant font that is an object of its own, is read
// once for every font naming it with the same default width, and the table
// shared by their records: thousands of fonts naming one table cost one
// reading of it.
bool descendant_widths(const Document& doc, const Object& descendant, FontInfo& info) {
  bool present_w = false;
  // read reads the table; inside a trace, the descendant font and the /W it
  // names are noted as read, so that a change to either gives a fresh table.
  auto read = [&]() -> std::shared_ptr<const WidthsRead> {
    const Dictionary* dict = resolve_dict(doc, &descendant);
    const Object* entry = dict != nullptr ? dict->get("W") : nullptr;
    present_w = present(entry);
    const Array* w = resolve_array(doc, entry);
    if (w == nullptr) return nullptr;
    return std::make_shared<const WidthsRead>(read_descendant_widths(doc, *w, info.default_width));
  };
  const Dictionary* dict = resolve_dict(doc, &descendant);
  const Object* entry = dict != nullptr ? dict->get("W") : nullptr;
  const auto ref = entry != nullptr ? entry->as_reference() : std::nullopt;
  const std::optional<ObjectId> key = ref ? ref : descendant.as_reference();
  std::shared_ptr<const WidthsRead> kept;
  bool memoised = false;
  if (!key) {
    kept = read();
  } else {
    kept = std::static_pointer_cast<const WidthsRead>(doc.memoised_table(*key));
    if (!kept || !kept->descendant || kept->default_width != info.default_width) {
      Document::ReadTrace trace(doc);
      auto made = read();
      if (made && !kept && !work_meter_spent()) {
        doc.memoise_table(*key, made, trace.take(), made->table.size() * (kWidthNodeBytes + sizeof(double)));
        memoised = doc.memoised_table(*key) == made;
      }
      kept = std::move(made);
    } else {
      present_w = true;
      memoised = true;
    }
  }
  if (!kept) return present_w;
  return give_widths(info, kept, memoised);
}

// vertical_cmap_name returns true for a named CMap that writes vertically:
// Identity-V and every predefined CMap whose name ends in -V.
bool vertical_cmap_name(std::string_view name) { return name.size() >= 2 && name.ends_with("-V"); }

// cmap_writes_vertically returns true when an embedded encoding CMap says
// /WMode 1, in its stream dictionary or in its program, or builds on a
// vertical named CMap through /UseCMap or usecmap.
bool cmap_writes_vertically(const Document& doc, const Stream& stream, const std::vector<CMapToken>& tokens) {
  const Object* mode = resolve_object(doc, stream.dict.get("WMode"));
  if (mode != nullptr && mode->as_integer() == std::optional<int64_t>(1)) return true;
  if (auto base = resolve_name(doc, stream.dict.get("UseCMap")); base && vertical_cmap_name(*base)) return true;
  for (size_t i = 0; i + 1 < tokens.size(); ++i) {
    const CMapToken& t = tokens[i];
    const CMapToken& next = tokens[i + 1];
    if (t.kind == CMapTokenKind::Word && t.bytes == "WMode" && next.kind == CMapTokenKind::Number && next.number == 1)
      return true;
    // The tokenizer splits a name at its hyphen: "/UniJIS-UCS2-V usecmap"
    // ends in the words V and usecmap.
    if (t.kind == CMapTokenKind::Word && t.bytes == "V" && next.kind == CMapTokenKind::Word && next.bytes == "usecmap")
      return true;
  }
  return false;
}

// composite_encoding sets the code split and the writing mode from the
// Type0 font's /Encoding.
void composite_encoding(const Document& doc, const Dictionary& font, FontInfo& info) {
  info.codespace = default_codespace();
  info.cmap_unverified = true;
  const Object* encoding = resolve_object(doc, font.get("Encoding"));
  if (encoding == nullptr) return;
  if (const std::string* name = encoding->as_name()) {
    info.vertical = vertical_cmap_name(*name);
    if (*name == "Identity-H" || *name == "Identity-V") info.cmap_unverified = false;
    return;
  }
  const Stream* stream = encoding->as_stream();
  if (stream == nullptr) return;
  DecodedStream decoded = decode_stream(doc, *stream, kFontProgramCap);
  const CMapTokens tokens = tokenize_cmap(decoded.data);
  info.vertical = cmap_writes_vertically(doc, *stream, tokens.tokens);
  if (decoded.status != DecodeStatus::Complete) return;
  std::vector<CodespaceRange> ranges = read_codespace(tokens.tokens);
  if (ranges.empty()) return;
  info.codespace = std::move(ranges);
  info.cmap_unverified = cmap_malformed(decoded.data);
}

void analyse_composite(const Document& doc, const Dictionary& font, FontInfo& info) {
  info.composite = true;
  const Array* descendants = resolve_array(doc, font.get("DescendantFonts"));
  const Dictionary* descendant =
      descendants != nullptr && !descendants->empty() ? resolve_dict(doc, &descendants->front()) : nullptr;
  if (descendant == nullptr) {
    // The fallback record: nothing of the code split or widths is known.
    info.codespace = default_codespace();
    info.default_width = 600;
    info.units_per_em = 1000;
    info.cmap_unverified = true;
    info.default_width_estimated = true;
    return;
  }
  info.default_width = 1000;
  info.default_width_estimated = false;
  if (const Object* dw = descendant->get("DW"); present(dw)) {
    if (auto read = resolve_number(doc, dw)) {
      info.default_width = *read;
    } else {
      info.default_width_estimated = true;
    }
  }
  info.units_per_em = 1000;
  if (descendant_widths(doc, descendants->front(), info)) {
    info.default_width_estimated = true;
  }
  composite_encoding(doc, font, info);
}

// apply_unicode merges the ToUnicode map and the simple encoding by their
// precedence and sets the ToUnicode flags.
void apply_unicode(const Document& doc, const Dictionary& font, FontInfo& info) {
  const Object* entry = font.get("ToUnicode");
  const bool declared = entry != nullptr && !entry->is_null();
  std::optional<ToUnicodeMap> map;
  bool incomplete = false;
  bool empty_cmap = false;
  const Object* resolved = resolve_object(doc, entry);
  if (const Stream* stream = resolved != nullptr ? resolved->as_stream() : nullptr) {
    DecodedStream decoded = decode_stream(doc, *stream, kFontProgramCap);
    if (decoded.status == DecodeStatus::Complete || decoded.status == DecodeStatus::Incomplete) {
      incomplete = decoded.status == DecodeStatus::Incomplete || cmap_malformed(decoded.data);
      const CMapTokens tokens = tokenize_cmap(decoded.data);
      ToUnicodeMap read = read_tounicode(tokens.tokens);
      if (!read.empty()) {
        map = std::move(read);
      } else if (!incomplete && !tounicode_has_sections(tokens.tokens)) {
        empty_cmap = true;
      }
    }
  }
  const bool simple = !info.composite && info.simple_encoding.has_value();
  auto from_encoding = [&]() -> std::optional<std::unordered_map<uint32_t, std::string>> {
    auto built = encoding_text_map(*info.simple_encoding);
    if (built.empty()) return std::nullopt;
    return built;
  };
  if (simple && empty_cmap) {
    info.tounicode_empty = true;
    info.unicode = from_encoding();
  } else if (simple && !declared) {
    info.unicode = from_encoding();
    info.text_from_encoding = true;
  }
  if (declared && ((!info.unicode && !map) || incomplete)) info.tounicode_unusable = true;
  if (info.unicode) return;
  if (!map) return;
  std::unordered_map<uint32_t, std::string> merged(map->begin(), map->end());
  if (simple && !incomplete) {
    const SimpleEncoding& table = *info.simple_encoding;
    for (uint32_t code = 0; code < 256; ++code) {
      if (table[code] < 0 || merged.count(code) != 0) continue;
      std::string text;
      append_utf8(text, static_cast<uint32_t>(table[code]));
      merged.emplace(code, std::move(text));
    }
    info.text_from_encoding = true;
  }
  info.unicode = std::move(merged);
}

// record_bytes estimates what |info| holds in memory, containers' own
// bookkeeping included.
size_t record_bytes(const FontInfo& info) {
  constexpr size_t kNode = 48;  // one hash or tree node beside its value
  size_t bytes = sizeof(FontInfo);
  for (const CodespaceRange& range : info.codespace) bytes += sizeof(range) + range.low.size() + range.high.size();
  // A shared table is held by the document's memo, not by the record.
  if (!info.widths.shared()) bytes += info.widths.size() * (kNode + sizeof(double));
  bytes += info.ink_extents.size() * (kNode + 2 * sizeof(double));
  if (info.unicode) {
    for (const auto& [code, text] : *info.unicode) bytes += kNode + sizeof(text) + text.size();
  }
  if (info.coverage) {
    bytes += sizeof(std::string) + info.coverage->text->size();
    if (const auto* pairs = std::get_if<CoveragePairs>(&info.coverage->codes)) bytes += pairs->codes.size() * kNode;
  }
  return bytes;
}

}  // namespace

bool is_type3_font(const Document& doc, const Dictionary& font) {
  if (auto subtype = resolve_name(doc, font.get("Subtype"))) return *subtype == "Type3";
  return font.has("CharProcs") || font.has("FontMatrix");
}

std::vector<CodespaceRange> default_codespace() {
  return {CodespaceRange{std::string("\x00\x00", 2), std::string("\xFF\xFF", 2)}};
}

FontInfo analyse_font(const Document& doc, const Dictionary& font) {
  FontInfo info;
  const bool composite = font.has("DescendantFonts") || resolve_name(doc, font.get("Subtype")) == "Type0";
  std::optional<RawEncoding> raw;
  if (composite) {
    analyse_composite(doc, font, info);
  } else {
    raw = analyse_simple(doc, font, info);
  }
  apply_unicode(doc, font, info);
  // composite_coverage itself declines an unverified code split, and so the
  // fallback record.
  info.coverage = composite ? composite_coverage(doc, font, info) : simple_font_coverage(doc, font, info, *raw);
  return info;
}

std::shared_ptr<const FontInfo> document_font(const Document& doc, const Object& entry) {
  const auto ref = entry.as_reference();
  if (!ref) {
    const Dictionary* font = entry.as_dict();
    if (font == nullptr) return nullptr;
    FontInfo info = analyse_font(doc, *font);
    info.source = std::make_shared<const Object>(entry);
    return std::make_shared<const FontInfo>(std::move(info));
  }
  if (auto kept = doc.memoised_font(*ref)) return kept;
  // The trace starts before the entry is resolved: the record depends on
  // every object of the way to the font dictionary too.
  Document::ReadTrace trace(doc);
  const Dictionary* font = resolve_dict(doc, &entry);
  if (font == nullptr) return nullptr;
  FontInfo info = analyse_font(doc, *font);
  info.source = std::make_shared<const Object>(Object::reference(ref->number, ref->generation));
  auto record = std::make_shared<const FontInfo>(std::move(info));
  doc.memoise_font(*ref, record, trace.take(), record_bytes(*record));
  return record;
}

}  // namespace veskar
