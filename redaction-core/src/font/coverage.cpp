// Coverage checks: codes whose drawn glyph may not be the character their
// text says. For simple fonts the embedded program's own data (encoding,
// cmap and post names, /CharStrings, CFF charset) are held against the text;
// for composite fonts every single-character code must reach a glyph the
// program has.
#include <algorithm>
#include <map>
#include <set>

#include "font/bytes.hpp"
#include "font/tables.hpp"
#include "veskar/font/encoding_facts.hpp"
#include "veskar/font/font.hpp"
#include "veskar/font/program.hpp"
#include "veskar/pdf/inflate.hpp"
#include "veskar/pdf/object_helpers.hpp"

namespace veskar {
namespace {

using font_bytes::be16;
using font_bytes::fits;

// note_text returns the resolved /BaseFont name when it is valid UTF-8, else
// the empty text; it is shared by every holder of the note.
std::shared_ptr<const std::string> note_text(const Document& doc, const Dictionary& font) {
  // The name must be well-formed UTF-8 to be kept; a missing or rejected name still yields a valid
  // pointer, to an empty text.
  auto name = resolve_name(doc, font.get("BaseFont"));
  std::string text;
  if (name && font_facts_detail::utf8_well_formed(*name)) text = std::move(*name);
  return std::make_shared<const std::string>(std::move(text));
}

// texts returns the single-character text of each one-byte code.
std::array<std::optional<char32_t>, 256> code_texts(const FontInfo& info) {
  // The caller must have checked that info.unicode is set. Codes above 255 are ignored, and a code
  // without a single-character text stays empty, which makes the checks below pass over it.
  std::array<std::optional<char32_t>, 256> out;
  for (const auto& [code, text] : *info.unicode) {
    if (code < 256) out[code] = single_char_text(text);
  }
  return out;
}

std::optional<char32_t> scalar_of(GlyphChar value) {
  if (!is_scalar(value)) return std::nullopt;
  return static_cast<char32_t>(value);
}

std::optional<char32_t> name_scalar(std::string_view name) { return scalar_of(glyph_name_to_char(name)); }

// No value covers both a missing stream and a program that cannot be decoded. Callers then give no
// verdict from the program.
std::optional<std::string> decoded_program(const Document& doc, const Object* stream) {
  if (stream == nullptr) return std::nullopt;
  return decode_font_program(doc, *stream);
}

using Texts = std::array<std::optional<char32_t>, 256>;
using Flags = std::array<uint8_t, 256>;

// TrueTypeCheck: the tables and encoding facts the TrueType check reads.
struct TrueTypeCheck {
  bool symbolic = false;
  bool by_encoding = false;
  const CodeNames* base_names = nullptr;
  bool has_differences = false;
  // These are views that own no bytes, so the decoded program has to outlive the check;
  // check_truetype keeps both as locals of one call, with the program declared first.
  std::optional<std::string_view> c31, c30, c10;
  const CodeNames* mac_names = nullptr;
  std::optional<PostNames> post;
  // Gathering every post name of a large font costs more than the rest of
  // the check, and most codes are decided by the cmap alone: the lists are
  // built when a decision first asks for them.
  mutable std::optional<std::vector<std::string_view>> post_names;
  mutable std::optional<std::vector<char32_t>> post_chars;
  std::optional<GlyphNames> names;

