#include "veskar/evidence/stored_text.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <span>
#include <string>
#include <unordered_set>
#include <utility>
#include <variant>

#include "veskar/content/text_interpreter.hpp"
#include "veskar/detect/detectors.hpp"
#include "veskar/detect/dual_pass.hpp"
#include "veskar/detect/earlier_revision_scan.hpp"
#include "veskar/detect/text_string.hpp"
#include "veskar/detect/visible_texts.hpp"
#include "veskar/detect/xmp_text.hpp"
#include "veskar/evidence/link_descriptions.hpp"
#include "veskar/font/font.hpp"
#include "veskar/pdf/content_ops.hpp"
#include "veskar/pdf/object_helpers.hpp"
#include "veskar/pdf/page_list.hpp"
#include "veskar/pdf/raw_lexer.hpp"

namespace veskar {

namespace {

constexpr size_t kStoredDecodeCap = 16'777'216;
constexpr size_t kMaxWordLetters = 30;
constexpr size_t kMinBinaryRun = 16;
// A font's full name runs to eight words ("TeX Palladio L Small Caps & Old
// Style Figures").
constexpr size_t kMaxNameWords = 8;
constexpr size_t kStoredAppearanceDepth = 4;
constexpr int64_t kStoredHiddenOrNoView = 0x22;
// A gap in a TJ wider than this part of an em separates words.
constexpr double kWordGap = 0.2;

bool is_vowel(char c) { return std::string_view("aeiouyAEIOUY").find(c) != std::string_view::npos; }

// letter_beyond_ascii: whether the character beyond ASCII that |token|
// starts (UTF-8) may be a letter. Controls, the Latin-1 signs, general
// punctuation, private-use characters and the replacement character, which
// bytes that are no text decode to, are none.
bool letter_beyond_ascii(std::string_view token, size_t& length) {
  const auto lead = static_cast<unsigned char>(token[0]);
  length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  if (length > token.size()) {
    length = token.size();
    return false;
  }
  uint32_t cp = length == 1 ? lead : lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) cp = (cp << 6) | (static_cast<unsigned char>(token[i]) & 0x3F);
  if (cp < 0xC0 || cp == 0xD7 || cp == 0xF7) return false;
  if (cp >= 0x2000 && cp <= 0x206F) return false;
  if (cp >= 0xE000 && cp <= 0xF8FF) return false;
  return cp < 0xFFF0 || cp > 0xFFFF;
}

// is_plain_word: one white-space separated token, its surrounding punctuation
// trimmed: letters with at most an inner hyphen or apostrophe, a vowel or
// a letter beyond ASCII among them, no digit.
bool is_plain_word(std::string_view token) {
  constexpr std::string_view kTrim = ".,;:!?\"'()[]{}<>*";
  while (!token.empty() && kTrim.find(token.front()) != std::string_view::npos) token.remove_prefix(1);
  while (!token.empty() && kTrim.find(token.back()) != std::string_view::npos) token.remove_suffix(1);
  size_t letters = 0;
  bool vowel = false;
  for (size_t i = 0; i < token.size(); ++i) {
    const auto c = static_cast<unsigned char>(token[i]);
    if (c >= 0x80) {
      // A letter beyond ASCII counts as one letter, however many bytes.
      size_t length = 1;
      if (!letter_beyond_ascii(token.substr(i), length)) return false;
      ++letters;
      vowel = true;
      i += length - 1;
    } else if (std::isalpha(c) != 0) {
      ++letters;
      vowel = vowel || is_vowel(static_cast<char>(c));
    } else if ((c == '-' || c == '\'') && i > 0 && i + 1 < token.size()) {
      continue;
    } else {
      return false;
    }
  }
  return letters >= 2 && letters <= kMaxWordLetters && vowel;
}

bool is_word_gap(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == 0; }

// next_token: the white-space separated token of |text| at or after |i|
// (empty at the end), |i| moved past it.
std::string_view next_token(std::string_view text, size_t& i) {
  while (i < text.size() && is_word_gap(static_cast<unsigned char>(text[i]))) ++i;
  const size_t start = i;
  while (i < text.size() && !is_word_gap(static_cast<unsigned char>(text[i]))) ++i;
  return text.substr(start, i - start);
}

}  // namespace

bool holds_words(std::string_view text) {
  size_t words = 0;
  size_t i = 0;
  while (i < text.size()) {
    const std::string_view token = next_token(text, i);
    if (!token.empty() && is_plain_word(token) && ++words >= 2) return true;
  }
  return false;
}

namespace {

// any_printable_run: whether a run of at least |shortest| printable bytes of
// |bytes| satisfies |holds|.
template <typename Holds>
bool any_printable_run(std::string_view bytes, size_t shortest, Holds holds) {
  size_t i = 0;
  while (i < bytes.size()) {
    const size_t start = i;
    while (i < bytes.size()) {
      const auto c = static_cast<unsigned char>(bytes[i]);
      if (!(c == '\t' || c == '\n' || c == '\r' || (c >= 0x20 && c < 0x7F))) break;
      ++i;
    }
    if (i - start >= shortest && holds(bytes.substr(start, i - start))) return true;
    if (i == start) ++i;
  }
  return false;
}

}  // namespace

bool binary_holds_words(std::string_view bytes) {
  return any_printable_run(bytes, kMinBinaryRun, [](std::string_view run) { return holds_words(run); });
}

namespace {

// A run of printable bytes this long may hold one value a detector
// recognises (a short e-mail address, a national number).
constexpr size_t kMinValueRun = 8;

// value_written: whether |text| holds a value the detectors recognise. One
// such value is what a reader looks for, though it is no sentence. In a
// notice of rights (|notice|) an e-mail address is its maker's signature
// ("Copyright (c) 2001 A. Maker <maker@example.org>"), not a value someone
// stored; any other value there still counts.
bool value_written(std::string_view text, bool notice) {
  if (text.size() < 4) return false;
  const std::vector<Hit> hits = detect_dual_pass(text, compile_detectors()).hits;
  return std::any_of(hits.begin(), hits.end(), [&](const Hit& hit) { return !(notice && hit.kind == "email"); });
}

bool names_a_value(std::string_view text) { return value_written(text, false); }

// stored_words: words, or a value the detectors recognise.
bool stored_words(std::string_view text) { return holds_words(text) || names_a_value(text); }

// binary_stored_words: as binary_holds_words, or a printable run holding a
// value the detectors recognise.
bool binary_stored_words(std::string_view bytes) {
  return binary_holds_words(bytes) || any_printable_run(bytes, kMinValueRun, names_a_value);
}

}  // namespace

// ---- makers' boilerplate and the file's own bytes ---------------------------

namespace {

// Words that mark a maker's notice: copyright and licence lines, versions,
// producers' and foundries' credits, colour profiles' names (in the
// languages profiles are named in).
constexpr std::string_view kMakerMarkers[] = {
    "copyright", "(c)",      "\xC2\xA9",   "licen",    "rights reserved", "trademark", "version",
    "http:",     "https:",   "www.",       "font",     "typeface",        "designed",  "foundry",
    "profil",    "perfil",   "profiel",    "profiili", "generated",       "created",   "produced",
    "creator",   "software", "written by", "quality",  "reserved",        "registered"};

// The words that mark a notice of rights: the lines a licence or copyright
// paragraph starts with.
constexpr std::string_view kNoticeMarkers[] = {"copyright", "(c)", "\xC2\xA9", "licen", "rights reserved", "trademark"};

std::string lower_case(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
  return lower;
}

template <size_t N>
bool names_any(std::string_view text, const std::string_view (&markers)[N]) {
  const std::string lower = lower_case(text);
  return std::any_of(std::begin(markers), std::end(markers),
                     [&](std::string_view m) { return lower.find(m) != std::string::npos; });
}

bool plain_letters(std::string_view token) {
  return std::any_of(token.begin(), token.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); });
}

// The small words names are joined with ("Luc de Groot", "Monotype Imaging
// and Tiro Typeworks"), which a name holds in lower case.
bool name_particle(std::string_view token) {
  for (std::string_view p : {"de", "da", "di", "du", "del", "della", "der", "den", "van", "von", "la", "le", "and",
                             "of", "the", "y", "et", "und"}) {
    if (token == p) return true;
  }
  return false;
}

// prose_words: the words of |text| a person's sentence is made of: plain
// words in lower case that are no particle of a name and no maker's
// marker ("witness", "lives", "at"; not "Adobe", "v1.0", "quality").
size_t prose_words(std::string_view text) {
  size_t words = 0;
  for (size_t i = 0; i < text.size();) {
    const std::string_view token = next_token(text, i);
    if (token.empty() || !is_plain_word(token) || name_particle(token)) continue;
    if (std::any_of(token.begin(), token.end(), [](char c) { return std::isupper(static_cast<unsigned char>(c)); }))
      continue;
    if (names_any(token, kMakerMarkers)) continue;
    ++words;
  }
  return words;
}

}  // namespace

bool maker_boilerplate(std::string_view text) {
  // A notice of rights runs on in prose ("DejaVu changes are in public
  // domain"). The other markers are words anyone writes ("created",
  // "version", "quality"): they mark a maker's banner only with at most
  // this many words of prose beside them ("File written by Adobe
  // Photoshop 4.0"), never a person's sentence that happens to hold one.
  constexpr size_t kMaxBannerProse = 2;
  if (names_any(text, kNoticeMarkers)) return true;
  if (names_any(text, kMakerMarkers) && prose_words(text) <= kMaxBannerProse) return true;
  // A name: every token with letters starts with a capital letter, is an
  // identifier, or is a particle names are joined with.
  size_t words = 0;
  size_t i = 0;
  while (i < text.size()) {
    std::string_view token = next_token(text, i);
    while (!token.empty() && std::string_view("\"'([{").find(token.front()) != std::string_view::npos)
      token.remove_prefix(1);
    if (token.empty() || !plain_letters(token) || name_particle(token)) continue;
    // Tokens with a digit, a capital, a hyphen or an underscore anywhere
    // ("v2", "sRGB", "ec-qplb-q-ec") are names and identifiers.
    if (std::none_of(token.begin(), token.end(), [](char c) {
          return std::isdigit(static_cast<unsigned char>(c)) != 0 || std::isupper(static_cast<unsigned char>(c)) != 0 ||
                 c == '-' || c == '_';
        }))
      return false;
    ++words;
  }
  return words <= kMaxNameWords;
}

