// Hostile bytes through the byte-level readers: every offset and length comes
// from the data, so random and truncated inputs must never read out of
// bounds (the sanitizer build runs these too).
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "veskar/content/read.hpp"
#include "veskar/font/cmap.hpp"
#include "veskar/font/encoding.hpp"

namespace veskar {
namespace {

// The length is drawn from 0 to max_len inclusive, so empty inputs occur too. The alphabet must
// not be empty: size() - 1 would wrap to the largest size_t and pick would index past its end.
std::string random_bytes(std::mt19937& rng, size_t max_len, std::string_view alphabet) {
  std::uniform_int_distribution<size_t> len(0, max_len);
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
  std::string out(len(rng), '\0');
  for (char& c : out) c = alphabet[pick(rng)];
  return out;
}

TEST(HostileInput, CMapReaders) {
  // The fixed seed repeats the same inputs on each run, so a failure can be reproduced.
  std::mt19937 rng(7);
  const std::string_view alphabet = "<>[]()%\\ \n0123456789ABCDEFabcdef/beginbfcharngedcodspaceusmpIHV";
  for (int i = 0; i < 3000; ++i) {
    std::string text = random_bytes(rng, 200, alphabet);
    const CMapTokens t = tokenize_cmap(text);
    (void)cmap_malformed(text);
    (void)read_tounicode(t.tokens);
    (void)read_codespace(t.tokens);
    (void)read_cid_mappings(t.tokens, UseCMapRule::None);
    (void)tounicode_has_sections(t.tokens);
  }
  // Every prefix of a well-formed CMap.
  const std::string cmap =
      "begincmap 1 begincodespacerange <00> <FF> endcodespacerange 2 beginbfrange <00> <02> [<0041> <0042> <0043>] "
      "<10> <20> <D83DDE00> endbfrange 1 beginbfchar <30> <0031> endbfchar endcmap";
  // The bound is inclusive: n = 0 tries the empty prefix and n = cmap.size() the whole text.
  for (size_t n = 0; n <= cmap.size(); ++n) {
    const std::string_view prefix(cmap.data(), n);
    (void)cmap_malformed(prefix);
    (void)read_tounicode(tokenize_cmap(prefix).tokens);
  }
}

TEST(HostileInput, SymbolCmapTables) {
  std::mt19937 rng(11);
  std::string all;
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  // The explicit length 8 is needed because the literal starts with a zero byte, which would
  // otherwise end the view at once.
  const std::string_view small = std::string_view("\x00\x01\x03\x04\x06\x0c\x10\xff", 8);
  for (int i = 0; i < 20000; ++i) {
    // Odd rounds draw from all 256 byte values, even rounds from the small set, whose mostly low
    // bytes make 16-bit fields such as 00 0C = 12 that can point inside a table of at most 64
    // bytes.
    std::string table = random_bytes(rng, 64, i % 2 ? std::string_view(all) : small);
    (void)usable_symbol_cmap(table);
  }
}

TEST(HostileInput, ContentBytes) {
  std::mt19937 rng(13);
  const std::string_view alphabet = "d01 ()/%<>\n\t";
  for (int i = 0; i < 3000; ++i) {
    std::string text = random_bytes(rng, 40, alphabet);
    (void)width_op_repair_positions(text);
    (void)trim_trailing_whitespace(text);
  }
}

}  // namespace
}  // namespace veskar