  std::optional<uint32_t> symbolic_lookup(uint32_t code) const {
    if (!c30) return std::nullopt;
    // Symbol fonts often place their codes in a private range, so code 0x41 is tried as 0x0041,
    // 0xF041, 0xF141 and 0xF241. The first hit wins.
    for (uint32_t base : {0u, 0xF000u, 0xF100u, 0xF200u}) {
      if (auto g = cmap_glyph(*c30, base + code)) return g;
    }
    return std::nullopt;
  }
  std::optional<uint32_t> by_code(uint32_t code) const {
    // The (3,0) table is asked first, and (1,0) only when it gives no glyph for the code.
    if (auto g = symbolic_lookup(code)) return g;
    if (c10) return cmap_glyph(*c10, code);
    return std::nullopt;
  }
  std::optional<char32_t> glyph_char(uint32_t glyph) const {
    if (!post) return std::nullopt;
    auto name = post_glyph_name(*post, glyph);
    if (!name) return std::nullopt;
    return name_scalar(*name);
  }
  // The last word on a code that neither the chosen cmap nor the post names could settle. It is
  // spared only if the raw code reaches a glyph, the font is flagged symbolic and there is no
  // (3,1) table; otherwise it is listed.
  bool fallback_lists(uint32_t code) const { return !by_code(code) || !symbolic || c31.has_value(); }
  bool post_has(const std::optional<std::string>& name) const {
    if (!post || !name) return false;
    if (!post_names) post_names = post_glyph_names(*post);
    // The binary search needs the list from post_glyph_names to be sorted, as post_has_char does
    // for the list of characters.
    return std::binary_search(post_names->begin(), post_names->end(), std::string_view(*name));
  }
  bool post_has_char(char32_t c) const {
    if (!post) return false;
    if (!post_chars) post_chars = post_glyph_chars(*post);
    return std::binary_search(post_chars->begin(), post_chars->end(), c);
  }
  bool conflicts(uint32_t glyph, char32_t text) const {
    // A glyph without a usable post name gives no character to compare, and so no conflict.
    auto g = glyph_char(glyph);
    return g && digit_letter_conflict(*g, text);
  }
  // first_mac_code returns the first MacRoman code whose glyph name |match|es.
  template <class Match>
  std::optional<uint32_t> first_mac_code(Match match) const {
    if (mac_names == nullptr) return std::nullopt;
    for (uint32_t m = 0; m < 256; ++m) {
      if (!(*mac_names)[m].empty() && match((*mac_names)[m])) return m;
    }
    return std::nullopt;
  }