namespace {

// is_notice: whether |text| is a line of a copyright, licence or trademark
// notice.
bool is_notice(std::string_view text) { return names_any(text, kNoticeMarkers); }

// written: whether |text| found where no page shows it is writing a person
// wrote: a value a detector recognises, or words that are no maker's
// boilerplate.
bool written(std::string_view text) {
  return value_written(text, is_notice(text)) || (holds_words(text) && !maker_boilerplate(text));
}

// standalone_value: whether a printable run of bytes of unknown kind holds
// a value a detector recognises standing on its own: at the run's ends or
// set off by white space or brackets. Random samples spell address-like
// strings glued into longer noise ("goN[bJQW@9B.MX@"); a value someone
// stored stands apart from what is around it.
bool standalone_value(std::string_view run) {
  if (run.size() < 4) return false;
  auto apart = [](char c) {
    return is_word_gap(static_cast<unsigned char>(c)) || c == '<' || c == '>' || c == '(' || c == ')';
  };
  for (const Hit& hit : detect_dual_pass(run, compile_detectors()).hits) {
    if (hit.end > run.size() || hit.start >= hit.end) continue;
    if ((hit.start == 0 || apart(run[hit.start - 1])) && (hit.end == run.size() || apart(run[hit.end]))) return true;
  }
  return false;
}

// binary_written: as written, for printable runs of bytes of any kind.
bool binary_written(std::string_view bytes) {
  return any_printable_run(bytes, kMinBinaryRun,
                           [](std::string_view run) { return holds_words(run) && !maker_boilerplate(run); }) ||
         any_printable_run(bytes, kMinValueRun, standalone_value);
}

// utf16_runs: the characters |bytes| hold as big-endian UTF-16 of ASCII
// (a zero byte, then a printable one), each run ended by a byte no text
// holds, so that the printable-run scan reads them as it reads single bytes.
std::string utf16_runs(std::string_view bytes) {
  std::string out;
  for (size_t i = 0; i + 1 < bytes.size();) {
    const auto c = static_cast<unsigned char>(bytes[i + 1]);
    if (bytes[i] == 0 && ((c >= 0x20 && c < 0x7F) || c == '\n' || c == '\r' || c == '\t')) {
      out += static_cast<char>(c);
      i += 2;
    } else {
      if (!out.empty() && out.back() != '\x01') out += '\x01';
      ++i;
    }
  }
  return out;
}

bool binary_or_utf16_written(std::string_view bytes) {
  return binary_written(bytes) || binary_written(utf16_runs(bytes));
}

uint32_t be(std::string_view b, size_t at, size_t n) {
  uint32_t v = 0;
  for (size_t i = 0; i < n; ++i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

// sfnt_text: a name record's text as UTF-8: UTF-16 for Unicode and Windows,
// single bytes (read as Latin-1) for Macintosh. A unit no letter is (half
// of a pair, a control) becomes a space.
std::string sfnt_text(std::string_view raw, uint32_t platform) {
  std::string text;
  auto put = [&](uint32_t cp) {
    if (cp < 0x20 || (cp >= 0xD800 && cp <= 0xDFFF)) cp = ' ';
    if (cp < 0x80) {
      text += static_cast<char>(cp);
    } else if (cp < 0x800) {
      text += static_cast<char>(0xC0 | (cp >> 6));
      text += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      text += static_cast<char>(0xE0 | (cp >> 12));
      text += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (cp & 0x3F));
    }
  };
  if (platform == 1) {
    for (char c : raw) put(static_cast<unsigned char>(c));
  } else {
    for (size_t i = 0; i + 1 < raw.size(); i += 2) put(be(raw, i, 2));
  }
  return text;
}

size_t name_words(std::string_view text) {
  size_t words = 0;
  for (size_t i = 0; i < text.size();) {
    if (!next_token(text, i).empty()) ++words;
  }
  return words;
}

// name_table_written: whether a TrueType or OpenType font's name table
// holds writing. Fonts name their style in every language they are sold in
// ("obyčejné", "negrita cursiva") and their full name as the family's name
// and that style ("Times New Roman cursiva"): a style record (name 2, 17 or
// 22) of at most two words, and a full-name record (1, 4, 16, 18 or 21)
// that is one of the font's family names and at most two words more, are
// the maker's naming, where only a value a detector recognises counts.
// Descriptions, sample text and every other record are read as any
// stored text.
bool name_table_written(std::string_view name) {
  if (name.size() < 6) return false;
  const uint32_t count = be(name, 2, 2);
  const size_t strings = be(name, 4, 2);
  struct Record {
    uint32_t id;
    std::string text;
  };
  std::vector<Record> records;
  std::vector<std::string> families;  // family names that read as names
  for (uint32_t r = 0; r < count && 6 + 12 * (size_t{r} + 1) <= name.size(); ++r) {
    const size_t e = 6 + 12 * size_t{r};
    const size_t len = be(name, e + 8, 2);
    const size_t off = strings + be(name, e + 10, 2);
    if (off >= name.size() || len > name.size() - off) continue;
    Record record{be(name, e + 6, 2), sfnt_text(name.substr(off, len), be(name, e, 2))};
    if ((record.id == 1 || record.id == 16) && !record.text.empty() && !written(record.text))
      families.push_back(record.text);
    records.push_back(std::move(record));
  }
  for (const Record& r : records) {
    if (!written(r.text)) continue;
    if (value_written(r.text, is_notice(r.text))) return true;
    // The records a font's maker writes about the font (its notices,
    // version, maker, designer, description and licence) read as the
    // maker's own wherever they name a marker, however much prose they
    // run to ("Constantia is a typeface designed for ...").
    const bool maker = r.id == 0 || r.id == 3 || r.id == 5 || (r.id >= 7 && r.id <= 14);
    if (maker && names_any(r.text, kMakerMarkers)) continue;
    const bool style = r.id == 2 || r.id == 17 || r.id == 22;
    const bool full = r.id == 1 || r.id == 4 || r.id == 16 || r.id == 18 || r.id == 21;
    if (style && name_words(r.text) <= 2) continue;
    if (full && std::any_of(families.begin(), families.end(), [&](const std::string& f) {
          return r.text.starts_with(f + " ") && name_words(std::string_view(r.text).substr(f.size())) <= 2;
        }))
      continue;
    return true;
  }
  return false;
}

// kGlyphNameWords: how many plain words in small letters one glyph name
// must spell to be read as writing. Makers describe a glyph in up to three
// such words joined by underscores (DejaVu's "arabic_gaf_bar", which every
// output using that font embeds); a sentence stored as a name runs longer,
// and a name or a sentence's start brings a capital.
constexpr size_t kGlyphNameWords = 4;

// post_names_written: whether the glyph names a TrueType font's 'post'
// table (format 2) spells hold writing: a value a detector recognises, two
// plain words one of which starts with a capital, or kGlyphNameWords plain
// words. Each name is read on its own, its underscores (which join the
// parts of a ligature's name or of a maker's description) as spaces: a
// font's names are words of their own ("space", "quoteright") that read
// as no sentence put together.
bool post_names_written(std::string_view post) {
  if (post.size() < 34 || be(post, 0, 4) != 0x00020000) return false;
  const size_t glyphs = be(post, 32, 2);
  size_t at = 34 + 2 * glyphs;
  while (at < post.size()) {
    const size_t length = static_cast<unsigned char>(post[at]);
    if (length > post.size() - at - 1) return false;
    std::string name(post.substr(at + 1, length));
    std::replace(name.begin(), name.end(), '_', ' ');
    size_t words = 0;
    bool capital = false;
    for (size_t i = 0; i < name.size();) {
      const std::string_view token = next_token(name, i);
      if (token.empty() || !is_plain_word(token)) continue;
      ++words;
      capital = capital || std::isupper(static_cast<unsigned char>(token.front())) != 0;
    }
    if (value_written(name, false) ||
        ((words >= kGlyphNameWords || (words >= 2 && capital)) && !maker_boilerplate(name)))
      return true;
    at += 1 + length;
  }
  return false;
}

// sfnt_written: whether a TrueType or OpenType font holds writing: in its
// name table, its glyph names, or a table of a kind no font program
// defines, which is bytes of the maker's own read as any stored bytes.
bool sfnt_written(std::string_view font) {
  // The tables fonts define: outlines, metrics, hinting programs, layout,
  // colour and bitmaps, whose bytes are numbers and the font's own data.
  static const std::unordered_set<std::string_view> kFontTables = {
      "cmap", "head", "hhea", "hmtx", "maxp", "OS/2", "glyf", "loca", "cvt ", "fpgm", "prep", "gasp",
      "CFF ", "CFF2", "VORG", "kern", "GDEF", "GPOS", "GSUB", "BASE", "JSTF", "MATH", "vhea", "vmtx",
      "hdmx", "VDMX", "LTSH", "PCLT", "EBDT", "EBLC", "EBSC", "CBDT", "CBLC", "sbix", "COLR", "CPAL",
      "DSIG", "fvar", "gvar", "avar", "cvar", "HVAR", "VVAR", "MVAR", "STAT", "meta", "morx", "mort",
      "feat", "kerx", "trak", "bsln", "opbd", "prop", "lcar", "just", "ankr", "fdsc", "fmtx", "gcid",
      "acnt", "bdat", "bloc", "FFTM", "TTFA", "vdmx", "Silf", "Glat", "Gloc", "Feat", "Sill"};
  if (font.size() < 12) return false;
  const uint32_t tables = be(font, 4, 2);
  for (uint32_t t = 0; t < tables && 12 + 16 * (t + 1) <= font.size(); ++t) {
    const size_t rec = 12 + 16 * size_t{t};
    const std::string_view tag = font.substr(rec, 4);
    const size_t at = be(font, rec + 8, 4);
    const size_t length = be(font, rec + 12, 4);
    if (at >= font.size() || length > font.size() - at) continue;
    const std::string_view table = font.substr(at, length);
    if (tag == "name"   ? name_table_written(table)
        : tag == "post" ? post_names_written(table)
                        : !kFontTables.contains(tag) && binary_or_utf16_written(table))
      return true;
  }
  return false;
}

// cff_strings_written: whether a compact font's name index (the names of
// its fonts) or string index (glyph names, its notice, full and family
// names) holds writing.
bool cff_strings_written(std::string_view cff) {
  if (cff.size() < 4) return false;
  size_t at = static_cast<unsigned char>(cff[2]);
  // The name, top dictionary and string indexes follow the header.
  for (int index = 0; index < 3; ++index) {
    if (at + 2 > cff.size()) return false;
    const uint32_t count = be(cff, at, 2);
    if (count == 0) {
      at += 2;
      continue;
    }
    if (at + 3 > cff.size()) return false;
    const size_t size = static_cast<unsigned char>(cff[at + 2]);
    if (size < 1 || size > 4) return false;
    const size_t offsets = at + 3;
    const size_t data = offsets + (size_t{count} + 1) * size - 1;
    if (offsets + (size_t{count} + 1) * size > cff.size()) return false;
    if (index == 0 || index == 2) {
      for (uint32_t i = 0; i < count; ++i) {
        const size_t from = data + be(cff, offsets + i * size, size);
        const size_t to = data + be(cff, offsets + (i + 1) * size, size);
        if (from > to || to > cff.size()) return false;
        if (written(cff.substr(from, to - from))) return true;
      }
      if (index == 2) return false;
    }
    at = data + be(cff, offsets + count * size, size);
  }
  return false;
}

// postscript_written: whether the comments (when |read_comments|), strings
// or names of PostScript text (a character map, a Type 1 font's parts) hold
// writing. Its operators
// are words of the language, not of a person. A notice of rights is one
// paragraph over several comment lines ("% As a special exception,
// permission is granted to include this font / % program in a Postscript
// or PDF file that consists of a document that / ..."): the comment lines
// that follow a notice's line without a break or an empty comment are
// that notice, where only a value a detector recognises (its maker's
// address aside) counts.
bool postscript_written(std::string_view ps, bool read_comments = true) {
  bool in_notice = false;
  for (size_t i = 0; i < ps.size();) {
    if (ps[i] == '%' && !read_comments) {
      i = std::min(ps.find_first_of("\r\n", i), ps.size());
    } else if (ps[i] == '%') {
      const size_t end = std::min(ps.find_first_of("\r\n", i), ps.size());
      const std::string_view comment = ps.substr(i + 1, end - i - 1);
      const bool empty = std::all_of(comment.begin(), comment.end(),
                                     [](char c) { return c == '%' || is_word_gap(static_cast<unsigned char>(c)); });
      in_notice = !empty && (in_notice || is_notice(comment));
      if (in_notice ? value_written(comment, true) : written(comment)) return true;
      i = end;
      // The notice goes on only on the very next line.
      while (i < ps.size() && (ps[i] == '\r' || ps[i] == '\n')) ++i;
      if (i < ps.size() && ps[i] != '%') in_notice = false;
    } else if (ps[i] == '/') {
      // A name: a character map's or a font's own name may be anything.
      in_notice = false;
      const size_t start = ++i;
      while (i < ps.size() && !is_word_gap(static_cast<unsigned char>(ps[i])) &&
             std::string_view("()<>[]{}/%").find(ps[i]) == std::string_view::npos)
        ++i;
      const std::optional<std::string> name = unescape_name(ps.substr(start, i - start));
      if (name && written(*name)) return true;
    } else if (ps[i] == '(') {
      in_notice = false;
      std::string text;
      int nesting = 0;
      for (; i < ps.size(); ++i) {
        if (ps[i] == '\\' && i + 1 < ps.size()) {
          text += ps[++i];
          continue;
        }
        if (ps[i] == '(' && nesting++ == 0) continue;
        if (ps[i] == ')' && --nesting == 0) break;
        text += ps[i];
      }
      if (written(text)) return true;
      ++i;
    } else {
      in_notice = false;
      ++i;
    }
  }
  return false;
}

// eexec_plain: the private part of a Type 1 font, |part| as the file
// stores it (binary or hexadecimal), decrypted, its four leading bytes and
// its glyphs' encrypted programs (the bytes after "n RD") left out.
std::string eexec_plain(std::string_view part) {
  std::string cipher;
  const bool hex = part.size() >= 4 && std::all_of(part.begin(), part.begin() + 4, [](char c) {
                     return std::isxdigit(static_cast<unsigned char>(c)) != 0;
                   });
  if (hex) {
    int high = -1;
    for (char c : part) {
      if (std::isxdigit(static_cast<unsigned char>(c)) == 0) continue;
      const int v = std::isdigit(static_cast<unsigned char>(c)) != 0 ? c - '0' : (std::tolower(c) - 'a' + 10);
      if (high < 0) {
        high = v;
      } else {
        cipher += static_cast<char>(high * 16 + v);
        high = -1;
      }
    }
  } else {
    cipher = part;
  }
  std::string plain;
  uint16_t r = 55665;
  for (char ch : cipher) {
    const auto c = static_cast<unsigned char>(ch);
    plain += static_cast<char>(c ^ (r >> 8));
    r = static_cast<uint16_t>((c + r) * 52845u + 22719u);
  }
  if (plain.size() < 4) return {};
  plain.erase(0, 4);
  std::string out;
  size_t last_number = 0;
  bool number = false;
  for (size_t i = 0; i < plain.size();) {
    if (is_word_gap(static_cast<unsigned char>(plain[i]))) {
      out += plain[i++];
      continue;
    }
    const size_t start = i;
    while (i < plain.size() && !is_word_gap(static_cast<unsigned char>(plain[i]))) ++i;
    const std::string_view token = std::string_view(plain).substr(start, i - start);
    if (number && (token == "RD" || token == "-|") && i < plain.size()) {
      // One space, then the program's bytes.
      i = std::min(plain.size(), i + 1 + last_number);
      out += ' ';
      number = false;
      continue;
    }
    number = !token.empty() && token.size() < 7 && std::all_of(token.begin(), token.end(), [](char c) {
      return std::isdigit(static_cast<unsigned char>(c));
    });
    if (number) last_number = std::stoul(std::string(token));
    out += token;
  }
  return out;
}

// profile_text_value: whether a colour profile's text tags (descriptions,
// copyright, names of the device and of the viewing conditions) hold a
// value a detector recognises, each read as its type stores it: ASCII for
// 'desc' and 'text', UTF-16 records for 'mluc'. The scan of printable runs
// finds their words, but would take a tag's printable length byte for the
// start of a value and so miss it. Profiles name themselves in many
// languages; their words are left to that scan, which knows the names.
bool profile_text_value(std::string_view profile) {
  if (profile.size() < 132) return false;
  const uint32_t tags = be(profile, 128, 4);
  for (uint32_t t = 0; t < tags && 132 + 12 * (size_t{t} + 1) <= profile.size(); ++t) {
    const size_t at = be(profile, 132 + 12 * size_t{t} + 4, 4);
    const size_t size = be(profile, 132 + 12 * size_t{t} + 8, 4);
    if (at >= profile.size() || size > profile.size() - at || size < 12) continue;
    const std::string_view tag = profile.substr(at, size);
    const std::string_view type = tag.substr(0, 4);
    if (type == "text") {
      std::string_view text = tag.substr(8);
      text = text.substr(0, std::min(text.find('\0'), text.size()));
      if (value_written(text, is_notice(text))) return true;
    } else if (type == "desc") {
      const size_t count = be(tag, 8, 4);
      std::string_view text = tag.substr(12, std::min(count, tag.size() - 12));
      text = text.substr(0, std::min(text.find('\0'), text.size()));
      if (value_written(text, is_notice(text))) return true;
    } else if (type == "mluc" && tag.size() >= 16) {
      const uint32_t records = be(tag, 8, 4);
      const size_t record_size = be(tag, 12, 4);
      if (record_size < 12) continue;
      for (uint32_t r = 0; r < records && 16 + record_size * (size_t{r} + 1) <= tag.size(); ++r) {
        const size_t e = 16 + record_size * size_t{r};
        const size_t len = be(tag, e + 4, 4);
        const size_t off = be(tag, e + 8, 4);
        if (off >= tag.size() || len > tag.size() - off) continue;
        const std::string text = sfnt_text(tag.substr(off, len), 3);
        if (value_written(text, is_notice(text))) return true;
      }
    }
  }
  return false;
}

// jpeg_segments_written: whether a JPEG's comment or application segments
// (before its first scan) hold writing.
bool jpeg_segments_written(std::string_view jpeg) {
  if (jpeg.size() < 4 || static_cast<unsigned char>(jpeg[0]) != 0xFF || static_cast<unsigned char>(jpeg[1]) != 0xD8)
    return false;
  size_t at = 2;
  while (at + 4 <= jpeg.size() && static_cast<unsigned char>(jpeg[at]) == 0xFF) {
    const auto marker = static_cast<unsigned char>(jpeg[at + 1]);
    if (marker == 0xDA || marker == 0xD9) break;  // the scan: samples from here on
    const size_t length = be(jpeg, at + 2, 2);
    if (length < 2 || at + 2 + length > jpeg.size()) break;
    const std::string_view payload = jpeg.substr(at + 4, length - 2);
    // An XMP packet is read as XMP: each of its texts on its own, so that
    // its namespaces' addresses mark no sentence a person put among them.
    // A value counts standing on its own, as in other bytes of the image:
    // a camera's time stamp ("2005-06-03T23:22:12") holds a date.
    constexpr std::string_view kXmpSegment("http://ns.adobe.com/xap/1.0/\0", 29);
    if (marker == 0xE1 && payload.starts_with(kXmpSegment)) {
      auto units = read_xmp_text_units(payload.substr(kXmpSegment.size()), kStoredDecodeCap);
      if (units.ok() ? std::any_of(units->begin(), units->end(),
                                   [](const std::string& u) {
                                     return (holds_words(u) && !maker_boilerplate(u)) || standalone_value(u);
                                   })
                     : binary_written(payload))
        return true;
    } else if (marker == 0xFE ? written(payload) || binary_written(payload)
                              : marker >= 0xE0 && marker <= 0xEF && binary_or_utf16_written(payload)) {
      return true;
    }
    at += 2 + length;
  }
  return false;
}

// skip_value: where the one PDF value that |text| starts with ends.
size_t skip_value(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && is_word_gap(static_cast<unsigned char>(text[i]))) ++i;
  int depth = 0;
  do {
    if (i >= text.size()) return text.size();
    const char c = text[i];
    if (c == '(') {
      i = literal_string_end(text, i).value_or(text.size());
    } else if (c == '<' && i + 1 < text.size() && text[i + 1] == '<') {
      ++depth;
      i += 2;
    } else if (c == '>' && i + 1 < text.size() && text[i + 1] == '>') {
      --depth;
      i += 2;
    } else if (c == '<') {
      i = std::min(text.find('>', i), text.size()) + 1;
    } else if (c == '[') {
      ++depth;
      ++i;
    } else if (c == ']') {
      --depth;
      ++i;
    } else if (is_word_gap(static_cast<unsigned char>(c)) || c == '%') {
      if (c == '%') i = std::min(text.find_first_of("\r\n", i), text.size());
      ++i;
    } else {
      ++i;
      while (i < text.size() && !is_word_gap(static_cast<unsigned char>(text[i])) &&
             std::string_view("()<>[]/%").find(text[i]) == std::string_view::npos)
        ++i;
    }
  } while (depth > 0);
  return std::min(i, text.size());
}

// is_number_token: a PDF number: a sign, digits and at most one point.
bool is_number_token(std::string_view token) {
  if (!token.empty() && (token.front() == '+' || token.front() == '-')) token.remove_prefix(1);
  if (token.empty() || std::count(token.begin(), token.end(), '.') > 1) return false;
  return std::all_of(token.begin(), token.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0 || c == '.'; });
}

