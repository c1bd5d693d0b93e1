// The stream decoder: filter chains, the caller's cap, the four statuses,
// predictors against data that Python's zlib encodes at test time, and the
// ASCII filters' edge cases.
#include <gtest/gtest.h>

#include <sstream>

#include "../doc_fixture.hpp"
#include "run_tool.hpp"
#include "veskar/pdf/inflate.hpp"

namespace veskar {
namespace {

using testing::flate_compress;
using testing::value_of;

// The text in dict must parse to a dictionary, because the result of as_dict() is dereferenced
// without a check. The data goes in as given: nothing adds a /Length entry or applies the filters
// that the dictionary names, so each test supplies bytes that are already encoded.
Stream stream_of(std::string_view dict, std::string data) {
  Stream s;
  s.dict = *value_of(dict).as_dict();
  s.data = std::move(data);
  return s;
}

// decoder_doc: objects a stream dictionary may refer to.
Document decoder_doc() {
  // Object 9 is absent on purpose: the tables use "9 0 R" as a reference that resolves to nothing,
  // and "7 0 R" as one that resolves to null. Adding an object 9 would change what those rows
  // test. Object 6 describes rows of four data bytes, each preceded by its PNG filter byte, so
  // five bytes per row.
  return testing::doc_of(
      {{1, "<< /Type /Catalog >>"}, {5, "/FlateDecode"}, {6, "<< /Predictor 12 /Columns 4 >>"}, {7, "null"}, {8, "4"}});
}

// Deterministic bytes, so any prefix can be compared with substr. The i * 7 term alone would
// repeat every 256 bytes; i / 251 shifts it, so that a chunk lost or repeated at a buffer boundary
// shows up. For example byte 0 is 0, while byte 256 is (1792 + 1) & 0xFF = 1.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return s;
}

// Gives upper-case digits without the ">" end mark; callers that feed the result to ASCIIHexDecode
// append it themselves.
std::string hex_of(std::string_view b) {
  static const char* d = "0123456789ABCDEF";
  std::string out;
  // The unsigned type matters: with a signed char, a byte such as 0xFF would be negative, and c >>
  // 4 would index before the digit table.
  for (unsigned char c : b) {
    out.push_back(d[c >> 4]);
    out.push_back(d[c & 15]);
  }
  return out;
}

// Lets a failed comparison print a status by name. The switch has no default, so a compiler can
// warn when a new status is not handled; "?" is returned just for a value outside the four.
std::string name_of(DecodeStatus s) {
  switch (s) {
    case DecodeStatus::Complete:
      return "Complete";
    case DecodeStatus::Incomplete:
      return "Incomplete";
    case DecodeStatus::Encoded:
      return "Encoded";
    case DecodeStatus::External:
      return "External";
  }
  return "?";
}

// Each row runs through decode_stream with its own dictionary, data and cap. Rows that differ in
// one detail stand next to each other, so a failure points to the rule that changed.
TEST(StreamDecoder, FilterChainsAndStatusesTable) {
  Document doc = decoder_doc();
  const std::string x = pattern(1000);
  const std::string fx = flate_compress(x);
  // The explicit length of 10 is needed because the first byte is NUL, where a plain C string
  // would end. The literal is split after \x00 because "a", "b", "c" and "d" are hex digits and
  // would be read as part of the escape. Undoing the rows gives "abcd", then each byte plus 1,
  // "bcde".
  const std::string png_rows = std::string(
      "\x00"
      "abcd"
      "\x02\x01\x01\x01\x01",
      10);  // "abcd", then Up by 1
  const std::string fpng = flate_compress(png_rows);
  const std::string ascii85_fx = [&] {
    // ASCII85 of the Flate data, written here in full groups plus the tail.
    std::string out;
    // Declared outside the loop because the tail starts where the last full group of four ended.
    size_t i = 0;
    for (; i + 4 <= fx.size(); i += 4) {
      uint32_t v = 0;
      for (int k = 0; k < 4; ++k) v = v << 8 | static_cast<unsigned char>(fx[i + k]);
      char g[5];
      // Division yields the lowest digit first, so the group is filled from its end to put the
      // most significant digit in front.
      for (int k = 4; k >= 0; --k) {
        g[k] = static_cast<char>('!' + v % 85);
        v /= 85;
      }
      out.append(g, 5);
    }
    const size_t rest = fx.size() - i;
    // A tail of one to three bytes is padded with zeros to a full group, and one character more
    // than the number of real bytes is kept. For example "ab" becomes 0x61620000, whose first
    // three base-85 digits are 31, 25 and 33, giving "@:B", the text used in the white space row
    // below.
    if (rest > 0) {
      uint32_t v = 0;
      for (size_t k = 0; k < 4; ++k) v = v << 8 | (k < rest ? static_cast<unsigned char>(fx[i + k]) : 0);
      char g[5];
      for (int k = 4; k >= 0; --k) {
        g[k] = static_cast<char>('!' + v % 85);
        v /= 85;
      }
      out.append(g, rest + 1);
    }
    // The end mark is required: the "no end mark" row shows that data without it is left encoded.
    return out + "~>";
  }();

  struct Case {
    const char* name;
    std::string dict;
    // The bytes as stored in the file, before any filter is undone. For the four-filter row
    // "4142>" is already the innermost hex layer, and hex_of wraps it three more times, each layer
    // with its own end mark.
    std::string data;
    // Limits the raw bytes handed back as well as decoded ones: "rawbytes" under DCTDecode with a
    // cap of 3 comes back as "raw".
    size_t cap;
    DecodeStatus status;
    // Depends on how far the chain got. Encoded means the stored bytes, cut to the cap. Incomplete
    // means what was reached: for Flate over the cap a prefix, for a failed predictor the inflated
    // rows with their filter bytes, and for a second hex filter that fails the output of the
    // first, so "3431>" gives "41".
    std::string want;
  };
  // Some limits met here: a chain of four filters is decoded but one of five is left encoded, and
  // only one Flate layer is unwound. A first ASCII filter whose output exceeds the cap counts as
  // failed and leaves the data encoded, while Flate keeps a prefix. "s8W-!" is 4294967295, the
  // largest 32-bit value, so "s8W-\"" is one too many. /F turns Complete into External but leaves
  // Incomplete and Encoded as they are.
  const std::vector<Case> cases = {
      {"no filter", "<< >>", "abc", 3, DecodeStatus::Complete, "abc"},
      {"no filter, longer than the cap", "<< >>", "abcdef", 4, DecodeStatus::Incomplete, "abcd"},
      {"null filter", "<< /Filter null >>", "abc", 9, DecodeStatus::Complete, "abc"},
      {"empty filter array", "<< /Filter [] >>", "abc", 9, DecodeStatus::Complete, "abc"},
      {"filter by reference", "<< /Filter 5 0 R >>", fx, 1000, DecodeStatus::Complete, x},
      {"filter array element by reference", "<< /Filter [5 0 R] >>", fx, 1000, DecodeStatus::Complete, x},
      {"Flate decoded size exactly the cap", "<< /Filter /FlateDecode >>", fx, 1000, DecodeStatus::Complete, x},
      {"Flate one byte over the cap", "<< /Filter /FlateDecode >>", fx, 999, DecodeStatus::Incomplete,
       x.substr(0, 999)},
      {"Flate with a cap of 0", "<< /Filter /FlateDecode >>", fx, 0, DecodeStatus::Incomplete, ""},
      {"abbreviation /Fl", "<< /Filter /Fl >>", fx, 5000, DecodeStatus::Encoded, fx},
      {"LZWDecode", "<< /Filter /LZWDecode >>", "raw", 10, DecodeStatus::Encoded, "raw"},
      {"DCTDecode cut to the cap", "<< /Filter /DCTDecode >>", "rawbytes", 3, DecodeStatus::Encoded, "raw"},
      {"unresolvable filter", "<< /Filter 9 0 R >>", "raw", 10, DecodeStatus::Encoded, "raw"},
      {"filter of another kind", "<< /Filter 8 0 R >>", "raw", 10, DecodeStatus::Encoded, "raw"},
      {"unsupported filter later in the chain", "<< /Filter [/ASCIIHexDecode /RunLengthDecode] >>", "41>", 10,
       DecodeStatus::Encoded, "41>"},
      {"ASCII85 then Flate", "<< /Filter [/ASCII85Decode /FlateDecode] >>", ascii85_fx, 1000, DecodeStatus::Complete,
       x},
      {"ASCII85 damaged before Flate", "<< /Filter [/ASCII85Decode /FlateDecode] >>", "@:E_v~>", 100,
       DecodeStatus::Encoded, "@:E_v~>"},
      {"two Flate filters: one layer", "<< /Filter [/FlateDecode /FlateDecode] >>", flate_compress(fx), 5000,
       DecodeStatus::Incomplete, fx},
      {"two Flate filters over damaged data", "<< /Filter [/FlateDecode /ASCIIHexDecode /FlateDecode] >>", "not zlib",
       100, DecodeStatus::Encoded, "not zlib"},
      {"four filters", "<< /Filter [/ASCIIHexDecode /ASCIIHexDecode /ASCIIHexDecode /ASCIIHexDecode] >>",
       hex_of(hex_of(hex_of("4142>") + ">") + ">") + ">", 100, DecodeStatus::Complete, "AB"},
      {"five filters",
       "<< /Filter [/ASCIIHexDecode /ASCIIHexDecode /ASCIIHexDecode /ASCIIHexDecode "
       "/ASCIIHexDecode] >>",
       "3>", 100, DecodeStatus::Encoded, "3>"},
      {"hex fails after a first filter", "<< /Filter [/ASCIIHexDecode /ASCIIHexDecode] >>", "3431>", 100,
       DecodeStatus::Incomplete, "41"},
      // Predictor records.
      {"PNG rows, parameters as a dictionary", "<< /Filter /FlateDecode /DecodeParms 6 0 R >>", fpng, 100,
       DecodeStatus::Complete, "abcdbcde"},
      {"PNG parameters in an array for a single filter",
       "<< /Filter /FlateDecode /DecodeParms [<< /Predictor 12 /Columns 4 >>] >>", fpng, 100, DecodeStatus::Incomplete,
       png_rows},
      {"PNG parameters in an array for an array of filters",
       "<< /Filter [/FlateDecode] /DecodeParms [<< /Predictor 12 /Columns 4 >>] >>", fpng, 100, DecodeStatus::Complete,
       "abcdbcde"},
      {"PNG parameters as a dictionary for an array of filters",
       "<< /Filter [/FlateDecode] /DecodeParms << /Predictor 12 /Columns 4 >> >>", fpng, 100, DecodeStatus::Incomplete,
       png_rows},
      {"parameter array of the wrong length", "<< /Filter [/FlateDecode] /DecodeParms [null null] >>", fx, 1000,
       DecodeStatus::Incomplete, x},
      {"parameter array with null", "<< /Filter [/FlateDecode] /DecodeParms [7 0 R] >>", fx, 1000,
       DecodeStatus::Complete, x},
      {"Predictor 1 in an array for a single filter", "<< /Filter /FlateDecode /DecodeParms [<< /Predictor 1 >>] >>",
       fx, 1000, DecodeStatus::Complete, x},
      {"unresolvable parameters", "<< /Filter /FlateDecode /DecodeParms 9 0 R >>", fx, 1000, DecodeStatus::Incomplete,
       x},
      {"parameters of another kind", "<< /Filter /FlateDecode /DecodeParms 4 >>", fx, 1000, DecodeStatus::Incomplete,
       x},
      {"parameters null", "<< /Filter /FlateDecode /DecodeParms null >>", fx, 1000, DecodeStatus::Complete, x},
      {"parameters of a hex filter are not applied", "<< /Filter /ASCIIHexDecode /DecodeParms 6 0 R >>", "41>", 10,
       DecodeStatus::Complete, "A"},
      {"TIFF with 16 bits per component",
       "<< /Filter /FlateDecode /DecodeParms << /Predictor 2 "
       "/BitsPerComponent 16 >> >>",
       fx, 1000, DecodeStatus::Incomplete, x},
      {"PNG data not a whole number of rows", "<< /Filter /FlateDecode /DecodeParms 6 0 R >>",
       flate_compress(png_rows + "x"), 100, DecodeStatus::Incomplete, png_rows + "x"},
      {"PNG row type 5", "<< /Filter /FlateDecode /DecodeParms 6 0 R >>",
       flate_compress(std::string("\x05"
                                  "abcd",
                                  5)),
       100, DecodeStatus::Incomplete,
       std::string("\x05"
                   "abcd",
                   5)},
      {"PNG columns beyond 64 bits",
       "<< /Filter /FlateDecode /DecodeParms << /Predictor 12 /Colors 4 /BitsPerComponent 16 "
       "/Columns 9223372036854775807 >> >>",
       fpng, 100, DecodeStatus::Incomplete, png_rows},
      // ASCIIHexDecode.
      {"hex with an odd final digit", "<< /Filter /ASCIIHexDecode >>", "4142 4>", 10, DecodeStatus::Complete, "AB@"},
      {"hex in both cases with white space", "<< /Filter /ASCIIHexDecode >>", std::string("6 1\r\n6A\0\f>", 10), 10,
       DecodeStatus::Complete, "aj"},
      {"hex without its end mark", "<< /Filter /ASCIIHexDecode >>", "4142 4", 10, DecodeStatus::Encoded, "4142 4"},
      {"hex with a stray character", "<< /Filter /ASCIIHexDecode >>", "41x2>", 10, DecodeStatus::Encoded, "41x2>"},
      {"hex beyond the cap", "<< /Filter /ASCIIHexDecode >>", "414243>", 2, DecodeStatus::Encoded, "41"},
      {"hex after the end mark is ignored", "<< /Filter /ASCIIHexDecode >>", "41>zz", 10, DecodeStatus::Complete, "A"},
      // ASCII85Decode.
      {"85: z", "<< /Filter /ASCII85Decode >>", "z~>", 10, DecodeStatus::Complete, std::string(4, '\0')},
      {"85: full groups", "<< /Filter /ASCII85Decode >>", "87cURD_*#TDfTZ)~>", 20, DecodeStatus::Complete,
       "Hello, world"},
      {"85: final group of two", "<< /Filter /ASCII85Decode >>", "@:E_WAH~>", 10, DecodeStatus::Complete, "abcde"},
      {"85: white space anywhere before ~", "<< /Filter /ASCII85Decode >>", "@ :\nB\t~>", 10, DecodeStatus::Complete,
       "ab"},
      {"85: largest group", "<< /Filter /ASCII85Decode >>", "s8W-!~>", 10, DecodeStatus::Complete,
       std::string(4, '\xFF')},
      {"85: group beyond 32 bits", "<< /Filter /ASCII85Decode >>", "s8W-\"~>", 10, DecodeStatus::Encoded, "s8W-\"~>"},
      {"85: final group of one", "<< /Filter /ASCII85Decode >>", "!~>", 10, DecodeStatus::Encoded, "!~>"},
      {"85: z inside a group", "<< /Filter /ASCII85Decode >>", "@:z~>", 10, DecodeStatus::Encoded, "@:z~>"},
      {"85: no end mark", "<< /Filter /ASCII85Decode >>", "@:E_WAH", 10, DecodeStatus::Encoded, "@:E_WAH"},
      {"85: ~ not followed by >", "<< /Filter /ASCII85Decode >>", "@:B~ >", 10, DecodeStatus::Encoded, "@:B~ >"},
      {"85: leading <~ is a stray character", "<< /Filter /ASCII85Decode >>", "<~@:B~>", 10, DecodeStatus::Encoded,
       "<~@:B~>"},
      {"85: beyond the cap", "<< /Filter /ASCII85Decode >>", "z~>", 3, DecodeStatus::Encoded, "z~>"},
      // External data.
      {"/F with a decodable filter", "<< /Filter /ASCIIHexDecode /F (data.bin) >>", "41>", 10, DecodeStatus::External,
       "A"},
      {"/F without a filter", "<< /F << /F (data.bin) >> >>", "raw", 10, DecodeStatus::External, "raw"},
      {"/F with an unsupported filter", "<< /Filter /DCTDecode /F (data.bin) >>", "raw", 10, DecodeStatus::Encoded,
       "raw"},
      {"/F after an incomplete decoding", "<< /F (data.bin) >>", "raw", 2, DecodeStatus::Incomplete, "ra"},
      {"/F null", "<< /Filter /ASCIIHexDecode /F null >>", "41>", 10, DecodeStatus::Complete, "A"},
      {"/F referring to null", "<< /F 7 0 R >>", "raw", 10, DecodeStatus::Complete, "raw"},
      {"/F referring to nothing", "<< /F 9 0 R >>", "raw", 10, DecodeStatus::External, "raw"},
      // A crypt filter in a file that is not encrypted changes nothing;
      // the other filters keep their own parameters.
      {"crypt filter alone", "<< /Filter /Crypt >>", "raw", 10, DecodeStatus::Complete, "raw"},
      {"identity crypt before Flate", "<< /Filter [/Crypt /FlateDecode] /DecodeParms [<< /Name /Identity >> null] >>",
       fx, 1000, DecodeStatus::Complete, x},
      {"named crypt before Flate with a predictor",
       "<< /Filter [/Crypt /FlateDecode] /DecodeParms [<< /Name /StdCF >> 6 0 R] >>", fpng, 100, DecodeStatus::Complete,
       "abcdbcde"},
      {"crypt before two Flate filters: one layer", "<< /Filter [/Crypt /FlateDecode /FlateDecode] >>",
       flate_compress(fx), 5000, DecodeStatus::Incomplete, fx},
  };
  for (const Case& c : cases) {
    DecodedStream got = decode_stream(doc, stream_of(c.dict, c.data), c.cap);
    // Compared by name so that a failure prints words and not enumerator numbers.
    EXPECT_EQ(name_of(got.status), name_of(c.status)) << c.name;
    EXPECT_EQ(got.data, c.want) << c.name;
    // Checked for each row apart from the expected data, so that a row whose want is longer than
    // its cap cannot pass.
    EXPECT_LE(got.data.size(), c.cap) << c.name;
  }
}

// In an encrypted file only the Identity crypt filter changes nothing; any
// other stays encoded.
TEST(StreamDecoder, CryptFilterOfAnEncryptedFile) {
  // The trailer's /Encrypt entry is what makes the document encrypted. Object 2 only needs to
  // exist as its target, as no key is used in this test.
  const Document doc =
      testing::doc_of({{1, "<< /Type /Catalog >>"}, {2, "<< /Filter /Standard >>"}}, "/Root 1 0 R /Encrypt 2 0 R");
  // Stops the test if the fixture is not seen as encrypted. The table above expects a named crypt
  // filter to be passed over in a plain file, so the StdCF rows below would then fail for a
  // misleading reason.
  ASSERT_TRUE(doc.encrypted());
  const std::string fx = flate_compress("hidden");
  // When the crypt filter is refused, the whole chain is: the rows with /StdCF expect the
  // untouched bytes of fx, even where the Flate filter after it could be decoded. A crypt filter
  // without parameters counts as Identity, as the first row shows.
  struct Case {
    const char* dict;
    DecodeStatus status;
    std::string want;
  } cases[] = {
      {"<< /Filter [/Crypt /FlateDecode] >>", DecodeStatus::Complete, "hidden"},
      {"<< /Filter [/Crypt /FlateDecode] /DecodeParms [<< /Name /Identity >> null] >>", DecodeStatus::Complete,
       "hidden"},
      {"<< /Filter [/Crypt /FlateDecode] /DecodeParms [<< /Name /StdCF >> null] >>", DecodeStatus::Encoded, fx},
      {"<< /Filter /Crypt /DecodeParms << /Name /StdCF >> >>", DecodeStatus::Encoded, fx},
  };
  for (const Case& c : cases) {
    // The cap of 1000 is far above both the packed and the plain size, so it has no part in the
    // outcome.
    DecodedStream got = decode_stream(doc, stream_of(c.dict, fx), 1000);
    EXPECT_EQ(name_of(got.status), name_of(c.status)) << c.dict;
    EXPECT_EQ(got.data, c.want) << c.dict;
  }
}

// Covers data that starts well and then breaks: the decoder must hand over what it inflated and
// report Incomplete, not discard it or claim it is whole.
TEST(StreamDecoder, FlateDamagedPartwayGivesThePartialInflation) {
  Document doc = decoder_doc();
  const std::string x = pattern(300'000);
  const std::string fx = flate_compress(x);
  // Flate is tried as the only filter and as the second one, since a chain passes the output of
  // one filter to the next.
  for (const char* dict : {"<< /Filter /FlateDecode >>", "<< /Filter [/ASCIIHexDecode /FlateDecode] >>"}) {
    std::string cut = fx.substr(0, fx.size() / 2);
    // The cut is made before the hex encoding, so the hex layer is whole with its end mark and
    // only the Flate layer beneath it is damaged.
    if (std::string_view(dict).find("ASCIIHex") != std::string_view::npos) cut = hex_of(cut) + ">";
    // The cap of 1,048,576 exceeds the 300,000 original bytes, so Incomplete can come only from
    // the damage and not from the cap.
    DecodedStream got = decode_stream(doc, stream_of(dict, cut), 1 << 20);
    EXPECT_EQ(got.status, DecodeStatus::Incomplete) << dict;
    EXPECT_FALSE(got.data.empty()) << dict;
    EXPECT_LT(got.data.size(), x.size()) << dict;
    // How much comes out before the cut is left to zlib, so the test accepts any length but
    // requires the bytes to be an exact prefix. The checks before it rule out an empty and a full
    // result.
    EXPECT_EQ(got.data, x.substr(0, got.data.size())) << dict;
  }
  // Damage in the middle is never confirmed complete (zlib may notice it a
  // little after the damaged bytes, so the output is not compared).
  std::string damaged = fx;
  // XOR with a nonzero mask changes each of the 64 bytes, whatever its value. The first half of
  // the packed data stays intact, which is why the first 1000 output bytes can still be compared
  // below.
  for (size_t i = fx.size() / 2; i < fx.size() / 2 + 64; ++i) damaged[i] = static_cast<char>(damaged[i] ^ 0x5A);
  DecodedStream got = decode_stream(doc, stream_of("<< /Filter /FlateDecode >>", damaged), 1 << 20);
  EXPECT_EQ(got.status, DecodeStatus::Incomplete);
  EXPECT_EQ(got.data.substr(0, 1000), x.substr(0, 1000));
}

TEST(StreamDecoder, FlateBombStopsAtExactlyTheCap) {
  // An empty document is enough, because the stream dictionary holds no references to resolve.
  Document doc;
  const std::string bomb = flate_compress(std::string(size_t{16} << 20, '\0'));  // 16 MiB of zeros
  // Makes sure the input really is a bomb: 16 MiB is 16,777,216 bytes, so a packed size below
  // 65,536 means it grows more than 256 times.
  ASSERT_LT(bomb.size(), size_t{65'536});
  // The caps include a power of two and the value just above it, to catch output rounded to a
  // buffer size, and the smallest useful cap.
  for (size_t cap : {size_t{1} << 20, size_t{65'536}, size_t{65'537}, size_t{1}}) {
    DecodedStream got = decode_stream(doc, stream_of("<< /Filter /FlateDecode >>", bomb), cap);
    EXPECT_EQ(got.status, DecodeStatus::Incomplete) << cap;
    // Equality, not just an upper bound: the decoder has to fill the cap completely as well as
    // stop there.
    EXPECT_EQ(got.data.size(), cap);
    EXPECT_EQ(got.data.find_first_not_of('\0'), std::string::npos);
  }
}

TEST(StreamDecoder, InflateCappedEdges) {
  // The optional result separates two outcomes: empty input is a complete, empty stream, whereas
  // input from which nothing could be inflated gives no value at all.
  auto empty = inflate_capped("", 10);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->status, DecodeStatus::Complete);
  EXPECT_TRUE(empty->data.empty());
  EXPECT_FALSE(inflate_capped("not zlib at all", 100).has_value());
  const std::string fx = flate_compress("hello");
  EXPECT_FALSE(inflate_capped(fx.substr(0, 2), 100).has_value());  // the header only: nothing produced
  auto trailing = inflate_capped(fx + "trailing bytes", 100);      // data after the end is not read
  ASSERT_TRUE(trailing.has_value());
  EXPECT_EQ(trailing->status, DecodeStatus::Complete);
  EXPECT_EQ(trailing->data, "hello");
  // A zlib stream ends with a four-byte checksum of the plain data. Without it all five bytes of
  // "hello" come out, but nothing confirms them, so the status must stay Incomplete.
  auto no_checksum = inflate_capped(fx.substr(0, fx.size() - 4), 100);  // deflate data whole, Adler-32 missing
  ASSERT_TRUE(no_checksum.has_value());
  EXPECT_EQ(no_checksum->status, DecodeStatus::Incomplete);
  EXPECT_EQ(no_checksum->data, "hello");
}

// The cap holds exactly wherever it falls: inside the first round, on a
// round's boundary, just past it, or past the end of the data; a stream cut
// short keeps what it produced.
TEST(StreamDecoder, InflateCappedAtAndPastTheCapTable) {
  // The rows are written in terms of the decoder's own round size, so they keep hitting its
  // boundaries if that constant changes.
  constexpr size_t R = kInflateRound;
  struct Case {
    size_t length;  // of the inflated data
    size_t cap;
    bool truncated;  // the compressed data cut to its first half
  };
  // The edges in turn: nothing to inflate, a cap around a tiny size, one round with the cap just
  // below, on and above it, and three rounds plus 7 bytes. In the row {R + 1, R} the output is
  // full exactly at a round's end with one byte still to come, which must not be taken for the end
  // of the data.
  const Case cases[] = {
      {0, 0, false},
      {0, 10, false},
      {5, 0, false},
      {5, 4, false},
      {5, 5, false},
      {5, 6, false},
      {R, R - 1, false},
      {R, R, false},
      {R, R + 1, false},
      {R + 1, R, false},
      {R + 1, R + 1, false},
      {3 * R + 7, 2 * R, false},
      {3 * R + 7, 3 * R + 6, false},
      {3 * R + 7, 3 * R + 7, false},
      {3 * R + 7, size_t{1} << 30, false},
      {3 * R + 7, size_t{1} << 30, true},
      {3 * R + 7, R / 2, true},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.length << " bytes, cap " << c.cap << (c.truncated ? ", truncated" : ""));
    const std::string plain = pattern(c.length);
    std::string packed = flate_compress(plain);
    // Cuts the packed bytes, not the plain text, so the stream breaks off before its end mark and
    // checksum.
    if (c.truncated) packed.resize(packed.size() / 2);
    auto got = inflate_capped(packed, c.cap);
    // Also holds for a cap of 0: producing nothing because nothing was allowed is an Incomplete
    // result, not a failure to inflate.
    ASSERT_TRUE(got.has_value());
    if (c.truncated) {
      EXPECT_EQ(got->status, DecodeStatus::Incomplete);
      // Without this an empty result would pass the two checks that follow.
      ASSERT_GT(got->data.size(), 0u);
      // A cut stream cannot give all of its data, hence length - 1. In the last row the cap is the
      // tighter bound: min(R / 2, 3 * R + 6) is R / 2.
      EXPECT_LE(got->data.size(), std::min(c.cap, c.length - 1));
      EXPECT_EQ(got->data, plain.substr(0, got->data.size()));
      // The exact checks below do not apply, because how much a cut stream yields is not fixed.
      continue;
    }
    // A cap equal to the length still counts as Complete, so a full buffer alone must not be read
    // as a stream cut off: length 5 with cap 5 is Complete, with cap 4 Incomplete.
    EXPECT_EQ(got->status, c.cap >= c.length ? DecodeStatus::Complete : DecodeStatus::Incomplete);
    EXPECT_EQ(got->data, plain.substr(0, std::min(c.cap, c.length)));
  }
}

TEST(StreamDecoder, UnresolvedLengthIsNeverComplete) {
  Document doc;
  Stream s = stream_of("<< /Length 9 0 R >>", "");
  // Set by hand, as this stream does not come from the file parser. The data is empty, there is no
  // filter and the cap is not reached, so this flag alone keeps the result from being Complete.
  s.length_unresolved = true;
  DecodedStream got = decode_stream(doc, s, 100);
  EXPECT_EQ(got.status, DecodeStatus::Incomplete);
  EXPECT_TRUE(got.data.empty());
}

TEST(StreamDecoder, DecodeParmsRecordsTable) {
  Document doc = decoder_doc();
  using K = PredictorParams::Kind;
  struct Case {
    const char* parms;
    // In the order kind, colors, bits per component, columns. Entries that are absent or null take
    // the defaults 1, 8 and 1.
    PredictorParams want;
  };
  // A bad value makes the record Unsupported instead of silently using a default. Zero, negative
  // and real numbers are refused, even 4.0, and so is a reference to nothing, unlike one to null.
  // The refused entry shows its default, but an integer bit depth is kept as read: 3 stays 3.
  // Predictors 10 to 15 all map to Png, and "/Columns 8 0 R" resolves to 4.
  const Case cases[] = {
      {"<< >>", {K::None, 1, 8, 1}},
      {"<< /Predictor null /Colors 0 >>", {K::None, 1, 8, 1}},  // no predictor: the rest is not read
      {"<< /Predictor 1 >>", {K::None, 1, 8, 1}},
      {"<< /Predictor 7 0 R >>", {K::None, 1, 8, 1}},  // refers to null
      {"<< /Predictor 2 /Colors 3 /Columns 5 >>", {K::Tiff, 3, 8, 5}},
      {"<< /Predictor 2 /BitsPerComponent 16 >>", {K::Unsupported, 1, 16, 1}},
      {"<< /Predictor 10 >>", {K::Png, 1, 8, 1}},
      {"<< /Predictor 15 /Colors 3 /BitsPerComponent 16 /Columns 8 0 R >>", {K::Png, 3, 16, 4}},
      {"<< /Predictor 12 /Colors null /BitsPerComponent null /Columns null >>", {K::Png, 1, 8, 1}},
      {"<< /Predictor 12 /BitsPerComponent 3 >>", {K::Unsupported, 1, 3, 1}},
      {"<< /Predictor 12 /Columns 0 >>", {K::Unsupported, 1, 8, 1}},
      {"<< /Predictor 12 /Colors -1 >>", {K::Unsupported, 1, 8, 1}},
      {"<< /Predictor 12 /Columns 4.0 >>", {K::Unsupported, 1, 8, 1}},
      {"<< /Predictor 12 /Columns 9 0 R >>", {K::Unsupported, 1, 8, 1}},
      {"<< /Predictor 16 >>", {K::Unsupported, 1, 8, 1}},
      {"<< /Predictor 0 >>", {K::Unsupported, 1, 8, 1}},
      {"<< /Predictor 12.0 >>", {K::Unsupported, 1, 8, 1}},
      {"<< /Predictor 9 0 R >>", {K::Unsupported, 1, 8, 1}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_decode_parms(doc, *value_of(c.parms).as_dict()), c.want) << c.parms;
  }
}

// kPredictorScript encodes rows with the PNG filters and the TIFF predictor
// (written from the PNG and TIFF definitions) and compresses them with
// Python's zlib. One line per case: name, predictor, colors, bits per
// component, columns, compressed data and the original data in hexadecimal.
constexpr const char* kPredictorScript = R"PY(
import random, zlib
rng = random.Random(1234)

def png(raw, row, bpp, types):
    out, prev = bytearray(), bytes(row)
    for r in range(len(raw) // row):
        cur = raw[r * row:(r + 1) * row]
        t = types[r % len(types)]
        out.append(t)
        for i in range(row):
            a = cur[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if t == 0: p = 0
            elif t == 1: p = a
            elif t == 2: p = b
            elif t == 3: p = (a + b) // 2
            else:
                pa, pb, pc = abs(b - c), abs(a - c), abs(a + b - 2 * c)
                p = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
            out.append((cur[i] - p) & 255)
        prev = cur
    return bytes(out)

def tiff(raw, row, colors):
    out = bytearray(raw)
    for start in range(0, len(raw), row):
        for i in range(min(len(raw), start + row) - 1, start + colors - 1, -1):
            out[i] = (raw[i] - raw[i - colors]) & 255
    return bytes(out)

def emit(name, pred, colors, bpc, cols, encoded, raw):
    print(name, pred, colors, bpc, cols, zlib.compress(encoded).hex(), raw.hex())

names = {0: "None", 1: "Sub", 2: "Up", 3: "Average", 4: "Paeth"}
shapes = [("gray8", 1, 8, 7, 6), ("rgb8", 3, 8, 5, 5), ("rgb16", 3, 16, 4, 4), ("bits1", 1, 1, 13, 4),
          ("two4", 2, 4, 3, 3), ("cmyk8", 4, 8, 9, 3)]
for shape, colors, bpc, cols, rows in shapes:
    row = (colors * bpc * cols + 7) // 8
    bpp = max(1, (colors * bpc + 7) // 8)
    raw = bytes(rng.randrange(256) for _ in range(row * rows))
    for t in range(5):
        emit(shape + "-" + names[t], 10 + t, colors, bpc, cols, png(raw, row, bpp, [t]), raw)
    emit(shape + "-mixed", 15, colors, bpc, cols, png(raw, row, bpp, [4, 0, 3, 1, 2]), raw)
    emit(shape + "-mixed-under-predictor-10", 10, colors, bpc, cols, png(raw, row, bpp, [2, 4]), raw)
for shape, colors, cols, length in [("tiff-rgb", 3, 5, 37), ("tiff-gray", 1, 16, 64), ("tiff-short-row", 2, 8, 7)]:
    raw = bytes(rng.randrange(256) for _ in range(length))
    emit(shape, 2, colors, 8, cols, tiff(raw, colors * cols, colors), raw)
)PY";

// Reverses hex_of and also takes the lower-case digits that Python prints. A pair that does not
// start with a hex digit makes std::stoi throw, and a single digit left at the end is dropped.
std::string unhex(std::string_view h) {
  std::string out;
  for (size_t i = 0; i + 1 < h.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
  return out;
}

// The encoder is a separate implementation in another language, so an error shared by an encoder
// and decoder written together cannot hide here. The script's random generator has a fixed seed,
// so a failing case can be run again.
TEST(StreamDecoder, PredictorsUndoDataEncodedByPython) {
  auto run = testing::run_tool({"python3", "-c", kPredictorScript});
  ASSERT_TRUE(run.ok()) << run.error();
  // Starting the tool and its success are checked separately; a Python error would otherwise show
  // up only as missing lines.
  ASSERT_EQ(run->exit_code, 0) << testing::describe_run("python3", run.value());
  Document doc;
  std::istringstream lines(run->out);
  std::string name, encoded, raw;
  int predictor = 0, colors = 0, bpc = 0, columns = 0, count = 0;
  // The order of the reads must match the order in which emit prints its seven fields. Reading
  // stops at the first line that does not fit, which the count after the loop brings to light.
  while (lines >> name >> predictor >> colors >> bpc >> columns >> encoded >> raw) {
    ++count;
    // The "mixed-under-predictor-10" cases show that the filter byte of each row decides and not
    // the predictor number. Rows are whole bytes: "bits1" has 13 bits per row, so 2 bytes. TIFF
    // data may end within a row: "tiff-rgb" has 37 bytes in rows of 15, two full rows and 7 bytes
    // over, and still has to be Complete.
    const std::string dict = "<< /Filter /FlateDecode /DecodeParms << /Predictor " + std::to_string(predictor) +
                             " /Colors " + std::to_string(colors) + " /BitsPerComponent " + std::to_string(bpc) +
                             " /Columns " + std::to_string(columns) + " >> >>";
    const std::string want = unhex(raw);
    DecodedStream got = decode_stream(doc, stream_of(dict, unhex(encoded)), 1 << 20);
    EXPECT_EQ(got.status, DecodeStatus::Complete) << name;
    // Compared as hex because the rows are random bytes that would be unreadable in a failure
    // message.
    EXPECT_EQ(hex_of(got.data), hex_of(want)) << name;
    // The output cap also bounds what the predictor may produce.
    if (!want.empty()) {
      // One byte too few for the result. With PNG the inflated data is larger still, by one filter
      // byte per row: "gray8" has 42 bytes in 6 rows, so 48 inflated against a cap of 41.
      DecodedStream capped = decode_stream(doc, stream_of(dict, unhex(encoded)), want.size() - 1);
      EXPECT_EQ(capped.status, DecodeStatus::Incomplete) << name;
      EXPECT_LT(capped.data.size(), want.size()) << name;
    }
  }
  // Six shapes with seven encodings each (five single filters and two mixes) plus three TIFF cases
  // make 45. A loop that ended early or read nothing would otherwise pass unnoticed, so adding a
  // case to the script means changing this sum.
  EXPECT_EQ(count, 6 * 7 + 3);
}

// Pins the wording exactly, so a change to any of these texts has to be made here too.
TEST(StreamDecoder, StatusDescriptions) {
  EXPECT_EQ(decode_status_description(DecodeStatus::Complete), "fully decoded");
  EXPECT_EQ(decode_status_description(DecodeStatus::Incomplete),
            "decoding stopped before finishing, or could not be confirmed complete (bomb-sized or larger than the "
            "read limit, a compression chain this build cannot fully unwind, compressed data that is truncated or "
            "corrupt partway through, or a declared predictor this build does not apply)");
  EXPECT_EQ(decode_status_description(DecodeStatus::Encoded),
            "left compressed/encoded (a filter this build does not decode, or a /Filter entry it cannot resolve)");
  EXPECT_EQ(decode_status_description(DecodeStatus::External),
            "declares its data in an external file (/F); the embedded bytes were read, but the specification says "
            "they are not the stream's content");
}

// The status passed in applies if all the data fits. A copy cut by the cap turns Complete into
// Incomplete, a cap equal to the size cuts nothing, and Encoded stays Encoded even when cut, which
// matches the DCTDecode row of the filter table.
TEST(StreamDecoder, RawStreamCopy) {
  EXPECT_EQ(raw_stream_copy("abcdef", 3, DecodeStatus::Complete).status, DecodeStatus::Incomplete);
  EXPECT_EQ(raw_stream_copy("abcdef", 3, DecodeStatus::Complete).data, "abc");
  EXPECT_EQ(raw_stream_copy("abcdef", 6, DecodeStatus::Complete).status, DecodeStatus::Complete);
  EXPECT_EQ(raw_stream_copy("abcdef", 3, DecodeStatus::Encoded).status, DecodeStatus::Encoded);
}

}  // namespace
}  // namespace veskar
