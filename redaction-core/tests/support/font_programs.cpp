/*
 * Assembles font data byte by byte for tests: sfnt containers with cmap, post and maxp tables,
 * Type 1 parts with their encryption and PFB framing, and a CID-keyed CFF font. The sfnt side
 * works from the inside out: subtable builders feed cmap_table, and finished tables go to
 * sfnt_program, which sets their offsets; sfnt_table_bytes reads one back. Everything is returned
 * as a std::string used as a byte buffer, and multi-byte numbers are big-endian except for PFB
 * segment lengths. Inputs are mostly written as given, so callers must keep them within each
 * format's ranges.
 */
#include "font_programs.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace veskar::testing {
namespace {

// The Macintosh standard glyph order's first names, enough for the tests'
// glyph names to take their standard index where they have one.
constexpr std::string_view kMacStart[] = {".notdef",
                                          ".null",
                                          "nonmarkingreturn",
                                          "space",
                                          "exclam",
                                          "quotedbl",
                                          "numbersign",
                                          "dollar",
                                          "percent",
                                          "ampersand",
                                          "quotesingle",
                                          "parenleft",
                                          "parenright",
                                          "asterisk",
                                          "plus",
                                          "comma",
                                          "hyphen",
                                          "period",
                                          "slash",
                                          "zero",
                                          "one",
                                          "two",
                                          "three",
                                          "four",
                                          "five",
                                          "six",
                                          "seven",
                                          "eight",
                                          "nine",
                                          "colon",
                                          "semicolon",
                                          "less",
                                          "equal",
                                          "greater",
                                          "question",
                                          "at",
                                          "A",
                                          "B",
                                          "C",
                                          "D",
                                          "E",
                                          "F",
                                          "G",
                                          "H",
                                          "I",
                                          "J",
                                          "K",
                                          "L",
                                          "M",
                                          "N",
                                          "O",
                                          "P",
                                          "Q",
                                          "R",
                                          "S",
                                          "T",
                                          "U",
                                          "V",
                                          "W",
                                          "X",
                                          "Y",
                                          "Z"};

}  // namespace

// A file that cannot be opened gives an empty string, not an error, so the caller has to check for
// that. Binary mode keeps line-end bytes unchanged.
std::string read_font_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Only the low 16 bits are kept. The braces build the string from two characters, so zero bytes
// survive and be16(0) is two bytes long.
std::string be16(uint32_t v) { return {static_cast<char>((v >> 8) & 0xFF), static_cast<char>(v & 0xFF)}; }

std::string be32(uint32_t v) { return be16(v >> 16) + be16(v & 0xFFFF); }

// Tables are laid out in the caller's order, and both tag and version must be four bytes long or
// every later offset shifts. The three search fields and the checksums are left at zero.
std::string sfnt_program(const std::vector<std::pair<std::string, std::string>>& tables, std::string_view version) {
  std::string out(version);
  out += be16(static_cast<uint32_t>(tables.size())) + be16(0) + be16(0) + be16(0);
  // Table data starts after the 12-byte header and 16 bytes per record. With tables of 5 and 3
  // bytes the first lies at 44 and the second at 52, because the 5 bytes are padded to 8; the
  // records still state the lengths without padding.
  uint32_t offset = static_cast<uint32_t>(12 + 16 * tables.size());
  std::string data;
  for (const auto& [tag, bytes] : tables) {
    out +=
        tag + be32(0) + be32(offset + static_cast<uint32_t>(data.size())) + be32(static_cast<uint32_t>(bytes.size()));
    data += bytes;
    while (data.size() % 4 != 0) data.push_back('\0');
  }
  return out + data;
}