// file_keyword: the words of the file's own syntax between its objects.
bool file_keyword(std::string_view token) {
  return token == "obj" || token == "endobj" || token == "xref" || token == "trailer" || token == "startxref" ||
         token == "f" || token == "n" || token == "R" || token == "true" || token == "false" || token == "null" ||
         token == "stream" || token == "endstream" || is_number_token(token);
}

// structure_comment: a comment a tool writes to describe the file's own
// structure (qpdf's QDF form names each object's origin and page), its
// words followed by numbers only.
bool structure_comment(std::string_view comment) {
  while (!comment.empty() && (comment.front() == '%' || comment.front() == ' ')) comment.remove_prefix(1);
  for (std::string_view prefix : {"Original object ID:", "Contents for page", "Page"}) {
    if (!comment.starts_with(prefix)) continue;
    const std::string_view rest = comment.substr(prefix.size());
    return std::none_of(rest.begin(), rest.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); });
  }
  return false;
}

// declared_length: the /Length an object's dictionary |dict| (its bytes
// up to "stream") declares, a direct number or one a reference leads to.
std::optional<size_t> declared_length(const Document& doc, std::string_view dict) {
  for (size_t at = dict.find("/Length"); at != std::string_view::npos; at = dict.find("/Length", at + 1)) {
    size_t i = at + 7;
    if (i < dict.size() && !is_word_gap(static_cast<unsigned char>(dict[i])) &&
        std::string_view("()<>[]{}/%").find(dict[i]) == std::string_view::npos)
      continue;  // /Length1 and the like
    auto number = [&](size_t& v) {
      while (i < dict.size() && is_word_gap(static_cast<unsigned char>(dict[i]))) ++i;
      const size_t from = i;
      v = 0;
      while (i < dict.size() && std::isdigit(static_cast<unsigned char>(dict[i])) != 0 && v < (size_t{1} << 40))
        v = v * 10 + static_cast<size_t>(dict[i++] - '0');
      return i > from;
    };
    size_t length = 0;
    if (!number(length)) return std::nullopt;
    const size_t after = i;
    size_t generation = 0;
    if (number(generation)) {
      while (i < dict.size() && is_word_gap(static_cast<unsigned char>(dict[i]))) ++i;
      if (i < dict.size() && dict[i] == 'R' && length <= UINT32_MAX && generation <= UINT16_MAX) {
        const Object* value = doc.find(ObjectId{static_cast<uint32_t>(length), static_cast<uint16_t>(generation)});
        const std::optional<double> n = value != nullptr ? value->as_number() : std::nullopt;
        if (!n || *n < 0) return std::nullopt;
        return static_cast<size_t>(*n);
      }
    }
    i = after;
    return length;
  }
  return std::nullopt;
}