  // listed decides one code with text |t| and raw encoding entry |raw|.
  bool listed(uint32_t c, char32_t t, GlyphChar raw) const {
    // Here the font's encoding is not used to pick glyphs: the raw code must reach one, and that
    // glyph's post name must not contradict the text.
    if (!by_encoding) {
      auto g = by_code(c);
      return !g || conflicts(*g, t);
    }
    std::optional<char32_t> e = scalar_of(raw);
    // The base encoding may fill in a missing character only when there is no /Differences array,
    // since that could have renamed this very code.
    if (!e && base_names != nullptr && !has_differences && !(*base_names)[c].empty()) {
      e = name_scalar((*base_names)[c]);
    }
    std::optional<std::string> n;
    if (names) {
      if ((*names)[c]) {
        n = *(*names)[c];
      } else if (!font_tables::kStandardEncoding[c].empty()) {
        // A code the PDF does not name takes its StandardEncoding name, and .notdef if that is
        // empty too.
        n = std::string(font_tables::kStandardEncoding[c]);
      } else {
        n = ".notdef";
      }
    } else if (!e) {
      return false;  // neither an expected character nor a glyph name: not examined
    }
    // Such a code draws no real character although it has text. The comparison is false when |n|
    // holds no value.
    if (n == ".notdef") return true;
    if (e) {
      std::optional<uint32_t> g;
      if (c31) {
        g = cmap_glyph(*c31, *e);
      } else if (c10) {
        // A (1,0) table is indexed by MacRoman code, so the character is first turned back into
        // the code whose glyph name means the same character.
        if (auto m = first_mac_code([&](std::string_view name) { return name_scalar(name) == e; })) {
          g = cmap_glyph(*c10, *m);
        }
      } else if (c30) {
        g = symbolic_lookup(c);
      }
      if (g) return conflicts(*g, t);
      // The cmap gave no glyph, but the program has one under this name or character. The expected
      // character then stands in for the drawn one in the comparison with the text.
      if ((!n && post_has_char(*e)) || post_has(n)) return digit_letter_conflict(*e, t);
      return fallback_lists(c);
    }
    // From here on |e| is empty and |n| is set, because the case with neither returned above.
    // Without a character the (3,1) table cannot be asked, which leaves the post names.
    if (c31) return post_has(n) ? false : fallback_lists(c);
    if (c10 && mac_names != nullptr) {
      if (auto m = first_mac_code([&](std::string_view name) { return name == *n; })) {
        // A hit is enough to leave the code unflagged; with no expected character, nothing is
        // compared with the text.
        if (cmap_glyph(*c10, *m)) return false;
      }
    } else if (!c10 && c30) {
      if (symbolic_lookup(c)) return false;
    }
    return post_has(n) ? false : fallback_lists(c);
  }
};

void check_truetype(const Document& doc, const Dictionary& font, const Texts& texts, const RawEncoding& raw,
                    Flags& flags) {
  const auto program = decoded_program(doc, font_file_stream(doc, font, "FontFile2"));
  if (!program) return;
  TrueTypeCheck check;
  int64_t font_flags = 0;
  if (const Dictionary* descriptor = resolve_dict(doc, font.get("FontDescriptor"))) {
    const Object* value = resolve_object(doc, descriptor->get("Flags"));
    // A missing or non-integer /Flags counts as 0, which makes the font neither symbolic nor
    // nonsymbolic.
    if (value != nullptr) font_flags = value->as_integer().value_or(0);
  }
  // In the PDF font descriptor the value 4 is the Symbolic flag and 32 the Nonsymbolic flag.
  check.symbolic = (font_flags & 4) != 0;
  const bool nonsymbolic = (font_flags & 32) != 0;
  const Object* encoding = resolve_object(doc, font.get("Encoding"));
  const Dictionary* encoding_dict = encoding != nullptr ? encoding->as_dict() : nullptr;
  const Object* base = encoding_dict != nullptr ? resolve_object(doc, encoding_dict->get("BaseEncoding")) : nullptr;
  // A MacRoman or WinAnsi encoding, given directly or as /BaseEncoding, selects lookup by
  // character, and so does the Nonsymbolic flag alone.
  check.by_encoding = is_mac_or_winansi(encoding) || is_mac_or_winansi(base) || nonsymbolic;
  if (encoding != nullptr && encoding->as_name() != nullptr) {
    check.base_names = named_encoding_names(*encoding->as_name());
  } else if (base != nullptr && base->as_name() != nullptr) {
    check.base_names = named_encoding_names(*base->as_name());
  }
  check.has_differences = encoding_dict != nullptr && encoding_dict->has("Differences");
  check.c31 = cmap_subtable(*program, 3, 1);
  check.c30 = cmap_subtable(*program, 3, 0);
  check.c10 = cmap_subtable(*program, 1, 0);
  check.mac_names = named_encoding_names("MacRomanEncoding");
  check.post = read_post_names(*program);
  check.names = pdf_glyph_names(doc, font);
  for (uint32_t c = 0; c < 256; ++c) {
    if (texts[c] && check.listed(c, *texts[c], raw[c])) flags[c] = 1;
  }
}

void check_type1(const Document& doc, const Dictionary& font, const Texts& texts, const GlyphNames& names,
                 Flags& flags) {
  const Object* stream = font_file_stream(doc, font, "FontFile");
  const auto program = decoded_program(doc, stream);
  // This test has to precede the use of |stream| below: decoded_program gives no value for a null
  // stream.
  if (!program) return;
  std::optional<int64_t> length1;
  if (const Object* value = resolve_object(doc, stream->as_stream()->dict.get("Length1")))
    length1 = value->as_integer();
  const auto split = split_type1_program(*program, length1);
  if (!split) return;
  std::optional<GlyphNames> builtin;
  // The built-in encoding is read from the clear-text part, the CharStrings names from the
  // encrypted part.
  if (auto tokens = type1_clear_tokens(split->clear)) builtin = type1_builtin_encoding(*tokens);
  const CharStringNames charstrings = type1_charstring_names(split->encrypted);
  using Outcome = CharStringNames::Outcome;
  for (uint32_t c = 0; c < 256; ++c) {
    if (!texts[c]) continue;
    std::string name;
    if (names[c]) {
      // The name chosen by the PDF outranks the program's own encoding. With neither, the glyph is
      // unknown and the code is left unflagged.
      name = *names[c];
    } else if (builtin) {
      name = (*builtin)[c].value_or(".notdef");
    } else {
      continue;
    }
    // If the CharStrings could not be read, each code that got a name is flagged. A missing name
    // counts only under Outcome::Names; for other outcomes only .notdef does.
    if (charstrings.outcome == Outcome::Broken || name == ".notdef" ||
        (charstrings.outcome == Outcome::Names && charstrings.names.count(name) == 0)) {
      flags[c] = 1;
    }
  }
}

void check_cff(const Document& doc, const Dictionary& font, const Texts& texts, const GlyphNames& names, Flags& flags) {
  const Object* stream = font_file_stream(doc, font, "FontFile3");
  if (stream == nullptr || stream->as_stream()->dict.name_of("Subtype") != "Type1C") return;
  const auto bytes = decoded_program(doc, stream);
  if (!bytes) return;
  const auto program = parse_cff_program(*bytes);
  // CID-keyed programs are left out because the rest of this check finds and compares glyphs by
  // name.
  if (!program || program->cid_keyed) return;
  const auto by_name = cff_name_to_glyph(*program);
  const auto encoding = cff_builtin_encoding(*bytes);
  for (uint32_t c = 0; c < 256; ++c) {
    if (!texts[c]) continue;
    uint32_t g = 0;
    if (names[c]) {
      const auto it = by_name.find(*names[c]);
      // A name the program does not have is flagged, just like an explicit .notdef.
      if (*names[c] == ".notdef" || it == by_name.end()) {
        flags[c] = 1;
        continue;
      }
      g = it->second;
    } else if (!encoding) {
      // The PDF gives no name and the built-in encoding could not be read, so no glyph can be
      // shown for the code.
      flags[c] = 1;
      continue;
    } else if (!encoding->standard) {
      g = encoding->glyphs[c];
    } else {
      const std::string_view standard = font_tables::kStandardEncoding[c];
      // A program that uses the predefined StandardEncoding has no glyph list of its own here, so
      // the code goes through its standard name; an empty name counts as not found.
      const auto it = standard.empty() ? by_name.end() : by_name.find(standard);
      if (it == by_name.end()) {
        flags[c] = 1;
        continue;
      }
      g = it->second;
    }
    // Glyph 0 is .notdef in a CFF font, whichever way it was reached.
    if (g == 0) {
      flags[c] = 1;
      continue;
    }
    // A glyph without a known name exists but cannot be compared with the text, so it is not
    // flagged.
    if (g >= program->glyph_names.size() || !program->glyph_names[g]) continue;
    const auto drawn = name_scalar(*program->glyph_names[g]);
    if (drawn && digit_letter_conflict(*drawn, *texts[c])) flags[c] = 1;
  }
}

// ---- composite fonts ----

// GlyphTest: whether a CID reaches a glyph the program has.
struct GlyphTest {
  // CidSet tests membership in the CIDs of a CID-keyed CFF program, Count uses the CID directly as
  // glyph index, and TrueType first sends it through the CIDToGIDMap.
  enum class Kind { CidSet, Count, TrueType } kind = Kind::Count;
  std::set<uint32_t> cids;
  std::optional<uint32_t> count;
  enum class Map { Identity, None, Stream } map = Map::Identity;
  std::string map_bytes;