// Returns the first table with this tag. A missing table, an empty one and one that runs past the
// end all give an empty string, so callers cannot tell them apart.
std::string sfnt_table_bytes(std::string_view program, std::string_view tag) {
  if (program.size() < 12) return {};
  auto u16 = [&](size_t at) {
    // Going through uint8_t matters where char is signed: a byte such as 0xE0 would otherwise
    // spread its sign bit over the upper bits.
    return (static_cast<uint32_t>(static_cast<uint8_t>(program[at])) << 8) | static_cast<uint8_t>(program[at + 1]);
  };
  auto u32 = [&](size_t at) { return (u16(at) << 16) | u16(at + 2); };
  const uint32_t count = u16(4);
  // The second condition makes sure the whole 16-byte record lies inside the data, even if the
  // header claims more tables than there are.
  for (uint32_t i = 0; i < count && 12 + 16 * (i + 1) <= program.size(); ++i) {
    const size_t rec = 12 + 16 * i;
    if (program.substr(rec, 4) != tag) continue;
    // Held in 64 bits so that the sum below cannot wrap: in 32 bits, 0xFFFFFFF0 plus 0x20 would
    // come out as 0x10 and pass the check.
    const uint64_t off = u32(rec + 8);
    const uint64_t len = u32(rec + 12);
    if (off + len > program.size()) return {};
    return std::string(program.substr(off, len));
  }
  return {};
}

std::string cmap_table(const std::vector<CmapRecord>& records) {
  std::string out = be16(0) + be16(static_cast<uint32_t>(records.size()));
  std::string data;
  // Subtable offsets count from the start of the cmap table, past 4 header bytes and 8 per record.
  // With two records the first subtable is at 20, and if it is 262 bytes long the second is at
  // 282.
  const uint32_t base = static_cast<uint32_t>(4 + 8 * records.size());
  for (const CmapRecord& r : records) {
    out += be16(r.platform) + be16(r.encoding) + be32(base + static_cast<uint32_t>(data.size()));
    data += r.subtable;
  }
  return out + data;
}

// The size is fixed: 6 header bytes and one byte for each of 256 codes, 262 in all. Codes must be
// below 256, as they index the array directly; a glyph above 255 keeps only its low byte, and
// codes not given map to glyph 0.
std::string cmap_format0(const std::map<uint32_t, uint16_t>& glyphs) {
  std::string out = be16(0) + be16(262) + be16(0);
  std::string ids(256, '\0');
  for (const auto& [code, glyph] : glyphs) ids[code] = static_cast<char>(glyph);
  return out + ids;
}

// Each code gets a segment of its own, so neighbouring codes are not merged. The map supplies the
// ascending order the format needs. Codes must be below 0xFFFF, which the closing segment takes.
std::string cmap_format4(const std::map<uint32_t, uint16_t>& glyphs) {
  std::vector<std::pair<uint32_t, uint16_t>> segs(glyphs.begin(), glyphs.end());
  segs.emplace_back(0xFFFF, 0);
  const uint32_t seg_x2 = static_cast<uint32_t>(2 * segs.size());
  std::string ends, starts, deltas, offsets;
  for (const auto& [code, glyph] : segs) {
    ends += be16(code);
    starts += be16(code);
    // A reader adds the delta to the code modulo 65536, so code 65 for glyph 36 stores 0xFFE3,
    // that is -29. The closing segment's delta of 1 turns 0xFFFF into glyph 0.
    deltas += be16(code == 0xFFFF ? 1 : (glyph - code) & 0xFFFF);
    // A zero range offset tells the reader to use the delta alone, so no glyph array follows.
    offsets += be16(0);
  }
  // 14 header bytes, the 2-byte pad between ends and starts, and four arrays of seg_x2 bytes. One
  // mapping makes two segments, so seg_x2 is 4 and the length 32.
  const uint32_t length = 16 + 4 * seg_x2;
  return be16(4) + be16(length) + be16(0) + be16(seg_x2) + be16(0) + be16(0) + be16(0) + ends + be16(0) + starts +
         deltas + offsets;
}

// Covers one unbroken range: glyphs[i] belongs to first_code + i, so a gap has to be filled with
// glyph 0 by the caller.
std::string cmap_format6(uint16_t first_code, const std::vector<uint16_t>& glyphs) {
  std::string out = be16(6) + be16(static_cast<uint32_t>(10 + 2 * glyphs.size())) + be16(0) + be16(first_code) +
                    be16(static_cast<uint32_t>(glyphs.size()));
  for (uint16_t g : glyphs) out += be16(g);
  return out;
}