// file_bytes_written: whether the file's bytes outside its objects and
// stream data hold writing: the header line, any comment, text standing
// between objects, bytes a stream keeps after the data its /Length
// declares and before "endstream", which no reader of the stream takes.
// Strings and stream data are stepped over; content is read by the
// content probes.
bool file_bytes_written(const Document& doc, std::string_view bytes) {
  std::string stray;
  auto flush = [&] {
    const bool found = written(stray);
    stray.clear();
    return found;
  };
  size_t depth = 0;  // inside dictionaries and arrays
  bool in_object = false;
  size_t object_start = 0;
  for (size_t i = 0; i < bytes.size();) {
    const char c = bytes[i];
    if (c == '%') {
      const size_t end = std::min(bytes.find_first_of("\r\n", i), bytes.size());
      std::string_view comment = bytes.substr(i + 1, end - i - 1);
      if (comment.starts_with("PDF-") || comment.starts_with("FDF-"))
        comment.remove_prefix(std::min(comment.size(), size_t{7}));
      if (comment != "%EOF" && !structure_comment(comment) && written(comment)) return true;
      i = end;
    } else if (c == '(') {
      const size_t end = i + skip_value(bytes.substr(i));
      if (!in_object && depth == 0) stray += " " + std::string(bytes.substr(i + 1, end - i - 2)) + " ";
      i = end;
    } else if (c == '<' && i + 1 < bytes.size() && bytes[i + 1] == '<') {
      ++depth;
      i += 2;
    } else if (c == '>' && i + 1 < bytes.size() && bytes[i + 1] == '>') {
      if (depth > 0) --depth;
      i += 2;
    } else if (c == '<') {
      i = std::min(bytes.find('>', i), bytes.size()) + 1;
    } else if (c == '[' || c == ']') {
      if (c == '[')
        ++depth;
      else if (depth > 0)
        --depth;
      ++i;
    } else if (c == '/') {
      ++i;
      while (i < bytes.size() && !is_word_gap(static_cast<unsigned char>(bytes[i])) &&
             std::string_view("()<>[]{}/%").find(bytes[i]) == std::string_view::npos)
        ++i;
    } else if (is_word_gap(static_cast<unsigned char>(c))) {
      ++i;
    } else {
      const size_t start = i;
      while (i < bytes.size() && !is_word_gap(static_cast<unsigned char>(bytes[i])) &&
             std::string_view("()<>[]{}/%").find(bytes[i]) == std::string_view::npos)
        ++i;
      if (i == start) ++i;
      const std::string_view token = bytes.substr(start, i - start);
      if (token == "stream") {
        const size_t end = std::min(bytes.find("endstream", i), bytes.size());
        size_t data = i;
        if (data < end && bytes[data] == '\r') ++data;
        if (data < end && bytes[data] == '\n') ++data;
        const std::optional<size_t> length =
            in_object ? declared_length(doc, bytes.substr(object_start, start - object_start)) : std::nullopt;
        if (length && *length < end - data) {
          const std::string_view after = bytes.substr(data + *length, end - data - *length);
          if (written(after) || binary_written(after)) return true;
        }
        i = end == bytes.size() ? end : end + 9;
      } else if (token == "obj") {
        if (flush()) return true;
        in_object = true;
        object_start = i;
        depth = 0;
      } else if (token == "endobj") {
        in_object = false;
        depth = 0;
      } else if (!in_object && depth == 0 && !file_keyword(token)) {
        stray += " " + std::string(token);
      } else if (!in_object && depth == 0 && token != "f" && token != "n" && flush()) {
        return true;
      }
    }
  }
  return flush();
}

// objstm_gaps_written: whether an object stream holds writing after the
// value of a member, before the next member or after the last one, where
// no reader of its objects looks.
bool objstm_gaps_written(const Document& doc, const Stream& stream, std::string_view data) {
  const std::optional<double> first = resolve_number(doc, stream.dict.get("First"));
  const std::optional<double> count = resolve_number(doc, stream.dict.get("N"));
  if (!first || !count || *first < 0 || *first > static_cast<double>(data.size()) || *count < 1) return false;
  const auto start = static_cast<size_t>(*first);
  // The header: pairs of object number and offset.
  std::vector<size_t> offsets;
  size_t i = 0;
  for (double n = 0; n < *count * 2 && i < start; ++n) {
    while (i < start && is_word_gap(static_cast<unsigned char>(data[i]))) ++i;
    size_t value = 0;
    const size_t from = i;
    while (i < start && std::isdigit(static_cast<unsigned char>(data[i])) != 0 && value <= data.size())
      value = value * 10 + (data[i++] - '0');
    if (i == from) return false;
    if (static_cast<size_t>(n) % 2 == 1 && value <= data.size() - start) offsets.push_back(start + value);
  }
  std::sort(offsets.begin(), offsets.end());
  offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
  for (size_t k = 0; k < offsets.size(); ++k) {
    const size_t end = k + 1 < offsets.size() ? offsets[k + 1] : data.size();
    const std::string_view member = data.substr(offsets[k], end - offsets[k]);
    const std::string_view rest = member.substr(skip_value(member));
    if (written(rest) || binary_written(rest)) return true;
  }
  return false;
}

}  // namespace

namespace {

// ---- keys -----------------------------------------------------------------

// The keys the standard defines. A string under any other key is a
// producer's own data or a custom entry: no viewer shows it.
constexpr std::string_view kStandardKeys[] = {
    "A",
    "AA",
    "AC",
    "AcroForm",
    "ActualText",
    "AF",
    "AFRelationship",
    "Alt",
    "Alternate",
    "AN",
    "Annot",
    "Annots",
    "AntiAlias",
    "AP",
    "App",
    "Art",
    "ArtBox",
    "AS",
    "Ascent",
    "Attached",
    "Author",
    "AvgWidth",
    "B",
    "Background",
    "Base",
    "BaseEncoding",
    "BaseFont",
    "BaseState",
    "BaseVersion",
    "BBox",
    "BC",
    "BE",
    "Bead",
    "BG",
    "BitsPerComponent",
    "BitsPerCoordinate",
    "BitsPerFlag",
    "BitsPerSample",
    "Bl",
    "BlackPoint",
    "BleedBox",
    "BM",
    "Border",
    "Bounds",
    "BS",
    "ByteRange",
    "C",
    "C0",
    "C1",
    "CA",
    "ca",
    "CapHeight",
    "Cert",
    "Changes",
    "CharProcs",
    "CharSet",
    "CheckSum",
    "CIDSet",
    "CIDSystemInfo",
    "CIDToGIDMap",
    "CL",
    "ClassMap",
    "CO",
    "Collection",
    "ColorSpace",
    "Colors",
    "Columns",
    "Components",
    "ContactInfo",
    "Contents",
    "Coords",
    "Count",
    "CreationDate",
    "Creator",
    "CreatorInfo",
    "CropBox",
    "CS",
    "CT",
    "D",
    "DA",
    "Data",
    "Decode",
    "DecodeParms",
    "Desc",
    "Descendants",
    "DescendantFonts",
    "Descent",
    "Dest",
    "Dests",
    "DeviceColorant",
    "Differences",
    "Di",
    "Dm",
    "Domain",
    "DOS",
    "DP",
    "DR",
    "DS",
    "Dur",
    "DV",
    "DW",
    "DW2",
    "E",
    "EarlyChange",
    "EF",
    "EmbeddedFiles",
    "EncodedByteAlign",
    "Encoding",
    "Encrypt",
    "EndOfBlock",
    "EndOfLine",
    "Event",
    "Export",
    "Extend",
    "Extends",
    "ExtGState",
    "F",
    "FB",
    "FD",
    "FDF",
    "Ff",
    "Fields",
    "Filter",
    "First",
    "FirstChar",
    "Flags",
    "FL",
    "FontBBox",
    "FontDescriptor",
    "FontFamily",
    "FontFile",
    "FontFile2",
    "FontFile3",
    "FontMatrix",
    "FontName",
    "Fonts",
    "FontStretch",
    "FontWeight",
    "Form",
    "FormType",
    "FS",
    "FT",
    "Function",
    "FunctionType",
    "Functions",
    "FWParams",
    "Gamma",
    "H",
    "Height",
    "HideMenubar",
    "HideToolbar",
    "HideWindowUI",
    "I",
    "IC",
    "ID",
    "IDS",
    "IDTree",
    "IF",
    "Image",
    "ImageMask",
    "Index",
    "Info",
    "Intent",
    "Interpolate",
    "IRT",
    "IsMap",
    "IT",
    "ItalicAngle",
    "JavaScript",
    "JBIG2Globals",
    "JS",
    "K",
    "Kids",
    "L",
    "L2R",
    "Lang",
    "Last",
    "LastChar",
    "LastModified",
    "LC",
    "LE",
    "Leading",
    "Legal",
    "Length",
    "Length1",
    "Length2",
    "Length3",
    "LJ",
    "Limits",
    "LL",
    "LLE",
    "LLO",
    "Location",
    "Lock",
    "Locked",
    "LW",
    "M",
    "Mac",
    "MarkInfo",
    "Marked",
    "MarkStyle",
    "Mask",
    "Matrix",
    "Matte",
    "MaxLen",
    "MaxWidth",
    "MCID",
    "MD5",
    "MediaBox",
    "Metadata",
    "MissingWidth",
    "MK",
    "ML",
    "MN",
    "ModDate",
    "N",
    "Name",
    "Names",
    "NeedAppearances",
    "NeedsRendering",
    "NewWindow",
    "Next",
    "NM",
    "NonFullScreenPageMode",
    "Nums",
    "O",
    "Obj",
    "OBJR",
    "OC",
    "OCGs",
    "OCProperties",
    "OE",
    "OFF",
    "Off",
    "ON",
    "On",
    "OP",
    "op",
    "OPM",
    "OpenAction",
    "Operation",
    "Opt",
    "Order",
    "Ordering",
    "Outlines",
    "OutputCondition",
    "OutputConditionIdentifier",
    "OutputIntents",
    "P",
    "Page",
    "PageElement",
    "PageLabels",
    "PageLayout",
    "PageMode",
    "Pages",
    "PaintType",
    "Panose",
    "Params",
    "Parent",
    "ParentTree",
    "ParentTreeNextKey",
    "Pattern",
    "PatternType",
    "Perms",
    "PieceInfo",
    "Pg",
    "PI",
    "PO",
    "Popup",
    "Predictor",
    "PreRelease",
    "Prev",
    "Print",
    "PrintArea",
    "PrintClip",
    "PrintScaling",
    "Private",
    "ProcSet",
    "Producer",
    "Properties",
    "Q",
    "QuadPoints",
    "R",
    "Range",
    "RBGroups",
    "RC",
    "RD",
    "Reason",
    "Reasons",
    "Rect",
    "Reference",
    "Registry",
    "RegistryName",
    "Rename",
    "Requirements",
    "Resources",
    "RI",
    "RoleMap",
    "Root",
    "Rotate",
    "Rows",
    "RT",
    "RV",
    "S",
    "SA",
    "Schema",
    "SE",
    "Shading",
    "ShadingType",
    "SI",
    "Sig",
    "SigFlags",
    "Size",
    "SM",
    "SMask",
    "SMaskInData",
    "Sort",
    "Sound",
    "SpiderInfo",
    "Stamp",
    "StandardImage",
    "Start",
    "State",
    "StateModel",
    "StemH",
    "StemV",
    "Status",
    "StmF",
    "StrF",
    "StructParent",
    "StructParents",
    "StructTreeRoot",
    "Style",
    "SubFilter",
    "Subj",
    "Subject",
    "Subtype",
    "Supplement",
    "SV",
    "SW",
    "T",
    "Tabs",
    "Threads",
    "Thumb",
    "TI",
    "TilingType",
    "TimeStamp",
    "Title",
    "TK",
    "TM",
    "TP",
    "Trans",
    "TransformMethod",
    "TransformParams",
    "Trapped",
    "TrapNet",
    "TrimBox",
    "TU",
    "TR",
    "TR2",
    "Type",
    "U",
    "UE",
    "UF",
    "Unix",
    "URI",
    "URIs",
    "URL",
    "Usage",
    "UseCMap",
    "UserUnit",
    "V",
    "Version",
    "VerticesPerRow",
    "View",
    "ViewArea",
    "ViewClip",
    "ViewerPreferences",
    "ViewState",
    "W",
    "W2",
    "WhitePoint",
    "Widths",
    "Width",
    "Win",
    "WP",
    "WS",
    "X",
    "XFA",
    "XHeight",
    "XObject",
    "XRefStm",
    "XStep",
    "YStep",
    "Zoom",
    "Direction",
    "DisplayDocTitle",
    "FitWindow",
    "CenterWindow",
    "Duplex",
    "PickTrayByPDFSize",
    "NumCopies",
    "Border",
    "H",
    "Headers",
    "Summary",
    "Scope",
    "Placement",
    "WritingMode",
    "BBox",
    "ListNumbering",
    "RowSpan",
    "ColSpan",
    "TextAlign",
    "SpaceBefore",
    "SpaceAfter",
    "StartIndent",
    "EndIndent",
    "TextIndent",
    "Expansion",
    "ClassMap",
    "Role",
    "Measure",
    "GPTS",
    "LPTS",
    "Bbox",
    "VP",
    "PtData",
    "Version",
    "Extensions",
    "ExtensionLevel",
    "DPartRoot",
    "DSS",
    "VRI",
    "Certs",
    "CRLs",
    "OCSPs",
    "Cat",
    "Dict",
    "Prop_Build",
    "Filter",
    "Encode",
    "Ext",
    "Identity",
    "Perms",
    "DocMDP",
    "UR3",
    "TransformMethod",
    "Lock",
    "SV",
    "Ref",
    "DigestMethod",
    "DigestValue",
    "DigestLocation",
    "AuthEvent",
    "CFM",
    "CF",
    "EFF",
    "EncryptMetadata",
    "Recipients",
    "Action",
    "PDFDocEncoding",
    "Off",
    "Yes",
    "Opt",
    "TI",
    "I",
    "BaseURL",
    "Font",
    "Group",
    "ToUnicode",
    "BoxColorInfo",
    "SeparationInfo",
    "PZ",
    "Alternates",
    "OPI",
    "PA",
    "ExData",
    "Open",
    "Cap",
    "CP",
    "Vertices",
    "InkList",
    "Movie",
    "Prop_AuthTime",
    "Prop_AuthType",
    "StmOwn",
    "Stm",
    "Namespaces",
    "NS",
    "BackgroundColor",
    "BorderColor",
    "BorderStyle",
    "BorderThickness",
    "Padding",
    "Color",
    "BlockAlign",
    "InlineAlign",
    "TBorderStyle",
    "TPadding",
    "BaselineShift",
    "LineHeight",
    "TextDecorationColor",
    "TextDecorationThickness",
    "TextDecorationType",
    "RubyAlign",
    "RubyPosition",
    "GlyphOrientationVertical",
    "ColumnCount",
    "ColumnGap",
    "ColumnWidths",
    "Checked",
    "Short",
    "Layout",
    "Phoneme",
    "PhoneticAlphabet",
};

// Prefixes of keys producers write with no human text of theirs in them:
// TeX engines' banners and file names, signature handlers' build data.
constexpr std::string_view kProducerKeyPrefixes[] = {"PTEX.", "XeTeX", "LuaTeX", "Prop_", "GTS_", "AAPL:"};

// names_its_entries: whether the dictionary under |key| is keyed by names
// the producer chose (resources, glyph names, appearance states,
// destination names, structure roles) rather than by the standard's keys.
bool names_its_entries(std::string_view key) {
  constexpr std::string_view kNamed[] = {"Font",       "XObject",   "Pattern", "ExtGState", "ColorSpace", "Shading",
                                         "Properties", "CharProcs", "Dests",   "RoleMap",   "ClassMap",   "N",
                                         "D",          "R",         "CF",      "Schema",    "Colorants",  "DR"};
  return std::find(std::begin(kNamed), std::end(kNamed), key) != std::end(kNamed);
}

bool is_standard_key(std::string_view key) {
  static const std::unordered_set<std::string_view> keys(std::begin(kStandardKeys), std::end(kStandardKeys));
  if (keys.contains(key)) return true;
  return std::any_of(std::begin(kProducerKeyPrefixes), std::end(kProducerKeyPrefixes),
                     [&](std::string_view p) { return key.starts_with(p); });
}

// information_key: an entry of the document information a viewer shows
// among the document's properties, or a producer's banner.
bool information_key(std::string_view key) {
  for (std::string_view k :
       {"Title", "Author", "Subject", "Keywords", "Creator", "Producer", "CreationDate", "ModDate", "Trapped"}) {
    if (key == k) return true;
  }
  return std::any_of(std::begin(kProducerKeyPrefixes), std::end(kProducerKeyPrefixes),
                     [&](std::string_view p) { return key.starts_with(p); });
}

std::optional<std::string> stored_type(const Document& doc, const Dictionary& d, std::string_view key) {
  return resolve_name(doc, d.get(key));
}

// structural_dict: dictionaries whose strings are font, encoding or signature
// data, or that another probe reads (the document information).
bool structural_dict(const Document& doc, const Dictionary& d) {
  const std::optional<std::string> type = stored_type(doc, d, "Type");
  if (type && (*type == "Font" || *type == "FontDescriptor" || *type == "Encoding" || *type == "Sig" ||
               *type == "DocTimeStamp" || *type == "EmbeddedFile" || *type == "Metadata" || *type == "XRef" ||
               *type == "ObjStm" || *type == "CMap" || *type == "DSS"))
    return true;
  return d.has("FontFile") || d.has("FontFile2") || d.has("FontFile3") || d.has("CharProcs");
}

// ---- the place inventory ----------------------------------------------------

class Inventory {
 public:
  Inventory(const Document& doc, DecodeBudget& budget, std::string_view file_bytes)
      : doc_(doc), budget_(budget), file_bytes_(file_bytes) {
    pages_ = page_list(doc);
    page_numbers_ = build_page_number_map(pages_);
    annotation_pages_ = build_annotation_page_map(doc, pages_);
    for (size_t i = 0; i < pages_.pages.size(); ++i) {
      if (auto ids = doc.page_contents(pages_.pages[i]); ids.ok()) {
        for (ObjectId id : *ids) page_content_.emplace(id, i);
      }
    }
  }

