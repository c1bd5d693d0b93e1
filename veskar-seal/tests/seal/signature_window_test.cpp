// The excluded signature-value window of a sealed PDF that was signed after
// sealing. The fixture is a small PDF-shaped file: a signature dictionary
// whose /ByteRange covers everything but the /Contents digits, an embedded
// seal region, and the seal tail.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "hex_util.hpp"
#include "veskar/seal/mod.hpp"

namespace veskar {
namespace {

using testing::bytes_of;

// In the first two styles each number fills ten bytes, so the fields start 0, 11, 22 and 33 bytes
// after the "[" and its first digit, and the "]" follows at 43. SingleSpace has no fixed width and
// is refused.
enum class RangeStyle {
  Signer,       // ten digits, zero-padded: how the program's signer writes it
  BlankPadded,  // left-aligned numbers padded with blanks to ten bytes
  SingleSpace,  // plain numbers with single blanks, as most writers do
};

// The parts are joined in the order before, keyword, range, between, "<" and hex. The default hex
// has 8 + 512 + 1000 = 1520 digits: the header declares 0x0100 = 256 bytes, which are the 512
// digits, so the SEQUENCE ends at digit 520.
struct Options {
  RangeStyle style = RangeStyle::Signer;
  std::string before =
      "1 0 obj\n<</Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached "
      "/M (D:20261214081500Z) ";
  std::string keyword = "/ByteRange ";
  // When set, style no longer matters, and the text need not be a whole array.
  std::optional<std::string> range_text;  // in place of the formatted array
  // Ends before the "<", which build adds itself.
  std::string between = " /Contents ";
  // A DER SEQUENCE with a two-byte long-form length, then the zero fill of
  // the placeholder.
  std::string hex = "30820100" + std::string(512, 'a') + std::string(1000, '0');
  // Bytes after the tail line (a PDF signed over the seal tail ends there).
  uint64_t last_range_shortfall = 0;
};

// Holds the file next to the offsets claimed for it. Both can be changed separately, so a test can
// damage the bytes or only the claims.
struct Fixture {
  std::vector<uint8_t> file;
  uint64_t tail_offset = 0;
  uint64_t region_offset = 0;
  uint64_t region_length = 4096;
  uint64_t window_offset = 0;
  // Counts hex digits, not decoded bytes, so it has to be even.
  uint64_t window_length = 0;
  // Offset of the keyword's slash; the mutations find the array fields from here.
  size_t keyword_at = 0;