// Groups are written in the order given, though the format wants them ascending and not
// overlapping. A code maps to first_glyph plus its distance from first_code, so a single group can
// cover a long range in 12 bytes.
std::string cmap_format12(const std::vector<Format12Group>& groups) {
  std::string out = be16(12) + be16(0) + be32(static_cast<uint32_t>(16 + 12 * groups.size())) + be32(0) +
                    be32(static_cast<uint32_t>(groups.size()));
  for (const Format12Group& g : groups) out += be32(g.first_code) + be32(g.last_code) + be32(g.first_glyph);
  return out;
}

std::string post_table_v2(const std::vector<std::string>& names) {
  std::string out = be32(0x00020000) + std::string(28, '\0') + be16(static_cast<uint32_t>(names.size()));
  std::string stored;
  // The standard order has 258 names, so stored names are numbered from 258. The names .notdef, A
  // and foo get the indexes 0, 36 and 258.
  uint32_t next = 258;
  for (const std::string& name : names) {
    // A standard name beyond the listed part is simply stored as a string, and a reader still ends
    // up with the same name.
    const auto mac = std::find(std::begin(kMacStart), std::end(kMacStart), name);
    if (mac != std::end(kMacStart)) {
      out += be16(static_cast<uint32_t>(mac - std::begin(kMacStart)));
    } else {
      out += be16(next++);
      // The length prefix is a single byte, so a name may have at most 255 bytes.
      stored += static_cast<char>(name.size()) + name;
    }
  }
  return out + stored;
}

// Version 0x00005000 is the short form, which ends after the glyph count, so the table is six
// bytes long.
std::string maxp_table(uint16_t glyphs) { return be32(0x00005000) + be16(glyphs); }

std::string eexec_encrypt(std::string_view plain) {
  // Decryption throws away the first four bytes, so four fillers go in front and the output is
  // four bytes longer than the input. The first encrypted byte is 0x61 xor 0xD9 = 0xB8, not a hex
  // digit, which lets a reader recognise the binary form.
  const std::string with_lead = std::string("abcd") + std::string(plain);
  std::string out;
  uint16_t r = 55665;
  for (char ch : with_lead) {
    const uint8_t c = static_cast<uint8_t>(static_cast<uint8_t>(ch) ^ (r >> 8));
    out.push_back(static_cast<char>(c));
    // The key moves on with the encrypted byte, not the plain one, because that is what the reader
    // has at hand. The cast keeps the low 16 bits.
    r = static_cast<uint16_t>((c + r) * 52845u + 22719u);
  }
  return out;
}

std::string pfb_program(std::string_view clear, std::string_view encrypted) {
  auto segment = [](uint8_t type, std::string_view data) {
    std::string out = {static_cast<char>(0x80), static_cast<char>(type)};
    const uint32_t n = static_cast<uint32_t>(data.size());
    // Segment lengths are little-endian: 300 is written as 2C 01 00 00.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
    return out + std::string(data);
  };
  // The closing marker has type 3 and no length field, so it does not go through the helper.
  return segment(1, clear) + segment(2, encrypted) + std::string("\x80\x03", 2);
}

// Returns the private part as plain text, not yet encrypted. Glyph names are inserted as they are,
// and the CharStrings count is the number of names.
std::string type1_private_part(const std::vector<std::string>& glyphs) {
  std::string out =
      "dup /Private 8 dict dup begin /RD{string currentfile exch readstring pop}executeonly def\n"
      "/ND{noaccess def}executeonly def /Subrs 1 array dup 0 4 RD \x01\x02\x03\x04 NP\n"
      "end\n2 index /CharStrings " +
      std::to_string(glyphs.size()) + " dict dup begin\n";
  // Exactly one space may stand between RD and the four data bytes, as RD reads by count. The data
  // contains CR and LF, so a reader that went by lines would split the entry.
  for (const std::string& g : glyphs) out += "/" + g + " 4 RD \x0b\x0e\x0d\x0a ND\n";
  return out + "end\nend\nmark currentfile closefile\n";
}