  std::vector<StoredText> run() {
    keys();
    named_destinations();
    page_labels();
    threads();
    fields();
    annotations();
    page_metadata();
    xfa();
    streams();
    if (file_bytes_written(doc_, file_bytes_)) add(StoredTextPlace::file_bytes);
    structure_values();
    embedded_data();
    std::sort(found_.begin(), found_.end());
    found_.erase(std::unique(found_.begin(), found_.end()), found_.end());
    return std::move(found_);
  }

 private:
  void add(StoredTextPlace place, std::optional<uint64_t> page = std::nullopt) { found_.push_back({place, page}); }

  std::optional<uint64_t> page_of(std::optional<ObjectId> id) const {
    if (!id) return std::nullopt;
    if (auto it = page_numbers_.find(*id); it != page_numbers_.end()) return uint64_t{it->second} - 1;
    if (auto it = annotation_pages_.find(*id); it != annotation_pages_.end()) return uint64_t{it->second} - 1;
    return std::nullopt;
  }

  std::string decoded(const Stream& stream) { return budget_.decode(doc_, stream, kStoredDecodeCap).data; }

  // ---- every key of the graph: custom keys and application data ----------

  enum class Context : uint8_t { plain = 0, custom = 1, piece_info = 2 };

  void keys() {
    struct Pending {
      const Object* value;
      Context context;
      std::optional<uint64_t> page;
      bool named_entries = false;  // a dictionary whose keys are names the producer chose
    };
    std::set<std::pair<ObjectId, Context>> seen;
    std::vector<Pending> stack;
    for (const DictEntry& e : doc_.trailer().entries()) {
      // The document information's own entries are document metadata,
      // which another probe reads; an entry no viewer shows among them is
      // a custom one. The file identifiers and the encryption are the
      // file's own structure.
      if (e.key == "Info") {
        if (const Dictionary* info = resolve_dict(doc_, &e.value)) {
          for (const DictEntry& entry : info->entries()) {
            if (!information_key(entry.key)) stack.push_back({&entry.value, Context::custom, std::nullopt, false});
          }
        }
        continue;
      }
      if (e.key == "ID" || e.key == "Encrypt") continue;
      stack.push_back({&e.value, is_standard_key(e.key) ? Context::plain : Context::custom, std::nullopt, false});
    }
    size_t steps = 0;
    while (!stack.empty() && ++steps < 10'000'000) {
      Pending p = stack.back();
      stack.pop_back();
      const Object* value = p.value;
      if (const std::optional<ObjectId> ref = value->as_reference()) {
        if (!seen.insert({*ref, p.context}).second) continue;
        if (std::optional<uint64_t> page = page_of(*ref)) p.page = page;
        value = resolve_object(doc_, value);
        if (value == nullptr) continue;
      }
      if (const PdfString* s = value->as_string()) {
        if (p.context != Context::plain && stored_words(string_text(s->bytes))) {
          add(p.context == Context::custom ? StoredTextPlace::custom_key : StoredTextPlace::piece_info, p.page);
        }
        continue;
      }
      if (const Array* a = value->as_array()) {
        for (const Object& e : *a) stack.push_back({&e, p.context, p.page, false});
        continue;
      }
      const Dictionary* d = value->as_dict();
      const Stream* stream = value->as_stream();
      if (stream != nullptr) d = &stream->dict;
      if (d == nullptr) continue;
      if (structural_dict(doc_, *d)) {
        // Font, encoding and signature data are the file's own; a key no
        // standard defines is still a producer's note.
        if (p.context != Context::plain || p.named_entries) continue;
        for (const DictEntry& e : d->entries()) {
          if (!is_standard_key(e.key)) stack.push_back({&e.value, Context::custom, p.page, false});
        }
        continue;
      }
      if (stream != nullptr && p.context != Context::plain && !is_image_codec_filter(doc_, *stream) &&
          binary_stored_words(decoded(*stream))) {
        add(p.context == Context::custom ? StoredTextPlace::custom_key : StoredTextPlace::piece_info, p.page);
      }
      for (const DictEntry& e : d->entries()) {
        // Page metadata is read as XMP below; other metadata streams are
        // document metadata or an image's or form's own.
        if (e.key == "Metadata" || e.key == "Parent" || e.key == "P" || e.key == "Pg") continue;
        Context next = p.context;
        if (e.key == "PieceInfo") {
          next = Context::piece_info;
        } else if (next == Context::plain && !p.named_entries && !is_standard_key(e.key)) {
          next = Context::custom;
        }
        stack.push_back({&e.value, next, p.page, names_its_entries(e.key)});
      }
    }
  }

  // ---- named places ---------------------------------------------------------

  const Dictionary* catalog() const {
    auto c = doc_.catalog();
    return c.ok() ? c.value() : nullptr;
  }

  // name_tree_keys calls |on_key| with every key of the name tree |root|.
  template <class F>
  void tree_keys(const Object* root, std::string_view leaves, F on_key, size_t depth = 0) {
    const Dictionary* node = resolve_dict(doc_, root);
    if (node == nullptr || depth > 32) return;
    if (const Array* entries = resolve_array(doc_, node->get(leaves))) {
      for (size_t i = 0; i + 1 < entries->size(); i += 2) on_key((*entries)[i], (*entries)[i + 1]);
    }
    if (const Array* kids = resolve_array(doc_, node->get("Kids"))) {
      for (const Object& kid : *kids) tree_keys(&kid, leaves, on_key, depth + 1);
    }
  }

  // drawn_somewhere: whether the letters of |text| run, in order, through
  // the text the pages' own content shows (a heading a destination is
  // named after): then the name stores nothing a reader does not see.
  bool drawn_somewhere(std::string_view text) {
    if (!page_letters_) {
      page_letters_.emplace();
      for (ObjectId page : pages_.pages) {
        auto ids = doc_.page_contents(page);
        if (!ids.ok()) continue;
        std::string joined;
        for (ObjectId id : *ids) {
          const Object* value = doc_.find(id);
          if (value != nullptr && value->as_stream() != nullptr) joined += decoded(*value->as_stream()) + "\n";
        }
        auto ops = decode_content_lenient(joined);
        if (!ops.ok()) continue;
        const PageFonts fonts = page_font_map(doc_, page);
        for (const ShownText& shown : extract_page_text(*ops, fonts.fonts).shown) {
          for (const ShownItem& item : shown.items) {
            const auto* glyph = std::get_if<PlacedGlyph>(&item);
            if (glyph != nullptr && glyph->text) *page_letters_ += link_normalised(*glyph->text);
          }
        }
      }
    }
    const std::string wanted = link_normalised(text);
    return !wanted.empty() && page_letters_->find(wanted) != std::string::npos;
  }

  void named_destination(const std::string& text) {
    if (stored_words(text) && !drawn_somewhere(text)) add(StoredTextPlace::named_destination);
  }

  void named_destinations() {
    const Dictionary* cat = catalog();
    if (cat == nullptr) return;
    if (const Dictionary* dests = resolve_dict(doc_, cat->get("Dests"))) {
      for (const DictEntry& e : dests->entries()) named_destination(name_text(e.key));
    }
    if (const Dictionary* names = resolve_dict(doc_, cat->get("Names"))) {
      tree_keys(names->get("Dests"), "Names", [&](const Object& key, const Object&) {
        const Object* k = resolve_object(doc_, &key);
        if (k != nullptr && k->as_string() != nullptr) named_destination(string_text(k->as_string()->bytes));
      });
    }
  }

