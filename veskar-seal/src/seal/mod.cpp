/*
 * Finds a seal's tail in a file's bytes, reads and writes the padded region that holds the
 * envelope, hashes a file with chosen windows replaced by zeros, and checks that a PDF signature
 * value is framed and covered as its /ByteRange says. Malformed input comes back as nullopt or a
 * failure, while require ends the process, for example when a digest step fails.
 * parse_seal_v2_tail returns the declared offset and length without comparing them with the file
 * size, so a caller has to do that before slicing out the region for read_seal_region. The
 * functions share no mutable state.
 */
#include "veskar/seal/mod.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "veskar/base/digest.hpp"
#include "veskar/seal/cbor.hpp"

namespace veskar {

using namespace seal_v2;

namespace {

[[noreturn]] void abort_seal_v2(const char* message) {
  std::fprintf(stderr, "%s\n", message);
  std::abort();
}

// The view borrows the bytes, so it must not outlive them.
std::string_view text_view_of(std::span<const uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }

// read_tail_number reads 1 to 10 decimal digits at |*pos| without a leading
// zero and advances |*pos| past them; nullopt when the number is malformed.
std::optional<uint64_t> read_tail_number(std::span<const uint8_t> file, size_t* pos) {
  // Work on a copy of the position so that |*pos| is unchanged when the number is refused.
  size_t p = *pos;
  uint64_t value = 0;
  size_t digits = 0;
  while (p < file.size() && is_digit(file[p])) {
    // An eleventh digit refuses the number instead of ending it, and ten digits, at most
    // 9999999999, cannot overflow 64 bits.
    if (digits == kTailNumberMaxDigits) return std::nullopt;
    value = value * 10 + (file[p] - '0');
    ++digits;
    ++p;
  }
  // The digit count is tested first, since with no digits |*pos| may equal the file size and must
  // not be indexed. A lone 0 is refused too.
  if (digits == 0 || file[*pos] == '0') return std::nullopt;
  *pos = p;
  return value;
}

struct EvpCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// Unlike assert, this check stays in builds that define NDEBUG.
void require(bool condition, const char* message) {
  if (!condition) abort_seal_v2(message);
}

}  // namespace

// Only the last marker counts: when the text after it is malformed the result is nullopt, and no
// earlier marker is tried.
std::optional<SealTail> parse_seal_v2_tail(std::span<const uint8_t> file) {
  const size_t at = text_view_of(file).rfind(kTailMarker);
  if (at == std::string_view::npos) return std::nullopt;
  size_t pos = at + kTailMarker.size();
  const std::optional<uint64_t> offset = read_tail_number(file, &pos);
  if (!offset) return std::nullopt;
  if (pos >= file.size() || file[pos] != ' ') return std::nullopt;
  ++pos;
  const std::optional<uint64_t> length = read_tail_number(file, &pos);
  if (!length) return std::nullopt;
  if (pos >= file.size() || file[pos] != '\n') return std::nullopt;
  SealTail tail;
  tail.tail_offset = at;
  tail.region_offset = *offset;
  tail.region_length = *length;
  // Bytes after the newline do not fail the parse; they are only reported here, for the caller to
  // judge.
  tail.ends_file = pos + 1 == file.size();
  return tail;
}

// Hashes the CBOR array [suite, keys] with SHA-384. Both lists keep the caller's order, so
// reordering the keys changes the id, and the array framing keeps two keys distinct from one
// joined key.
SealKeyId seal_key_id(std::span<const uint64_t> suite, std::span<const std::span<const uint8_t>> keys) {
  CborArray suite_items;
  suite_items.reserve(suite.size());
  for (uint64_t id : suite) suite_items.push_back(CborValue::make_unsigned(id));
  CborArray key_items;
  key_items.reserve(keys.size());
  for (std::span<const uint8_t> key : keys) key_items.push_back(CborValue::make_bytes(key));
  CborArray pair;
  pair.push_back(CborValue::make_array(std::move(suite_items)));
  pair.push_back(CborValue::make_array(std::move(key_items)));
  const std::vector<uint8_t> encoded = cbor_encode_to_vector(CborValue::make_array(std::move(pair)));
  return sha384(encoded);
}

std::string digest_fingerprint(const SealKeyId& key_id) {
  std::string out;
  out.reserve(kFingerprintLength);
  for (size_t i = 0; i < kFingerprintBytes; ++i) {
    if (i != 0) out.push_back(':');
    out += hex_lower(std::span<const uint8_t>(&key_id[i], 1));
  }
  return out;
}

std::array<uint8_t, 48> sha384(std::span<const uint8_t> data) {
  std::array<uint8_t, 48> out{};
  SHA384(data.data(), data.size(), out.data());
  return out;
}

std::array<uint8_t, 64> sha512(std::span<const uint8_t> data) {
  std::array<uint8_t, 64> out{};
  SHA512(data.data(), data.size(), out.data());
  return out;
}

// Hashes the first |end| bytes with each window read as zeros. For the bytes ABCDEF, end 6 and one
// window at offset 2 of length 3, the digest input is AB, three zero bytes, F. The digest is
// therefore the same before and after the windows are filled in.
std::vector<uint8_t> sealed_digest(std::span<const uint8_t> file, uint64_t end, std::span<const ByteWindow> windows,
                                   uint64_t algorithm) {
  static constexpr uint8_t kZeros[4096] = {};
  require(end <= file.size(), "sealed_digest: end lies beyond the file");
  std::vector<ByteWindow> spans(windows.begin(), windows.end());
  std::sort(spans.begin(), spans.end(), [](const ByteWindow& a, const ByteWindow& b) { return a.offset < b.offset; });
  // After sorting, comparing each start with the end of the previous window is enough to find an
  // overlap: after a window from 10 to 20, a start at 20 passes and a start at 19 aborts.
  uint64_t floor = 0;
  for (const ByteWindow& span : spans) {
    require(span.offset >= floor && span.length <= end - span.offset,
            "sealed_digest: windows overlap or lie beyond the end");
    floor = span.offset + span.length;
  }

  // Every id other than kDigestSha384 selects SHA-512; telling known ids from unknown ones is left
  // to the caller.
  const EVP_MD* md = algorithm == kDigestSha384 ? EVP_sha384() : EVP_sha512();
  std::unique_ptr<EVP_MD_CTX, EvpCtxFree> ctx(EVP_MD_CTX_new());
  require(ctx != nullptr && EVP_DigestInit_ex(ctx.get(), md, nullptr) == 1, "sealed_digest: digest unavailable");
  auto feed = [&](const uint8_t* p, size_t n) {
    require(EVP_DigestUpdate(ctx.get(), p, n) == 1, "sealed_digest: digest update failed");
  };
  uint64_t pos = 0;
  for (const ByteWindow& span : spans) {
    feed(file.data() + pos, static_cast<size_t>(span.offset - pos));
    // A window can be longer than the zero block, so it is fed in pieces: 10000 bytes take steps
    // of 4096, 4096 and 1808.
    for (uint64_t left = span.length; left > 0;) {
      const size_t step = static_cast<size_t>(std::min<uint64_t>(left, sizeof kZeros));
      feed(kZeros, step);
      left -= step;
    }
    pos = span.offset + span.length;
  }
  feed(file.data() + pos, static_cast<size_t>(end - pos));
  std::vector<uint8_t> out(static_cast<size_t>(EVP_MD_get_size(md)));
  unsigned int written = 0;
  require(EVP_DigestFinal_ex(ctx.get(), out.data(), &written) == 1 && written == out.size(),
          "sealed_digest: digest final failed");
  return out;
}

bool seal_region_length_ok(uint64_t length) {
  return length >= kRegionMinLength && length <= kRegionMaxLength && length % kRegionLengthStep == 0;
}

Result<std::span<const uint8_t>> read_seal_region(std::span<const uint8_t> region) {
  // This comes first because the reads of the magic and the length bytes rely on the minimum
  // region size.
  if (!seal_region_length_ok(region.size())) return fail("declared region length is out of bounds");
  if (text_view_of(region.first(kRegionMagic.size())) != kRegionMagic) {
    return fail("region does not start with the envelope magic");
  }
  // Big-endian length: 00 00 12 34 gives 4660. Widening each byte first keeps a large top byte
  // from shifting into the sign bit of an int.
  const uint64_t length =
      (uint64_t{region[8]} << 24) | (uint64_t{region[9]} << 16) | (uint64_t{region[10]} << 8) | uint64_t{region[11]};
  if (length == 0 || length > region.size() - kRegionHeaderSize) return fail("envelope length is out of bounds");
  const size_t padding_start = kRegionHeaderSize + static_cast<size_t>(length);
  // Requiring zeros leaves one accepted region for a given envelope and region size, the one
  // write_seal_region produces.
  for (size_t i = padding_start; i < region.size(); ++i) {
    if (region[i] != 0) return fail("non-zero bytes in the region padding");
  }
  // The result points into |region| and is valid only as long as those bytes are.
  return region.subspan(kRegionHeaderSize, static_cast<size_t>(length));
}

// Both checks run before the first write, so a refused call leaves the region as it was. The
// envelope must not overlap the region, because memcpy copies it.
Status write_seal_region(std::span<uint8_t> region, std::span<const uint8_t> envelope) {
  if (!seal_region_length_ok(region.size())) return fail("declared region length is out of bounds");
  if (envelope.empty() || envelope.size() > region.size() - kRegionHeaderSize) {
    return fail("envelope length is out of bounds");
  }
  std::memcpy(region.data(), kRegionMagic.data(), kRegionMagic.size());
  const uint32_t length = static_cast<uint32_t>(envelope.size());
  region[8] = static_cast<uint8_t>(length >> 24);
  region[9] = static_cast<uint8_t>(length >> 16);
  region[10] = static_cast<uint8_t>(length >> 8);
  region[11] = static_cast<uint8_t>(length);
  std::memcpy(region.data() + kRegionHeaderSize, envelope.data(), envelope.size());
  // Clears what an earlier, longer envelope may have left, which read_seal_region would refuse.
  std::fill(region.begin() + kRegionHeaderSize + envelope.size(), region.end(), uint8_t{0});
  return {};
}

bool seal_leg_lengths_ok(uint64_t alg_id, size_t key_length, size_t signature_length) {
  switch (alg_id) {
    case kAlgP384:
      return key_length == kP384PublicKeyLength && signature_length == kP384SignatureLength;
    case kAlgMlDsa87:
      return key_length == kMlDsa87PublicKeyLength && signature_length == kMlDsa87SignatureLength;
    default:
      // An unknown algorithm gets only size limits, so true here does not mean that the signature
      // can be verified.
      return key_length >= 1 && key_length <= kUnknownAlgMaxKeyLength && signature_length >= 1 &&
             signature_length <= kUnknownAlgMaxSignatureLength;
  }
}

// Every carrier other than Pdf gets the JSON prefix, so a new carrier needs its own case here and
// in seal_ml_dsa_context.
std::span<const uint8_t> seal_domain_prefix(SealCarrier carrier) {
  return seal_v2::as_bytes(carrier == SealCarrier::Pdf ? kPdfDomainPrefix : kJsonDomainPrefix);
}

std::span<const uint8_t> seal_ml_dsa_context(SealCarrier carrier) {
  return seal_v2::as_bytes(carrier == SealCarrier::Pdf ? kPdfMlDsaContext : kJsonMlDsaContext);
}

std::vector<uint8_t> seal_signed_message(SealCarrier carrier, std::span<const uint8_t> core) {
  const std::span<const uint8_t> prefix = seal_domain_prefix(carrier);
  std::vector<uint8_t> message;
  message.reserve(prefix.size() + core.size());
  message.insert(message.end(), prefix.begin(), prefix.end());
  message.insert(message.end(), core.begin(), core.end());
  return message;
}

namespace {

bool is_pdf_white(uint8_t c) { return c == 0x00 || c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20; }

// Callers must have checked for 0-9 or a-f: f gives 102 - 97 + 10 = 15, but an uppercase A would
// give -22.
int hex_value(uint8_t c) { return is_digit(c) ? c - '0' : c - 'a' + 10; }

// parse_byte_range_field reads one ten-byte /ByteRange field. Accepted: 1 to
// 10 digits without a leading zero (a lone 0 included) padded with blanks to
// ten bytes, or exactly ten digits zero-padded on the left, which is how the
// program's signer writes its byte range.
std::optional<uint64_t> parse_byte_range_field(std::span<const uint8_t> field) {
  size_t digits = 0;
  uint64_t value = 0;
  while (digits < field.size() && is_digit(field[digits])) {
    value = value * 10 + (field[digits] - '0');
    ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (digits == field.size()) return value;  // ten digits, zero padding allowed
  // 0000000840 has passed above and 840 with seven blanks passes below, but 0840 with six blanks
  // is refused here. Asking for two digits lets a lone 0 through.
  if (digits >= 2 && field[0] == '0') return std::nullopt;
  for (size_t i = digits; i < field.size(); ++i) {
    if (field[i] != ' ') return std::nullopt;
  }
  return value;
}

}  // namespace

// The window is the hex digits alone, without < and >. For 1000 digits at offset 840 of a
// 5000-byte file, > is at 1840 and the /ByteRange numbers must be 0, 840, 1840 and 3160. The steps
// are ordered so that each position is bounded before it is indexed.
Status check_signature_value_window(std::span<const uint8_t> file, uint64_t tail_offset, uint64_t region_offset,
                                    uint64_t region_length, uint64_t window_offset, uint64_t window_length) {
  // 1-2: the window's size.
  if (window_length % 2 != 0 || window_length < 2 || window_length > kSignatureWindowMaxLength) {
    return fail("signature-value range has an invalid length");
  }
  // Without this test the sum below could wrap to a small position and pass the bounds tests.
  if (window_offset > UINT64_MAX - window_length) return fail("signature-value range overflow");
  const uint64_t gt = window_offset + window_length;  // position of ">"

  // 3: inside the sealed bytes and clear of the region. A region whose end
  // overflows reaches to the end of every file.
  const uint64_t region_end = region_offset > UINT64_MAX - region_length ? UINT64_MAX : region_offset + region_length;
  // Half-open ranges: a window from 100 to 200 and a region starting at 200 do not overlap here,
  // though the framing test further down refuses them because > sits at 200.
  const bool overlaps_region = window_offset < region_end && region_offset < gt;
  if (window_offset < 2 || gt >= tail_offset || tail_offset > file.size() || overlaps_region) {
    return fail("signature-value range lies outside the sealed bytes or overlaps the region");
  }
  const size_t lt = static_cast<size_t>(window_offset) - 1;  // position of "<"
  const size_t start = static_cast<size_t>(window_offset);
  const size_t count = static_cast<size_t>(window_length);

  // 4-5: framing and digits.
  if (file[lt] != '<' || file[static_cast<size_t>(gt)] != '>') {
    return fail("signature-value range is not delimited by < and >");
  }
  for (size_t i = start; i < start + count; ++i) {
    const uint8_t c = file[i];
    if (!is_digit(c) && !(c >= 'a' && c <= 'f')) return fail("signature-value range is not lowercase hex");
  }

  // 6-7: one DER SEQUENCE, then only zero bytes. The digits are decoded on
  // the fly rather than into a copy.
  const size_t decoded_size = count / 2;
  // Byte i comes from the digits at start + 2i and start + 2i + 1; the digit check above is what
  // makes hex_value usable here.
  auto decoded = [&](size_t i) -> uint8_t {
    return static_cast<uint8_t>(hex_value(file[start + 2 * i]) << 4 | hex_value(file[start + 2 * i + 1]));
  };
  if (decoded_size < 2 || decoded(0) != 0x30) return fail("signature value is not a single DER SEQUENCE");
  uint64_t content_length = 0;
  size_t header = 2;
  const uint8_t first_length = decoded(1);
  // Below 0x80 the byte is the length itself. Otherwise its low bits count the length bytes: 82 01
  // 2C gives n = 2, content 300 and a header of 4.
  if (first_length < 0x80) {
    content_length = first_length;
  } else if (first_length >= 0x81 && first_length <= 0x84) {
    const size_t n = first_length - 0x80;
    // DER wants the shortest form, so a leading zero length byte is refused here and a long form
    // for less than 128 just below.
    if (decoded_size < 2 + n || decoded(2) == 0) return fail("signature value is not a single DER SEQUENCE");
    for (size_t i = 0; i < n; ++i) content_length = content_length << 8 | decoded(2 + i);
    if (content_length < 128) return fail("signature value is not a single DER SEQUENCE");
    header += n;
  } else {
    // 0x80, the indefinite form, and more than four length bytes end here.
    return fail("signature value is not a single DER SEQUENCE");
  }
  // The header is known to fit, so the subtraction cannot wrap; content running past the window
  // fails here.
  if (content_length > decoded_size - header) return fail("non-zero bytes after the signature value");
  // The signature may be shorter than its window, but the unused rest must decode to zeros.
  for (size_t i = header + static_cast<size_t>(content_length); i < decoded_size; ++i) {
    if (decoded(i) != 0) return fail("non-zero bytes after the signature value");
  }

  // 8-9: the last /ByteRange before "<", clear of the region.
  static constexpr std::string_view kByteRange = "/ByteRange";
  const size_t keyword = text_view_of(file.first(lt)).rfind(kByteRange);
  if (keyword == std::string_view::npos) return fail("no /ByteRange before the signature value");
  // Covers everything from the keyword through >, both ends included, so a region lying between
  // /ByteRange and the digits is caught as well.
  if (keyword < region_end && region_offset <= gt) return fail("the signature framing overlaps the seal region");

  // 10-11: "[" and four fixed-width fields, all before "<".
  size_t pos = keyword + kByteRange.size();
  while (pos < lt && is_pdf_white(file[pos])) ++pos;
  if (pos >= lt || file[pos] != '[') return fail("malformed /ByteRange");
  ++pos;
  uint64_t numbers[4] = {};
  for (int i = 0; i < 4; ++i) {
    // pos never passes lt in this loop, so the subtraction cannot wrap.
    if (lt - pos < kByteRangeFieldWidth) return fail("malformed /ByteRange");
    const std::optional<uint64_t> number = parse_byte_range_field(file.subspan(pos, kByteRangeFieldWidth));
    if (!number) return fail("malformed /ByteRange window");
    numbers[i] = *number;
    pos += kByteRangeFieldWidth;
    if (pos >= lt || file[pos] != (i < 3 ? ' ' : ']')) return fail("malformed /ByteRange separator");
    ++pos;
  }

  // 12: "/Contents" and only white-space up to "<".
  static constexpr std::string_view kContents = "/Contents";
  while (pos < lt && is_pdf_white(file[pos])) ++pos;
  if (lt - pos < kContents.size() || text_view_of(file.subspan(pos, kContents.size())) != kContents) {
    return fail("/ByteRange is not followed by the signature's /Contents");
  }
  pos += kContents.size();
  while (pos < lt && is_pdf_white(file[pos])) ++pos;
  // The scan must land exactly on <, so nothing but white-space may stand between /Contents and
  // the digits' opening delimiter.
  if (pos != lt) return fail("/ByteRange is not followed by the signature's /Contents");

  // 13: the signature covers everything but the digits.
  if (numbers[0] != 0 || numbers[1] != window_offset || numbers[2] != gt || numbers[3] != file.size() - gt) {
    return fail("/ByteRange does not match the signature-value range");
  }
  return {};
}

}  // namespace veskar