  bool passes(uint32_t cid) const {
    switch (kind) {
      case Kind::CidSet:
        return cids.count(cid) != 0;
      case Kind::Count:
        return cid != 0 && count && cid < *count;
      case Kind::TrueType: {
        uint32_t glyph = cid;
        if (map == Map::None) return false;
        if (map == Map::Stream) {
          // The map holds one big-endian 16-bit glyph index per CID, so CID 5 is read from bytes
          // 10 and 11. The offset is computed in 64 bits because doubling a large CID overflows
          // 32; a CID past the end of the map fails.
          if (!fits(map_bytes, 2 * static_cast<uint64_t>(cid), 2)) return false;
          glyph = be16(map_bytes, 2 * static_cast<size_t>(cid));
        }
        // Without a glyph count no CID passes.
        return glyph != 0 && count && glyph < *count;
      }
    }
    return false;
  }
};

// Builds the test for the descendant's embedded program. No value means there is nothing to test
// against, and composite_coverage then gives no note.
std::optional<GlyphTest> glyph_test(const Document& doc, const Dictionary& descendant) {
  const auto subtype = resolve_name(doc, descendant.get("Subtype"));
  GlyphTest test;
  if (subtype == "CIDFontType0") {
    const Object* stream = cff_font_file(font_file_stream(doc, descendant, "FontFile3"));
    const auto bytes = decoded_program(doc, stream);
    if (!bytes) return std::nullopt;
    const auto program = parse_cff_program(*bytes);
    if (!program) return std::nullopt;
    if (program->cid_keyed) {
      test.kind = GlyphTest::Kind::CidSet;
      test.cids = cff_cid_set(*program);
    } else {
      test.kind = GlyphTest::Kind::Count;
      test.count = program->glyph_count;
    }
    return test;
  }
  if (subtype != "CIDFontType2") return std::nullopt;
  const auto bytes = decoded_program(doc, font_file_stream(doc, descendant, "FontFile2"));
  if (!bytes) return std::nullopt;
  test.kind = GlyphTest::Kind::TrueType;
  // The glyph count is the 16-bit field at offset 4 of maxp, so the table needs at least six
  // bytes. Without it |count| stays empty and each CID fails.
  if (auto maxp = sfnt_table(*bytes, "maxp"); maxp && maxp->second >= 6) test.count = be16(*bytes, maxp->first + 4);
  const Object* map = resolve_object(doc, descendant.get("CIDToGIDMap"));
  // A missing map means identity here. A map that is neither that name nor a fully decoded stream
  // becomes None, which fails each CID.
  if (map == nullptr || map->is_name("Identity")) {
    test.map = GlyphTest::Map::Identity;
  } else if (const Stream* s = map->as_stream()) {
    DecodedStream decoded = decode_stream(doc, *s, kFontProgramCap);
    if (decoded.status == DecodeStatus::Complete) {
      test.map = GlyphTest::Map::Stream;
      test.map_bytes = std::move(decoded.data);
    } else {
      test.map = GlyphTest::Map::None;
    }
  } else {
    test.map = GlyphTest::Map::None;
  }
  return test;
}

// CidRule: identity, or the entries of an embedded encoding CMap.
struct CidRule {
  std::optional<CidMappings> mappings;  // none: identity
};

// last_match returns the CID the last entry of length |length| containing
// |code| gives; |offset| adds the code's distance from the entry's first code.
std::optional<uint32_t> last_match(const std::vector<CidEntry>& entries, size_t length, uint32_t code, bool offset) {
  // Searching backwards lets the later of two overlapping entries win.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (it->length != length || code < it->first || code > it->last) continue;
    if (!offset) return it->first_cid;
    // For an entry 0x20 to 0x7E starting at CID 1, code 0x41 gives 1 + 0x21 = 34. The 64-bit sum
    // is capped at UINT32_MAX so that it cannot wrap to a low CID.
    const uint64_t cid = static_cast<uint64_t>(it->first_cid) + (code - it->first);
    return cid > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(cid);
  }
  return std::nullopt;
}

}  // namespace