  void page_labels() {
    const Dictionary* cat = catalog();
    if (cat == nullptr) return;
    tree_keys(cat->get("PageLabels"), "Nums", [&](const Object& start, const Object& label) {
      const Dictionary* d = resolve_dict(doc_, &label);
      const Object* prefix = d != nullptr ? resolve_object(doc_, d->get("P")) : nullptr;
      if (prefix == nullptr || prefix->as_string() == nullptr) return;
      if (!stored_words(string_text(prefix->as_string()->bytes))) return;
      const std::optional<int64_t> index = start.as_integer();
      add(StoredTextPlace::page_label,
          index && *index >= 0 ? std::optional<uint64_t>(static_cast<uint64_t>(*index)) : std::nullopt);
    });
  }

  // strings_hold_words: whether any string in |value| (followed through
  // references |depth| levels) holds words.
  bool strings_hold_words(const Object* value, size_t depth = 0) {
    value = resolve_object(doc_, value);
    if (value == nullptr || depth > 8) return false;
    if (const PdfString* s = value->as_string()) return stored_words(string_text(s->bytes));
    if (const Array* a = value->as_array()) {
      return std::any_of(a->begin(), a->end(), [&](const Object& e) { return strings_hold_words(&e, depth + 1); });
    }
    if (const Dictionary* d = value->as_dict()) {
      for (const DictEntry& e : d->entries()) {
        if (strings_hold_words(&e.value, depth + 1)) return true;
      }
    }
    return false;
  }

  void threads() {
    const Dictionary* cat = catalog();
    const Array* threads = cat != nullptr ? resolve_array(doc_, cat->get("Threads")) : nullptr;
    if (threads == nullptr) return;
    for (const Object& t : *threads) {
      const Dictionary* thread = resolve_dict(doc_, &t);
      if (thread != nullptr && strings_hold_words(thread->get("I"))) add(StoredTextPlace::thread_title);
    }
  }

  bool string_holds_words(const Dictionary& d, std::string_view key) const {
    const Object* v = resolve_object(doc_, d.get(key));
    return v != nullptr && v->as_string() != nullptr && stored_words(string_text(v->as_string()->bytes));
  }

  void fields() {
    const Dictionary* cat = catalog();
    const Dictionary* form = cat != nullptr ? resolve_dict(doc_, cat->get("AcroForm")) : nullptr;
    if (form == nullptr) return;
    std::set<ObjectId> seen;
    std::vector<std::pair<const Object*, size_t>> stack;
    if (const Array* roots = resolve_array(doc_, form->get("Fields"))) {
      for (const Object& f : *roots) stack.push_back({&f, 0});
    }
    while (!stack.empty()) {
      auto [ref, depth] = stack.back();
      stack.pop_back();
      if (depth > 32) continue;
      std::optional<ObjectId> id = ref->as_reference();
      if (id && !seen.insert(*id).second) continue;
      const Dictionary* field = resolve_dict(doc_, ref);
      if (field == nullptr) continue;
      if (string_holds_words(*field, "T") || string_holds_words(*field, "TM")) {
        std::optional<uint64_t> page = page_of(id);
        if (!page) page = widget_page(*field);
        add(StoredTextPlace::field_name, page);
      }
      if (const Array* kids = resolve_array(doc_, field->get("Kids"))) {
        for (const Object& kid : *kids) stack.push_back({&kid, depth + 1});
      }
    }
  }

  // widget_page: the page of a field's first widget.
  std::optional<uint64_t> widget_page(const Dictionary& field) const {
    const Array* kids = resolve_array(doc_, field.get("Kids"));
    if (kids == nullptr) return std::nullopt;
    for (const Object& kid : *kids) {
      if (std::optional<uint64_t> page = page_of(kid.as_reference())) return page;
    }
    return std::nullopt;
  }

  void annotations() {
    for (size_t i = 0; i < pages_.pages.size(); ++i) {
      const Dictionary* page = resolve_dict(doc_, doc_.find(pages_.pages[i]));
      const Array* annots = page != nullptr ? resolve_array(doc_, page->get("Annots")) : nullptr;
      if (annots == nullptr) continue;
      for (const Object& entry : *annots) {
        const Dictionary* annot = resolve_dict(doc_, &entry);
        if (annot == nullptr) continue;
        if (string_holds_words(*annot, "NM")) add(StoredTextPlace::annotation_name, i);
        link_target(*annot, i);
        appearance_states(*annot, i);
      }
    }
  }

  void page_metadata() {
    for (size_t i = 0; i < pages_.pages.size(); ++i) {
      const Dictionary* page = resolve_dict(doc_, doc_.find(pages_.pages[i]));
      const Object* meta = page != nullptr ? resolve_object(doc_, page->get("Metadata")) : nullptr;
      if (meta == nullptr || meta->as_stream() == nullptr) continue;
      const std::string data = decoded(*meta->as_stream());
      auto units = read_xmp_text_units(data, kStoredDecodeCap);
      const bool words =
          units.ok() ? std::any_of(units->begin(), units->end(), [](const std::string& u) { return stored_words(u); })
                     : binary_stored_words(data);
      if (words) add(StoredTextPlace::page_xmp, i);
    }
  }

  // ---- XFA --------------------------------------------------------------------

  // xml_text: the character data of XML |xml|, tags left out.
  static std::string xml_text(std::string_view xml) {
    std::string out;
    bool in_tag = false;
    for (char c : xml) {
      if (c == '<') {
        in_tag = true;
        out += ' ';
      } else if (c == '>') {
        in_tag = false;
      } else if (!in_tag) {
        out += c;
      }
    }
    return out;
  }

  // datasets: the datasets packet of a whole XDP document, or all of it
  // when the packet cannot be told apart.
  static std::string_view datasets(std::string_view xdp) {
    const size_t open = xdp.find("datasets");
    if (open == std::string_view::npos) return {};
    const size_t start = xdp.rfind('<', open);
    const size_t close = xdp.find("datasets>", open + 8);
    if (start == std::string_view::npos || close == std::string_view::npos) return xdp.substr(open);
    return xdp.substr(start, close - start);
  }

  // form_text_unshown: whether a text node of the form's template (or its
  // other packets) holds words or a value the pages do not show: a caption
  // a page draws is shown; scripts are the form's program.
  bool form_text_unshown(std::string_view xml) {
    size_t i = 0;
    while (i < xml.size()) {
      const size_t open = xml.find('<', i);
      const std::string_view node = xml.substr(i, (open == std::string_view::npos ? xml.size() : open) - i);
      if (stored_words(node) && !drawn_somewhere(node)) return true;
      if (open == std::string_view::npos) break;
      if (xml.compare(open, 7, "<script") == 0) {
        const size_t end = xml.find("</script", open);
        i = end == std::string_view::npos ? xml.size() : end;
      }
      const size_t close = xml.find('>', std::max(open, i));
      i = close == std::string_view::npos ? xml.size() : close + 1;
    }
    return false;
  }

  void xfa() {
    const Dictionary* cat = catalog();
    const Dictionary* form = cat != nullptr ? resolve_dict(doc_, cat->get("AcroForm")) : nullptr;
    const Object* value = form != nullptr ? resolve_object(doc_, form->get("XFA")) : nullptr;
    if (value == nullptr) return;
    bool words = false;
    // The data holds what was filled in; the other packets (the template,
    // the configuration) hold the form's own words, which a value does
    // not belong to.
    if (const Stream* whole = value->as_stream()) {
      const std::string xdp = decoded(*whole);
      words = stored_words(xml_text(datasets(xdp))) || form_text_unshown(xdp);
    } else if (const Array* packets = value->as_array()) {
      for (size_t i = 0; i + 1 < packets->size() && !words; i += 2) {
        const Object* name = resolve_object(doc_, &(*packets)[i]);
        const Object* packet = resolve_object(doc_, &(*packets)[i + 1]);
        if (name == nullptr || name->as_string() == nullptr || packet == nullptr || packet->as_stream() == nullptr)
          continue;
        const std::string data = decoded(*packet->as_stream());
        words = name->as_string()->bytes == "datasets" ? stored_words(xml_text(data)) : form_text_unshown(data);
      }
    }
    if (words) add(StoredTextPlace::xfa_data);
  }

  // ---- appearances ----------------------------------------------------------

  // shown_text: the text of |shown|, each glyph read through its font
  // (ToUnicode, CMap, encoding) so that two-byte codes give their words, a
  // glyph its font gives no text for read as its code's bytes. A wide gap
  // in a TJ, a glyph |keep| leaves out and the end of each operation read
  // as spaces.
  static std::string shown_text(std::span<const ShownText> shown,
                                const std::function<bool(const PlacedGlyph&)>& keep = {}) {
    std::string out;
    for (const ShownText& s : shown) {
      const double em = std::abs(s.font_size * s.horizontal_scale);
      for (const ShownItem& item : s.items) {
        if (const auto* gap = std::get_if<ShownAdjustment>(&item)) {
          if (em > 0 && gap->displacement > kWordGap * em) out += ' ';
          continue;
        }
        const PlacedGlyph& glyph = std::get<PlacedGlyph>(item);
        if (keep && !keep(glyph)) {
          out += ' ';
        } else {
          out += glyph.text ? *glyph.text : string_text(glyph.code);
        }
      }
      out += ' ';
    }
    return out;
  }

  // fonts_of: |inherited| with the fonts of |resources| (when any) over it.
  FontMap fonts_of(const Dictionary* resources, const FontMap& inherited) const {
    FontMap fonts = inherited;
    if (resources != nullptr) {
      for (auto& [name, font] : resource_fonts(doc_, *resources).fonts) fonts.insert_or_assign(name, std::move(font));
    }
    return fonts;
  }

  // form_fonts: the fonts of the form's default resources (/DR), which an
  // appearance naming a font it does not list is drawn with.
  const FontMap& form_fonts() {
    if (!form_fonts_) {
      const Dictionary* cat = catalog();
      const Dictionary* form = cat != nullptr ? resolve_dict(doc_, cat->get("AcroForm")) : nullptr;
      form_fonts_ = fonts_of(form != nullptr ? resolve_dict(doc_, form->get("DR")) : nullptr, {});
    }
    return *form_fonts_;
  }

  // shown_words gathers into |text| the text |ref|'s stream shows, with the
  // forms it paints; a font its resources lack is looked up in |inherited|.
  void shown_words(const Object* ref, std::string& text, const FontMap& inherited, size_t depth) {
    const Object* value = resolve_object(doc_, ref);
    const Stream* stream = value != nullptr ? value->as_stream() : nullptr;
    if (stream == nullptr || depth > kStoredAppearanceDepth) return;
    auto ops = decode_content_lenient(decoded(*stream));
    if (!ops.ok()) return;
    const Dictionary* resources = resolve_dict(doc_, stream->dict.get("Resources"));
    const Dictionary* xobjects = resources != nullptr ? resolve_dict(doc_, resources->get("XObject")) : nullptr;
    const FontMap fonts = fonts_of(resources, inherited);
    const ExtractedText shown = extract_page_text(*ops, fonts);
    text += shown_text(shown.shown);
    if (xobjects == nullptr) return;
    for (const FormPlacement& form : shown.forms) shown_words(xobjects->get(form.name), text, fonts, depth + 1);
  }

  static void append_strings(const Object& operand, std::string& text) {
    if (const PdfString* s = operand.as_string()) {
      text += string_text(s->bytes);
    } else if (const Array* a = operand.as_array()) {
      for (const Object& e : *a) {
        if (const PdfString* s = e.as_string()) text += string_text(s->bytes);
        // A wide gap between pieces reads as a space.
        if (auto n = e.as_number(); n && *n < -200) text += ' ';
      }
    }
  }

  static std::set<std::string> word_set(std::string_view text) {
    std::set<std::string> out;
    std::string token;
    auto flush = [&] {
      if (!token.empty() && is_plain_word(token)) {
        std::string lower;
        for (char c : token) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        out.insert(lower);
      }
      token.clear();
    };
    for (char c : text) {
      if (is_word_gap(static_cast<unsigned char>(c))) {
        flush();
      } else {
        token += c;
      }
    }
    flush();
    return out;
  }