  Status check() const {
    return check_signature_value_window(file, tail_offset, region_offset, region_length, window_offset, window_length);
  }
};

std::string format_range(RangeStyle style, const uint64_t (&n)[4]) {
  std::string out = "[";
  for (int i = 0; i < 4; ++i) {
    std::string digits = std::to_string(n[i]);
    // Needs numbers of at most ten digits. With a longer one the unsigned subtraction would wrap
    // around.
    if (style == RangeStyle::Signer) digits = std::string(10 - digits.size(), '0') + digits;
    if (style == RangeStyle::BlankPadded) digits += std::string(10 - digits.size(), ' ');
    out += digits;
    out += i < 3 ? " " : "]";
  }
  return out;
}

// The /ByteRange holds offsets that depend on its own length, so the file is built again until the
// numbers written are the numbers measured. With fixed-width fields the first round measures with
// zeros and the second confirms; plain numbers change width and take longer, hence up to six
// rounds.
Fixture build(const Options& o) {
  uint64_t n[4] = {0, 0, 0, 0};
  Fixture f;
  for (int round = 0; round < 6; ++round) {
    const std::string head = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n" + o.before;
    const std::string prefix = head + o.keyword + o.range_text.value_or(format_range(o.style, n)) + o.between + "<";
    const std::string middle = ">>>\nendobj\n2 0 obj\n<</Type /EmbeddedFile /Length 4096>>\nstream\n";
    std::string region(4096, '\0');
    // The explicit length 8 keeps the final NUL, which a plain C string would drop.
    region.replace(0, 8, std::string("VKSEAL2\0", 8));
    const std::string after = "\nendstream\nendobj\n%%EOF";
    const uint64_t region_offset = prefix.size() + o.hex.size() + middle.size();
    const std::string tail = "\n%%VESKAR-SEAL v2 " + std::to_string(region_offset) + " 4096\n";
    const std::string text = prefix + o.hex + middle + region + after + tail;

    f.file = bytes_of(text);
    f.window_offset = prefix.size();
    f.window_length = o.hex.size();
    f.region_offset = region_offset;
    // The tail begins at the newline before its "%%", so that byte belongs to the tail.
    f.tail_offset = text.size() - tail.size();
    f.keyword_at = head.size();
    // Offset of the ">" that closes the hex string.
    const uint64_t gt = f.window_offset + f.window_length;
    // The first range ends after the "<" and the second starts at the ">", so only the digits are
    // left out. The last range runs to the end of the file, tail line included, unless the
    // shortfall cuts it short.
    const uint64_t want[4] = {0, f.window_offset, gt, text.size() - gt - o.last_range_shortfall};
    // Leaves the loop only when the file just built already contains these numbers; otherwise they
    // go into the next round.
    if (std::equal(want, want + 4, n)) break;
    std::copy(want, want + 4, n);
  }
  return f;
}

// Turns success into "ok", so that tests compare plain text and a failure prints the sentence.
std::string window_error(const Fixture& f) {
  const Status status = f.check();
  return status.ok() ? "ok" : status.error();
}

TEST(SignatureValueWindow, AcceptsTheSignersFixedWidthForm) {
  const Fixture f = build({});
  // Makes sure the fixture really has the zero-padded form, so the test cannot pass on another
  // one.
  ASSERT_NE(std::string(f.file.begin(), f.file.end()).find("/ByteRange [0000000000 "), std::string::npos);
  EXPECT_EQ(window_error(f), "ok");
}

TEST(SignatureValueWindow, AcceptsBlankPaddedFields) {
  Options o;
  o.style = RangeStyle::BlankPadded;
  const Fixture f = build(o);
  // The 0 is followed by nine blanks of padding and then the separator.
  ASSERT_NE(std::string(f.file.begin(), f.file.end()).find("/ByteRange [0          "), std::string::npos);
  EXPECT_EQ(window_error(f), "ok");
}

TEST(SignatureValueWindow, AcceptsTheLongestWindowAndShortFormDer) {
  Options longest;
  // 0xfffc is 65532 bytes, or 131064 digits. With the 8 header digits that makes 131072, the
  // longest window accepted.
  longest.hex = "3082fffc" + std::string(131064, '1');
  EXPECT_EQ(build(longest).window_length, 131072u);
  EXPECT_EQ(window_error(build(longest)), "ok");

  Options short_form;
  // A length of 3 fits in one byte. The three bytes 02 01 01 follow, then two zero bytes as fill.
  short_form.hex =
      "3003020101"
      "0000";
  EXPECT_EQ(window_error(build(short_form)), "ok");

  Options exact;  // no zero fill at all
  // 0x80 is 128, the smallest length that needs the long form; its 256 digits end exactly with the
  // window.
  exact.hex =
      "3081"
      "80" +
      std::string(256, 'b');
  EXPECT_EQ(window_error(build(exact)), "ok");
}

TEST(SignatureValueWindow, OnlyTheLastByteRangeIsExamined) {
  Options o;
  // This earlier keyword has no "[" after it and would be malformed if it were examined.
  o.before += "/Junk [/ByteRange 1 2 3 4] ";
  EXPECT_EQ(window_error(build(o)), "ok");
  Options blank;
  // Line breaks and tabs are accepted as blanks around the keywords, even though the array itself
  // is strict.
  blank.keyword = "/ByteRange\r\n\t ";
  blank.between = "\n/Contents\r\n";
  EXPECT_EQ(window_error(build(blank)), "ok");
}

// Each case breaks one rule of an otherwise good fixture and expects the sentence for that rule.
// The numbered groups run from the window's size to the values in the /ByteRange.
TEST(SignatureValueWindow, RefusesEachDefectWithItsSentence) {
  struct Case {
    const char* name;
    // Runs before build, so the offsets fit the changed text. mutate runs afterwards and leaves
    // bytes and offsets out of step.
    std::function<void(Options&)> options;
    std::function<void(Fixture&)> mutate;
    const char* error;
  };
  auto none = [](Options&) {};
  auto keep = [](Fixture&) {};
  // at() throws if an offset is wrong, where plain indexing would write outside the file.
  auto set_byte = [](Fixture& f, size_t at, uint8_t value) { f.file.at(at) = value; };
  const std::vector<Case> cases = {
      // 1-2: size
      {"odd length", none, [](Fixture& f) { f.window_length -= 1; }, "signature-value range has an invalid length"},
      {"zero length", none, [](Fixture& f) { f.window_length = 0; }, "signature-value range has an invalid length"},
      {"too long", [](Options& o) { o.hex = "3082ffff" + std::string(131066, '1'); }, keep,
       "signature-value range has an invalid length"},
      {"overflow", none,
       [](Fixture& f) {
         // UINT64_MAX - 1 plus 4 wraps around to 2. The length is even and small, so the size
         // check lets it through to this one.
         f.window_offset = UINT64_MAX - 1;
         f.window_length = 4;
       },
       "signature-value range overflow"},
      // 3: place
      {"offset 1", none, [](Fixture& f) { f.window_offset = 1; },
       "signature-value range lies outside the sealed bytes or overlaps the region"},
      {"past the tail", none, [](Fixture& f) { f.tail_offset = f.window_offset + f.window_length; },
       "signature-value range lies outside the sealed bytes or overlaps the region"},
      {"overlaps the region", none, [](Fixture& f) { f.region_offset = f.window_offset + 10; },
       "signature-value range lies outside the sealed bytes or overlaps the region"},
      {"region ends inside the window", none,
       [](Fixture& f) {
         // The region ends at 10 + window_offset - 9, which is window_offset + 1: one byte inside
         // the window.
         f.region_offset = 10;
         f.region_length = f.window_offset - 9;
       },
       "signature-value range lies outside the sealed bytes or overlaps the region"},
      // 4-5: framing and digits
      {"no <", none, [&](Fixture& f) { set_byte(f, f.window_offset - 1, '('); },
       "signature-value range is not delimited by < and >"},
      {"no >", none, [&](Fixture& f) { set_byte(f, f.window_offset + f.window_length, ')'); },
       "signature-value range is not delimited by < and >"},
      {"uppercase digit", [](Options& o) { o.hex[20] = 'A'; }, keep, "signature-value range is not lowercase hex"},
      {"blank inside", [](Options& o) { o.hex[700] = ' '; }, keep, "signature-value range is not lowercase hex"},
      // 6: one SEQUENCE header
      {"not a SEQUENCE", [](Options& o) { o.hex[1] = '1'; }, keep, "signature value is not a single DER SEQUENCE"},
      {"indefinite length", [](Options& o) { o.hex = "3080" + std::string(200, '0'); }, keep,
       "signature value is not a single DER SEQUENCE"},
      {"five length bytes", [](Options& o) { o.hex = "3085" + std::string(200, '0'); }, keep,
       "signature value is not a single DER SEQUENCE"},
      {"length with a leading zero byte", [](Options& o) { o.hex = "30820080" + std::string(256, 'a'); }, keep,
       "signature value is not a single DER SEQUENCE"},
      {"long form below 128", [](Options& o) { o.hex = "30817f" + std::string(254, 'a') + "00"; }, keep,
       "signature value is not a single DER SEQUENCE"},
      {"length bytes cut off",
       [](Options& o) {
         // 0x84 announces four length bytes, but only 01 and 00 are left in the window.
         o.hex = "308401";
         o.hex += "00";
       },
       keep, "signature value is not a single DER SEQUENCE"},
      {"lone tag", [](Options& o) { o.hex = "30"; }, keep, "signature value is not a single DER SEQUENCE"},
      // 7: the rest is zero
      {"byte after the SEQUENCE", [](Options& o) { o.hex[520 + 11] = '1'; }, keep,
       "non-zero bytes after the signature value"},
      {"four length bytes past the window", [](Options& o) { o.hex = "308401000000" + std::string(1000, '0'); }, keep,
       "non-zero bytes after the signature value"},
      {"SEQUENCE runs past the window", [](Options& o) { o.hex = "3082ffff" + std::string(1000, '0'); }, keep,
       "non-zero bytes after the signature value"},
      // 8-9: the keyword
      {"keyword glued to other text", [](Options& o) { o.keyword = "/ByteRangeX "; }, keep, "malformed /ByteRange"},
      {"keyword missing", [](Options& o) { o.keyword = "/Byterange "; }, keep,
       "no /ByteRange before the signature value"},
      {"framing in the region", none,
       [](Fixture& f) {
         // Places the region inside the ten characters of the keyword, well away from the window
         // itself.
         f.region_offset = f.keyword_at + 3;
         f.region_length = 5;
       },
       "the signature framing overlaps the seal region"},
      {"region right before >", none,
       [](Fixture& f) {
         // The region ends at keyword_at + 1 and so covers just the slash; one shared byte is
         // enough for a refusal.
         f.region_offset = 2;
         f.region_length = f.keyword_at - 1;
       },
       "the signature framing overlaps the seal region"},
      // 10-11: the array
      {"no [", [](Options& o) { o.keyword = "/ByteRange ("; }, keep, "malformed /ByteRange"},
      {"array cut off by <",
       [](Options& o) {
         // Only 16 characters follow the "[" before the "<", where 44 are needed, so the array is
         // refused before its fields are read.
         o.range_text = "[0000000000 00000";
         o.between = "";
       },
       keep, "malformed /ByteRange"},
      {"single blanks", [](Options& o) { o.style = RangeStyle::SingleSpace; }, keep, "malformed /ByteRange window"},
      {"leading zero, blank padded", none,
       [&](Fixture& f) {
         const size_t field = f.keyword_at + 12;  // "/ByteRange [" then the first field
         // Ten bytes, so nothing behind the field moves. The value is still 0, but a blank-padded
         // number must not have a leading zero.
         const std::string text = "00        ";
         std::copy(text.begin(), text.end(), f.file.begin() + static_cast<long>(field));
       },
       "malformed /ByteRange window"},
      {"field starting with a blank", none, [&](Fixture& f) { set_byte(f, f.keyword_at + 12, ' '); },
       "malformed /ByteRange window"},
      {"letter inside a field", none, [&](Fixture& f) { set_byte(f, f.keyword_at + 12 + 11 + 4, 'x'); },
       "malformed /ByteRange window"},
      {"comma separator", none, [&](Fixture& f) { set_byte(f, f.keyword_at + 12 + 10, ','); },
       "malformed /ByteRange separator"},
      {"no ]", none, [&](Fixture& f) { set_byte(f, f.keyword_at + 12 + 43, ' '); }, "malformed /ByteRange separator"},
      // 12: /Contents
      {"other key between", [](Options& o) { o.between = " /Foo 1 /Contents "; }, keep,
       "/ByteRange is not followed by the signature's /Contents"},
      {"something after /Contents", [](Options& o) { o.between = " /Contents 0 "; }, keep,
       "/ByteRange is not followed by the signature's /Contents"},
      {"no /Contents", [](Options& o) { o.between = " /Content  "; }, keep,
       "/ByteRange is not followed by the signature's /Contents"},
      // 13: the numbers
      {"range ends before the seal tail", [](Options& o) { o.last_range_shortfall = 45; }, keep,
       "/ByteRange does not match the signature-value range"},
      {"range not from 0", none, [&](Fixture& f) { set_byte(f, f.keyword_at + 12 + 9, '1'); },
       "/ByteRange does not match the signature-value range"},
      {"second number off by one", none,
       [&](Fixture& f) {
         // 12 leads to the first field, 11 to the second, and 9 to its last digit.
         const size_t last_digit = f.keyword_at + 12 + 11 + 9;
         // The modulo turns 9 into 0, so the byte stays a digit and still differs. The field
         // parses, and only its value is wrong.
         set_byte(f, last_digit, static_cast<uint8_t>('0' + (f.file.at(last_digit) - '0' + 1) % 10));
       },
       "/ByteRange does not match the signature-value range"},
      {"third number off by one", none,
       [&](Fixture& f) {
         const size_t last_digit = f.keyword_at + 12 + 22 + 9;
         set_byte(f, last_digit, static_cast<uint8_t>('0' + (f.file.at(last_digit) - '0' + 1) % 10));
       },
       "/ByteRange does not match the signature-value range"},
  };
  for (const Case& c : cases) {
    Options o;
    // The order matters: options shape the text, build computes offsets from it, and mutate then
    // spoils the result.
    c.options(o);
    Fixture f = build(o);
    c.mutate(f);
    EXPECT_EQ(window_error(f), c.error) << c.name;
  }
}

}  // namespace
}  // namespace veskar