std::optional<CoverageNote> simple_font_coverage(const Document& doc, const Dictionary& font, const FontInfo& info,
                                                 const RawEncoding& raw) {
  if (!info.unicode) return std::nullopt;
  const Object* subtype_obj = resolve_object(doc, font.get("Subtype"));
  const std::string* subtype = subtype_obj != nullptr ? subtype_obj->as_name() : nullptr;
  if (subtype == nullptr) return std::nullopt;
  const Texts texts = code_texts(info);
  const bool type1 = *subtype == "Type1" || *subtype == "MMType1";
  // The checks below only ever set entries to 1, so their findings add up.
  Flags flags{};
  if (type1 && font_file_stream(doc, font, "FontFile") != nullptr) {
    for (uint32_t c = 0; c < 256; ++c) {
      const auto e = scalar_of(raw[c]);
      // This compares the encoding's character with the text and does not depend on the font
      // program being decodable.
      if (e && texts[c] && digit_letter_conflict(*e, *texts[c])) flags[c] = 1;
    }
  }
  if (*subtype == "TrueType") check_truetype(doc, font, texts, raw, flags);
  if (type1) {
    // Both checks may be called: each one fetches its own stream, /FontFile or /FontFile3, and
    // returns without flagging when it is missing.
    if (const auto names = pdf_glyph_names(doc, font)) {
      check_type1(doc, font, texts, *names, flags);
      check_cff(doc, font, texts, *names, flags);
    }
  }
  bool any = false;
  for (uint8_t f : flags) any = any || f != 0;
  // A font without a flagged code yields no note, so a note means at least one code is in doubt.
  if (!any) return std::nullopt;
  CoverageFlags codes;
  codes.flags = flags;
  return CoverageNote{note_text(doc, font), codes};
}