  // note_appearances keeps the streams of appearance dictionary |ap|, whose
  // content is read like a form's even without /Subtype /Form.
  void note_appearances(const Dictionary& ap) {
    for (const DictEntry& kind : ap.entries()) {
      if (auto ref = kind.value.as_reference()) appearances_.insert(*ref);
      const Object* value = resolve_object(doc_, &kind.value);
      const Dictionary* states = value != nullptr && value->as_stream() == nullptr ? value->as_dict() : nullptr;
      if (states == nullptr) continue;
      for (const DictEntry& s : states->entries()) {
        if (auto ref = s.value.as_reference()) appearances_.insert(*ref);
      }
    }
  }

  // appearance_states: the appearances an annotation keeps but does not
  // show (the normal states other than /AS, the rollover and pressed
  // looks) holding words its shown appearance does not draw.
  // squeezed_to_nothing: whether an appearance's box, under its matrix,
  // has no area. A viewer fits that box to the annotation's rectangle, so
  // such an appearance draws nothing, while a reader still extracts its
  // text.
  bool squeezed_to_nothing(const Stream& look) const {
    const Array* bbox = resolve_array(doc_, look.dict.get("BBox"));
    if (bbox == nullptr || bbox->size() != 4) return false;
    double b[4];
    for (size_t k = 0; k < 4; ++k) {
      const std::optional<double> v = resolve_number(doc_, &(*bbox)[k]);
      if (!v || !std::isfinite(*v)) return false;
      b[k] = *v;
    }
    double m[6] = {1, 0, 0, 1, 0, 0};
    if (const Array* matrix = resolve_array(doc_, look.dict.get("Matrix")); matrix != nullptr && matrix->size() == 6) {
      for (size_t k = 0; k < 6; ++k) {
        const std::optional<double> v = resolve_number(doc_, &(*matrix)[k]);
        if (!v || !std::isfinite(*v)) return false;
        m[k] = *v;
      }
    }
    // The box's area scales by the matrix's determinant.
    const double area = std::fabs((b[2] - b[0]) * (b[3] - b[1]) * (m[0] * m[3] - m[1] * m[2]));
    return !(area > 0);
  }

  void appearance_states(const Dictionary& annot, uint64_t page) {
    const Dictionary* ap = resolve_dict(doc_, annot.get("AP"));
    if (ap == nullptr) return;
    note_appearances(*ap);
    const Object* flags = resolve_object(doc_, annot.get("F"));
    const std::optional<int64_t> f = flags != nullptr ? flags->as_integer() : std::nullopt;
    // A hidden annotation's appearances are never shown: the undrawn-stream
    // probe reports them.
    if (f && (*f & kStoredHiddenOrNoView) != 0) return;
    const std::optional<std::string> state = resolve_name(doc_, annot.get("AS"));
    std::string shown;
    std::vector<const Object*> unshown;
    for (const DictEntry& kind : ap->entries()) {
      const Object* value = resolve_object(doc_, &kind.value);
      if (value == nullptr) continue;
      if (value->as_stream() != nullptr) {
        if (kind.key == "N" && !squeezed_to_nothing(*value->as_stream())) {
          shown_words(&kind.value, shown, form_fonts(), 0);
        } else {
          unshown.push_back(&kind.value);
        }
        continue;
      }
      const Dictionary* states = value->as_dict();
      if (states == nullptr) continue;
      for (const DictEntry& s : states->entries()) {
        const Object* look = resolve_object(doc_, &s.value);
        if (kind.key == "N" && state && s.key == *state && look != nullptr && look->as_stream() != nullptr &&
            !squeezed_to_nothing(*look->as_stream())) {
          shown_words(&s.value, shown, form_fonts(), 0);
        } else {
          unshown.push_back(&s.value);
        }
      }
    }
    const std::set<std::string> seen = word_set(shown);
    for (const Object* ref : unshown) {
      std::string text;
      shown_words(ref, text, form_fonts(), 0);
      if (!stored_words(text)) continue;
      const std::set<std::string> words = word_set(text);
      const DualPassResult values = detect_dual_pass(text, compile_detectors());
      if (std::any_of(words.begin(), words.end(), [&](const std::string& w) { return !seen.contains(w); }) ||
          std::any_of(values.hits.begin(), values.hits.end(),
                      [&](const Hit& h) { return shown.find(h.text) == std::string::npos; })) {
        add(StoredTextPlace::unshown_appearance, page);
        return;
      }
    }
  }

  // ---- content streams and images -------------------------------------------

  // comments_hold_words: whether a % comment of content |data| holds
  // words. Strings and inline image data are stepped over.
  static bool comments_hold_words(std::string_view data) {
    size_t i = 0;
    while (i < data.size()) {
      const char c = data[i];
      if (c == '(') {
        i = literal_string_end(data, i).value_or(data.size());
      } else if (c == '<' && i + 1 < data.size() && data[i + 1] != '<') {
        const size_t end = data.find('>', i);
        i = end == std::string_view::npos ? data.size() : end + 1;
      } else if (c == '%') {
        const size_t end = data.find_first_of("\r\n", i);
        const std::string_view comment = data.substr(i + 1, end == std::string_view::npos ? end : end - i - 1);
        if (stored_words(comment) && !producer_marker(comment)) return true;
        i = end == std::string_view::npos ? data.size() : end;
      } else if (c == 'I' && i + 2 < data.size() && data[i + 1] == 'D' && is_word_gap(data[i + 2]) &&
                 (i == 0 || is_word_gap(data[i - 1]))) {
        // Inline image data runs to the first "EI" standing alone.
        size_t at = i + 3;
        while (at + 2 <= data.size()) {
          at = data.find("EI", at);
          if (at == std::string_view::npos) return false;
          if (is_word_gap(data[at - 1]) && (at + 2 == data.size() || is_word_gap(data[at + 2]))) break;
          at += 2;
        }
        i = at + 2;
      } else {
        ++i;
      }
    }
    return false;
  }

  // producer_marker: a comment a producer writes around its own drawing
  // (MetaPost's graphic markers), which holds no human text.
  static bool producer_marker(std::string_view comment) {
    while (!comment.empty() && is_word_gap(static_cast<unsigned char>(comment.front()))) comment.remove_prefix(1);
    return comment.starts_with("mps graphic ");
  }

  static bool known_operator(std::string_view op) {
    static const std::unordered_set<std::string_view> ops = {
        "b",  "B",  "b*", "B*", "BDC", "BI",  "BMC", "BT", "BX", "c",  "cm", "CS", "cs", "d",  "d0",
        "d1", "Do", "DP", "EI", "EMC", "ET",  "EX",  "f",  "F",  "f*", "G",  "g",  "gs", "h",  "i",
        "ID", "j",  "J",  "K",  "k",   "l",   "m",   "M",  "MP", "n",  "q",  "Q",  "re", "RG", "rg",
        "ri", "s",  "S",  "SC", "sc",  "SCN", "scn", "sh", "T*", "Tc", "Td", "TD", "Tf", "Tj", "TJ",
        "TL", "Tm", "Tr", "Ts", "Tw",  "Tz",  "v",   "w",  "W",  "W*", "y",  "'",  "\""};
    return ops.contains(op);
  }

  // pattern_text_outside: whether a pattern cell shows words in glyphs
  // wholly outside its box, which the cell's clip never lets show.
  static bool pattern_text_outside(std::span<const ContentOp> ops, const FontMap& fonts, const Rect& box) {
    const ExtractedText shown = extract_page_text(ops, fonts);
    return stored_words(
        shown_text(shown.shown, [&](const PlacedGlyph& glyph) { return !glyph.box.normalized().touches(box); }));
  }

  static bool shows_text(std::string_view op) { return op == "Tj" || op == "TJ" || op == "'" || op == "\""; }

  // ignored_words: whether |op| holds words in operands no viewer shows: a
  // string given to an operator it does not know, or to one that takes no
  // string, or under a key of the producer's own in a marked-content
  // property list (the standard's keys there are read by their own probes).
  static bool ignored_words(const ContentOp& op) {
    if (shows_text(op.op) || op.op == "BI") return false;
    std::string text;
    const bool properties = op.op == "BDC" || op.op == "DP";
    for (const Object& operand : op.operands) {
      const Dictionary* list = operand.as_dict();
      if (!properties || list == nullptr) {
        if (!properties) append_strings(operand, text);
        continue;
      }
      for (const DictEntry& e : list->entries()) {
        if (!is_standard_key(e.key)) append_strings(e.value, text);
      }
    }
    return stored_words(text);
  }

  void streams() {
    // Each glyph procedure with the resources of its font.
    std::map<ObjectId, const Dictionary*> glyph_procedures;
    for (const auto& [id, object] : doc_.objects()) {
      const Dictionary* d = object.dict_of();
      const Dictionary* procs = d != nullptr ? resolve_dict(doc_, d->get("CharProcs")) : nullptr;
      if (procs == nullptr) continue;
      const Dictionary* resources = resolve_dict(doc_, d->get("Resources"));
      for (const DictEntry& e : procs->entries()) {
        if (auto ref = e.value.as_reference()) glyph_procedures.emplace(*ref, resources);
      }
    }
    for (const auto& [id, object] : doc_.objects()) {
      const Stream* stream = object.as_stream();
      if (stream == nullptr) continue;
      const std::optional<std::string> subtype = stored_type(doc_, stream->dict, "Subtype");
      if (subtype == "Image") {
        image_tail(*stream);
        continue;
      }
      const auto content_page = page_content_.find(id);
      const bool page_content = content_page != page_content_.end();
      const auto procedure = glyph_procedures.find(id);
      const bool glyph = procedure != glyph_procedures.end();
      const std::optional<double> pattern_type = resolve_number(doc_, stream->dict.get("PatternType"));
      const bool pattern = pattern_type && *pattern_type == 1;
      if (!page_content && !glyph && !pattern && subtype != "Form" && !appearances_.contains(id)) continue;
      const std::string data = decoded(*stream);
      const std::optional<uint64_t> page = page_content ? std::optional<uint64_t>(content_page->second) : std::nullopt;
      if (comments_hold_words(data)) add(StoredTextPlace::content_comment, page);
      auto ops = decode_content_lenient(data);
      if (!ops.ok()) continue;
      if (std::any_of(ops->begin(), ops->end(), ignored_words)) add(StoredTextPlace::content_comment, page);
      if (!glyph && !pattern) continue;
      const Dictionary* resources = glyph ? procedure->second : resolve_dict(doc_, stream->dict.get("Resources"));
      const FontMap fonts = fonts_of(resources, {});
      if (glyph && stored_words(shown_text(extract_page_text(*ops, fonts).shown)))
        add(StoredTextPlace::glyph_procedure);
      if (pattern) {
        const Array* bbox = resolve_array(doc_, stream->dict.get("BBox"));
        const std::optional<std::vector<double>> n = bbox != nullptr ? collect_numbers(doc_, *bbox) : std::nullopt;
        if (n && n->size() == 4 &&
            pattern_text_outside(*ops, fonts, Rect{(*n)[0], (*n)[1], (*n)[2], (*n)[3]}.normalized()))
          add(StoredTextPlace::pattern_cell);
      }
    }
  }

  // components: the colour components of an image's colour space, none
  // when it cannot be told.
  std::optional<uint64_t> components(const Dictionary& image) const {
    if (const Object* mask = resolve_object(doc_, image.get("ImageMask")); mask != nullptr && mask->as_bool() == true)
      return 1;
    const Object* space = resolve_object(doc_, image.get("ColorSpace"));
    if (space == nullptr) return std::nullopt;
    std::optional<std::string> family;
    const Array* array = space->as_array();
    if (const std::string* name = space->as_name()) {
      family = *name;
    } else if (array != nullptr && !array->empty() && (*array)[0].as_name() != nullptr) {
      family = *(*array)[0].as_name();
    }
    if (!family) return std::nullopt;
    if (*family == "DeviceGray" || *family == "CalGray" || *family == "Indexed" || *family == "Separation" ||
        *family == "G" || *family == "I")
      return 1;
    if (*family == "DeviceRGB" || *family == "CalRGB" || *family == "Lab" || *family == "RGB") return 3;
    if (*family == "DeviceCMYK" || *family == "CMYK") return 4;
    if (*family == "DeviceN" && array != nullptr && array->size() > 1) {
      if (const Array* names = resolve_array(doc_, &(*array)[1])) return names->size();
    }
    if (*family == "ICCBased" && array != nullptr && array->size() > 1) {
      const Object* profile = resolve_object(doc_, &(*array)[1]);
      if (profile != nullptr && profile->as_stream() != nullptr) {
        if (auto n = resolve_number(doc_, profile->as_stream()->dict.get("N")); n && *n >= 1 && *n <= 32)
          return static_cast<uint64_t>(*n);
      }
    }
    return std::nullopt;
  }

