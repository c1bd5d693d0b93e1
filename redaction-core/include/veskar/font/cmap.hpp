// CMap streams of fonts: one small tolerant tokenizer, one well-formedness
// test, and readers of the sections fonts need: bfchar/bfrange (ToUnicode
// text), codespacerange (the code split of composite fonts) and the
// cid/notdef ranges and usecmap of embedded encoding CMaps. Nothing fails:
// doubt is reported through cmap_malformed, and every table is bounded.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veskar {

enum class CMapTokenKind { Word, HexString, Number, ArrayStart, ArrayEnd };

// CMapToken: a Word (text of letters and digits beginning with a letter), a
// HexString (its bytes), a Number (unsigned, saturating) or an array bracket.
struct CMapToken {
  CMapTokenKind kind = CMapTokenKind::Word;
  std::string bytes;    // Word text or HexString bytes
  uint64_t number = 0;  // Number value
  bool operator==(const CMapToken&) const = default;
};

struct CMapTokens {
  std::vector<CMapToken> tokens;
  // false when a literal or hex string runs to the end of the data unterminated
  bool complete = true;
};

inline constexpr size_t kMaxToUnicodeEntries = 131072;
inline constexpr size_t kMaxCidEntries = 131072;
inline constexpr size_t kMaxCodespaceRanges = 256;

// ToUnicodeMap: code (big-endian value of a 1- to 4-byte source string) to
// UTF-8 text; at most kMaxToUnicodeEntries entries.
using ToUnicodeMap = std::map<uint32_t, std::string>;

// CodespaceRange: low and high byte strings of equal length 1 to 4.
struct CodespaceRange {
  std::string low;
  std::string high;
  bool operator==(const CodespaceRange&) const = default;
};

// CidEntry: codes first..last of |length| bytes map to CIDs from first_cid on.
struct CidEntry {
  uint32_t length = 0;
  uint32_t first = 0;
  uint32_t last = 0;
  uint32_t first_cid = 0;
  bool operator==(const CidEntry&) const = default;
};

enum class UseCMapRule { None, Identity, Other };

struct CidMappings {
  std::vector<CidEntry> cid_entries;
  std::vector<CidEntry> notdef_entries;
  UseCMapRule usecmap = UseCMapRule::None;
};

// tokenize_cmap splits CMap bytes into tokens; literal strings, comments,
// dictionary brackets and other characters give no token.
CMapTokens tokenize_cmap(std::string_view bytes);

// cmap_malformed returns true when the CMap is unterminated, has no endcmap,
// or has a bfchar/bfrange section out of shape or shorter than declared.
bool cmap_malformed(std::string_view bytes);

// read_tounicode returns the bfchar and bfrange entries of |tokens|; the scan
// stops for good at kMaxToUnicodeEntries entries.
ToUnicodeMap read_tounicode(const std::vector<CMapToken>& tokens);

// tounicode_has_sections returns true when any Word is usecmap, beginbfrange
// or beginbfchar.
bool tounicode_has_sections(const std::vector<CMapToken>& tokens);

// read_codespace returns the codespace ranges in order of appearance, at
// most kMaxCodespaceRanges.
std::vector<CodespaceRange> read_codespace(const std::vector<CMapToken>& tokens);

// usecmap_dictionary_rule gives the rule of a stream dictionary's /UseCMap:
// |name| is the resolved value when it is a name; |present| is false when the
// entry is absent or unresolvable (None), any non-name value gives Other.
UseCMapRule usecmap_dictionary_rule(bool present, const std::string* name);

// read_cid_mappings reads cidchar/cidrange/notdefchar/notdefrange entries and
// usecmap; without a usecmap operator |dictionary_rule| (from
// usecmap_dictionary_rule) decides.
CidMappings read_cid_mappings(const std::vector<CMapToken>& tokens, UseCMapRule dictionary_rule);

// utf16be_units reads |bytes| as big-endian 16-bit units; a final odd byte is
// dropped.
std::vector<uint16_t> utf16be_units(std::string_view bytes);

// utf16_text decodes |units| to UTF-8, each unpaired surrogate becoming U+FFFD.
std::string utf16_text(const std::vector<uint16_t>& units);

}  // namespace veskar