namespace {

// cff_index returns a CFF INDEX of |items| with 4-byte offsets.
std::string cff_index(const std::vector<std::string>& items) {
  // An empty INDEX is the count alone, with no offset size and no offsets.
  if (items.empty()) return be16(0);
  std::string out = be16(static_cast<uint32_t>(items.size())) + "\x04";
  // Offsets are relative to the byte before the data, so they start at 1, and one more than the
  // number of items is written to mark the end. The single item "CIDTest" gives 1 and 8, in an
  // INDEX of 18 bytes.
  uint32_t offset = 1;
  std::string data;
  out += be32(offset);
  for (const std::string& item : items) {
    offset += static_cast<uint32_t>(item.size());
    out += be32(offset);
    data += item;
  }
  return out + data;
}

// cff_int encodes an operand in the fixed 5-byte form, so that offsets can
// be written before they are known without changing any size.
std::string cff_int(uint32_t v) { return "\x1d" + be32(v); }

}  // namespace

// The layout is planned in two passes, because the top dictionary comes early but names places
// further on. Its size is measured first with zero offsets, then the real positions are added up
// in file order. Any change to the order of the parts must be made both in these sums and in the
// final concatenation.
std::string cid_keyed_cff(const std::vector<uint16_t>& cids) {
  // One more than the CIDs given: glyph 0 is .notdef, which the charset leaves out because it is
  // implied.
  const uint32_t glyphs = static_cast<uint32_t>(cids.size() + 1);
  // The length is passed explicitly because the second byte is zero and would otherwise end the
  // literal.
  const std::string header("\x01\x00\x04\x04", 4);
  const std::string names = cff_index({"CIDTest"});
  const std::string strings = cff_index({"Adobe", "Identity"});
  const std::string global_subrs = cff_index({});
  const std::string private_dict = "\x8b\x15";  // nominalWidthX 0
  std::string charset(1, '\0');                 // format 0
  for (uint16_t cid : cids) charset += be16(cid);
  const std::string fd_select = std::string(1, '\0') + std::string(glyphs, '\0');       // format 0, all FD 0
  const std::string charstrings = cff_index(std::vector<std::string>(glyphs, "\x0e"));  // endchar
  auto top_dict = [&](uint32_t charset_at, uint32_t charstrings_at, uint32_t fd_array_at, uint32_t fd_select_at) {
    // CFF has 391 predefined strings, numbered 0 to 390, so 391 and 392 name "Adobe" and
    // "Identity" from the string INDEX. Operands come before their operator, and ROS must be the
    // first one in a CID-keyed font.
    return cff_int(391) + cff_int(392) + cff_int(0) + "\x0c\x1e" +  // ROS
           cff_int(65535) + "\x0c\x22" +                            // CIDCount
           cff_int(charset_at) + "\x0f" + cff_int(charstrings_at) + "\x11" + cff_int(fd_array_at) + "\x0c\x24" +
           cff_int(fd_select_at) + "\x0c\x25";
  };
  const size_t top_size = cff_index({top_dict(0, 0, 0, 0)}).size();
  // Here 4 + 18 + 61 + 28 + 2 = 113, whatever the CIDs are. For two CIDs the next parts then start
  // at 118, 122 and 144.
  const uint32_t charset_at =
      static_cast<uint32_t>(header.size() + names.size() + top_size + strings.size() + global_subrs.size());
  const uint32_t fd_select_at = charset_at + static_cast<uint32_t>(charset.size());
  const uint32_t charstrings_at = fd_select_at + static_cast<uint32_t>(fd_select.size());
  const uint32_t fd_array_at = charstrings_at + static_cast<uint32_t>(charstrings.size());
  const std::string font_dict_probe = cff_int(0) + cff_int(0) + "\x12";
  const uint32_t private_at = fd_array_at + static_cast<uint32_t>(cff_index({font_dict_probe}).size());
  const std::string fd_array =
      cff_index({cff_int(static_cast<uint32_t>(private_dict.size())) + cff_int(private_at) + "\x12"});
  return header + names + cff_index({top_dict(charset_at, charstrings_at, fd_array_at, fd_select_at)}) + strings +
         global_subrs + charset + fd_select + charstrings + fd_array + private_dict;
}

}  // namespace veskar::testing