  // declared_samples: the bytes of samples an image's size declares, none
  // when it cannot be told or is beyond what is read.
  std::optional<uint64_t> declared_samples(const Stream& image) const {
    const std::optional<double> width = resolve_number(doc_, image.dict.get("Width"));
    const std::optional<double> height = resolve_number(doc_, image.dict.get("Height"));
    std::optional<double> bits = resolve_number(doc_, image.dict.get("BitsPerComponent"));
    const std::optional<uint64_t> parts = components(image.dict);
    const Object* mask = resolve_object(doc_, image.dict.get("ImageMask"));
    if (mask != nullptr && mask->as_bool() == true) bits = 1;
    if (!width || !height || !bits || !parts || *width < 1 || *height < 1 || *bits < 1 || *width > 1e6 ||
        *height > 1e6 || *bits > 16)
      return std::nullopt;
    const uint64_t row = (static_cast<uint64_t>(*width) * *parts * static_cast<uint64_t>(*bits) + 7) / 8;
    const uint64_t samples = row * static_cast<uint64_t>(*height);
    if (samples >= kStoredDecodeCap) return std::nullopt;
    return samples;
  }

  // image_tail: bytes an image holds after the samples its size declares.
  void image_tail(const Stream& image) {
    if (is_image_codec_filter(doc_, image)) return;
    const std::optional<uint64_t> declared = declared_samples(image);
    if (!declared) return;
    const uint64_t samples = *declared;
    const DecodedStream data = budget_.decode(doc_, image, kStoredDecodeCap);
    if (data.data.size() > samples && binary_stored_words(std::string_view(data.data).substr(samples)))
      add(StoredTextPlace::image_tail);
  }

  // ---- the file's structure and the data it embeds ---------------------------

  // name_written: whether a name (a key or a value) holds writing. A font
  // subset's tag is the producer's, not a word.
  static bool name_written(std::string_view raw) {
    std::string text = name_text(raw);
    if (text.size() > 7 && text[6] == '+' &&
        std::all_of(text.begin(), text.begin() + 6, [](char c) { return c >= 'A' && c <= 'Z'; }))
      text.erase(0, 7);
    return written(text);
  }

  // The keys whose strings are the file's structure, which no viewer shows:
  // file identifiers, a font's character set and family, a character
  // collection's registry and ordering, an output intent's information.
  static bool structure_string_key(std::string_view key) {
    return key == "ID" || key == "CharSet" || key == "FontFamily" || key == "Registry" || key == "Ordering" ||
           key == "Info" || key == "OutputCondition" || key == "OutputConditionIdentifier" || key == "RegistryName";
  }

  static bool structure_string_written(std::string_view key, const PdfString& s) {
    const std::string text = string_text(s.bytes);
    if (key == "CharSet") {
      // A list of glyph names, each after a slash.
      size_t at = 0;
      while (at < text.size()) {
        const size_t end = std::min(text.find('/', at + 1), text.size());
        if (written(std::string_view(text).substr(at, end - at))) return true;
        at = end;
      }
      return false;
    }
    return written(text) || binary_written(s.bytes);
  }

  bool structure_written(const Object& value, std::string_view key, size_t depth) const {
    if (depth > 32) return false;
    if (const std::string* name = value.as_name()) return name_written(*name);
    if (const PdfString* s = value.as_string()) return structure_string_key(key) && structure_string_written(key, *s);
    if (const Array* a = value.as_array()) {
      return std::any_of(a->begin(), a->end(), [&](const Object& e) { return structure_written(e, key, depth + 1); });
    }
    const Dictionary* d = value.as_stream() != nullptr ? &value.as_stream()->dict : value.as_dict();
    if (d == nullptr) return false;
    return std::any_of(d->entries().begin(), d->entries().end(), [&](const DictEntry& e) {
      return name_written(e.key) || structure_written(e.value, e.key, depth + 1);
    });
  }

  void structure_values() {
    for (const DictEntry& e : doc_.trailer().entries()) {
      if (name_written(e.key) || structure_written(e.value, e.key, 0)) {
        add(StoredTextPlace::structure_value);
        return;
      }
    }
    for (const auto& [id, object] : doc_.objects()) {
      if (structure_written(object, {}, 0)) {
        add(StoredTextPlace::structure_value, page_of(id));
        return;
      }
    }
  }

  // embedded_data: writing inside what the file embeds for its own drawing:
  // a font program's names, a colour profile's descriptions, a character
  // map's comments and strings, a JPEG's comment and application segments,
  // an image's samples, the bytes an object stream keeps after its last
  // object.
  void embedded_data() {
    std::set<ObjectId> character_maps;
    for (const auto& [id, object] : doc_.objects()) {
      const Dictionary* d = object.dict_of();
      if (d == nullptr) continue;
      for (const char* key : {"ToUnicode", "Encoding", "UseCMap"}) {
        if (const Object* ref = d->get(key); ref != nullptr && ref->as_reference())
          character_maps.insert(*ref->as_reference());
      }
      for (const char* key : {"FontFile", "FontFile2", "FontFile3"}) {
        if (const Object* ref = d->get(key); ref != nullptr && ref->as_reference())
          font_programs_.insert(*ref->as_reference());
      }
      // An image's JBIG2 global segments: a stream of their own.
      const Object* parms = resolve_object(doc_, d->get("DecodeParms"));
      const Array* many = parms != nullptr ? parms->as_array() : nullptr;
      for (size_t k = 0; parms != nullptr && k < (many != nullptr ? many->size() : 1); ++k) {
        const Dictionary* p = many != nullptr ? resolve_dict(doc_, &(*many)[k]) : parms->as_dict();
        const Object* ref = p != nullptr ? p->get("JBIG2Globals") : nullptr;
        if (ref != nullptr && ref->as_reference()) global_segments_.insert(*ref->as_reference());
      }
    }
    for (const auto& [id, object] : doc_.objects()) {
      const Stream* stream = object.as_stream();
      if (stream == nullptr) continue;
      if (embedded_written(id, *stream, character_maps)) add(StoredTextPlace::embedded_data);
    }
  }

  bool embedded_written(ObjectId id, const Stream& stream, const std::set<ObjectId>& character_maps) {
    const Dictionary& d = stream.dict;
    const std::optional<std::string> type = stored_type(doc_, d, "Type");
    const std::optional<std::string> subtype = stored_type(doc_, d, "Subtype");
    if (subtype == "Image") {
      if (!is_image_codec_filter(doc_, stream)) {
        // Bytes after the declared samples are the image tail's place.
        const std::string data = decoded(stream);
        return binary_written(std::string_view(data).substr(0, declared_samples(stream).value_or(data.size())));
      }
      const std::optional<std::string> filter = resolve_name(doc_, d.get("Filter"));
      const Array* filters = resolve_array(doc_, d.get("Filter"));
      const bool jpeg =
          filter == "DCTDecode" || (filters != nullptr && filters->size() == 1 && (*filters)[0].as_name() != nullptr &&
                                    *(*filters)[0].as_name() == "DCTDecode");
      return jpeg && jpeg_segments_written(stream.data);
    }
    if (type == "ObjStm") return objstm_gaps_written(doc_, stream, decoded(stream));
    if (subtype == "Type1C" || subtype == "CIDFontType0C") return cff_strings_written(decoded(stream));
    if (d.has("Length2")) {
      // A Type 1 font: its clear part, and its private part decrypted.
      const std::string data = decoded(stream);
      const std::optional<double> clear = resolve_number(doc_, d.get("Length1"));
      const std::optional<double> encrypted = resolve_number(doc_, d.get("Length2"));
      const size_t split = clear && *clear > 0 ? std::min(data.size(), static_cast<size_t>(*clear)) : data.size();
      const size_t secret = encrypted && *encrypted > 0 ? std::min(data.size() - split, static_cast<size_t>(*encrypted))
                                                        : data.size() - split;
      // The private part's comments are its makers' code notes (the
      // hint-replacement procedures fonts copy with their credits); its
      // strings and names are read.
      return postscript_written(std::string_view(data).substr(0, split)) ||
             postscript_written(eexec_plain(std::string_view(data).substr(split, secret)), false);
    }
    if (subtype == "OpenType" || d.has("Length1")) return sfnt_written(decoded(stream));
    if (font_programs_.contains(id)) {
      // A font program without the keys that say its kind: its first bytes do.
      const std::string data = decoded(stream);
      if (data.starts_with(std::string_view("\0\1\0\0", 4)) || data.starts_with("true") || data.starts_with("OTTO"))
        return sfnt_written(data);
      return data.starts_with("%!") ? postscript_written(data) : cff_strings_written(data);
    }
    if (type == "CMap" || character_maps.contains(id)) return postscript_written(decoded(stream));
    // A function is a table of samples or a calculator's program, a sound
    // its samples: none holds text of its own.
    if (const std::optional<double> kind = resolve_number(doc_, d.get("FunctionType")))
      return *kind == 4 ? postscript_written(decoded(stream)) : binary_written(decoded(stream));
    if (type == "Sound" || global_segments_.contains(id)) return binary_written(decoded(stream));
    if (d.has("N") && !subtype && !type) {
      // A colour profile: its text tags, and any printable run among its
      // bytes (UTF-16 in newer profiles).
      const std::string data = decoded(stream);
      return data.size() > 40 && data.compare(36, 4, "acsp") == 0 &&
             (profile_text_value(data) || binary_or_utf16_written(data));
    }
    return false;
  }

  // link_target: a link's address that carries a value a detector
  // recognises and the pages do not show.
  void link_target(const Dictionary& annot, uint64_t page) {
    if (resolve_name(doc_, annot.get("Subtype")) != "Link") return;
    const Dictionary* action = resolve_dict(doc_, annot.get("A"));
    const Object* uri = action != nullptr ? resolve_object(doc_, action->get("URI")) : nullptr;
    if (uri == nullptr || uri->as_string() == nullptr) return;
    std::string text;
    const std::string& raw = uri->as_string()->bytes;
    for (size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '%' && i + 2 < raw.size() && std::isxdigit(static_cast<unsigned char>(raw[i + 1])) != 0 &&
          std::isxdigit(static_cast<unsigned char>(raw[i + 2])) != 0) {
        text += static_cast<char>(std::stoi(raw.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        text += raw[i] == '+' ? ' ' : raw[i];
      }
    }
    for (const Hit& hit : detect_dual_pass(text, compile_detectors()).hits) {
      if (!drawn_somewhere(hit.text)) {
        add(StoredTextPlace::link_target, page);
        return;
      }
    }
  }

  const Document& doc_;
  DecodeBudget& budget_;
  std::string_view file_bytes_;
  std::set<ObjectId> font_programs_;    // the streams font descriptors name as programs
  std::set<ObjectId> global_segments_;  // the streams images name as their JBIG2 global segments
  PageList pages_;
  PageNumberMap page_numbers_;
  PageNumberMap annotation_pages_;
  std::map<ObjectId, uint64_t> page_content_;
  std::vector<StoredText> found_;
  std::optional<std::string> page_letters_;  // read once, when a destination name holds words
  std::set<ObjectId> appearances_;           // the appearance streams of the pages' annotations
  std::optional<FontMap> form_fonts_;        // read once, when an annotation has appearances
};

}  // namespace

std::vector<StoredText> find_stored_text(const Document& doc, DecodeBudget& budget, std::string_view file_bytes) {
  return Inventory(doc, budget, file_bytes).run();
}

}  // namespace veskar