std::optional<CoverageNote> composite_coverage(const Document& doc, const Dictionary& font, const FontInfo& info) {
  if (!info.unicode || info.cmap_unverified) return std::nullopt;
  const Array* descendants = resolve_array(doc, font.get("DescendantFonts"));
  const Dictionary* descendant =
      descendants != nullptr && !descendants->empty() ? resolve_dict(doc, &descendants->front()) : nullptr;
  if (descendant == nullptr) return std::nullopt;
  const auto subtype = resolve_name(doc, descendant->get("Subtype"));
  if (subtype != "CIDFontType0" && subtype != "CIDFontType2") return std::nullopt;

  CidRule rule;
  const Object* encoding = resolve_object(doc, font.get("Encoding"));
  if (encoding == nullptr) return std::nullopt;
  if (const Stream* s = encoding->as_stream()) {
    DecodedStream decoded = decode_stream(doc, *s, kFontProgramCap);
    // A partly decoded CMap could lack entries and make good codes look uncovered, so no verdict
    // is given.
    if (decoded.status != DecodeStatus::Complete) return std::nullopt;
    const Object* use = s->dict.get("UseCMap");
    const Object* use_resolved = resolve_object(doc, use);
    const UseCMapRule dictionary_rule =
        usecmap_dictionary_rule(use_resolved != nullptr, use_resolved != nullptr ? use_resolved->as_name() : nullptr);
    rule.mappings = read_cid_mappings(tokenize_cmap(decoded.data).tokens, dictionary_rule);
  } else if (!encoding->is_name("Identity-H") && !encoding->is_name("Identity-V")) {
    return std::nullopt;
  }
  const auto test = glyph_test(doc, *descendant);
  if (!test) return std::nullopt;

  const std::vector<size_t> lengths = codespace_lengths(info.codespace);
  // Codes are visited in ascending order so that a budget that runs out
  // always lists the same codes.
  const std::map<uint32_t, std::string> ordered(info.unicode->begin(), info.unicode->end());
  uint64_t budget = 0;
  CoveragePairs pairs;
  for (const auto& [code, text] : ordered) {
    if (!single_char_text(text)) continue;
    // The text map stores a code's value without its byte length, so the code is tested at each
    // length the codespace allows.
    for (size_t length : lengths) {
      // Passes over lengths too short for the value: 0x0102 does not fit one byte. Four bytes hold
      // any 32-bit code.
      if (length < 4 && code >= (uint64_t{1} << (8 * length))) continue;
      std::string bytes(length, '\0');
      // Writes the code big-endian, the order used in the content: 0x0102 at length 2 becomes 01
      // 02.
      for (size_t i = 0; i < length; ++i) bytes[length - 1 - i] = static_cast<char>((code >> (8 * i)) & 0xFF);
      const CodespaceRange* first_match = nullptr;
      for (const CodespaceRange& range : info.codespace) {
        if (codespace_range_matches(range, bytes)) {
          first_match = &range;
          break;
        }
      }
      // Only the first matching range counts. If there is none, or its length differs from the one
      // under test, this length is passed over.
      if (first_match == nullptr || first_match->low.size() != length) continue;
      const auto pair = std::make_pair(static_cast<uint8_t>(length), code);
      std::optional<uint32_t> cid;
      if (!rule.mappings) {
        // The predefined Identity CMaps read two-byte codes, with the CID equal to the code. Other
        // lengths get CID 0.
        cid = length == 2 ? code : 0;
      } else {
        const CidMappings& m = *rule.mappings;
        // Each search is charged with the number of entries it may scan. Once the budget is
        // exceeded, the remaining pairs are listed untested, so the limit can add codes to the
        // note but not hide one.
        if (budget > kCoverageSearchBudget) {
          pairs.codes.insert(pair);
          continue;
        }
        budget += m.cid_entries.size();
        cid = last_match(m.cid_entries, length, code, true);
        if (!cid) {
          // The code may be mapped by a parent CMap whose content is not known here, so the pair
          // is listed instead of being taken for undefined.
          if (m.usecmap == UseCMapRule::Other) {
            pairs.codes.insert(pair);
            continue;
          }
          if (m.usecmap == UseCMapRule::Identity && length == 2) {
            cid = code;
          } else {
            budget += m.notdef_entries.size();
            // The notdef ranges are the last resort. All codes of such a range share one CID,
            // hence no offset, and CID 0 is used when none matches.
            cid = last_match(m.notdef_entries, length, code, false).value_or(0);
          }
        }
      }
      if (!test->passes(*cid)) pairs.codes.insert(pair);
    }
    // A value below 256 that no one-byte range accepts is also listed at length 1. With only
    // two-byte ranges, code 0x41 gives the pair (1, 0x41) whatever the result at length 2 was.
    if (code < 256) {
      const std::string one(1, static_cast<char>(code));
      bool accepted = false;
      for (const CodespaceRange& range : info.codespace) {
        accepted = accepted || (range.low.size() == 1 && codespace_range_matches(range, one));
      }
      if (!accepted) pairs.codes.insert({1, code});
    }
  }
  if (pairs.codes.empty()) return std::nullopt;
  return CoverageNote{note_text(doc, font), std::move(pairs)};
}

}  // namespace veskar
