// Minting a seal into a PDF: the sealed file judged by independent readers
// (qpdf --check, pdfdetach, pdftotext, libcbor, Python's cryptography), every
// refusal with its exact display and the input left as it was, the excluded
// signature-value window on a signature framed the signer's way, and the
// error display shared by every caller.
#include <cbor.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "checkers.hpp"
#include "fixture_pdf.hpp"
#include "hex_util.hpp"
#include "pdf_seal_fixture.hpp"
#include "run_tool.hpp"
#include "seal/mint_internal.hpp"
#include "seal_fixture.hpp"
#include "seal_test_support.hpp"
#include "vector_file.hpp"
#include "veskar/seal/cbor.hpp"
#include "veskar/seal/detect.hpp"
#include "veskar/seal/mint.hpp"

namespace veskar {
namespace {

using seal_testing::appended;
using seal_testing::byte_span_of;
using seal_testing::fixture_keys;

// Gives back one libcbor reference. cbor_decref wants the address of the pointer and may null it,
// which here touches only the parameter.
struct CborFree {
  void operator()(cbor_item_t* item) const { cbor_decref(&item); }
};
using CborItem = std::unique_ptr<cbor_item_t, CborFree>;

// Parses one item that must fill the whole span; cbor_load alone would accept bytes left over
// after the item. The expectations do not end the test, so callers still check the result for
// null.
CborItem load_cbor(std::span<const uint8_t> bytes) {
  cbor_load_result result{};
  CborItem item(cbor_load(bytes.data(), bytes.size(), &result));
  EXPECT_EQ(result.error.code, CBOR_ERR_NONE);
  EXPECT_EQ(result.read, bytes.size());
  return item;
}

// map_value returns the value under the unsigned key |key| of a libcbor map.
cbor_item_t* map_value(const cbor_item_t* map, uint64_t key) {
  // The value returned is borrowed from the map. It lives only as long as the CborItem that owns
  // the root and must not be wrapped in a CborItem of its own, or its reference would be given
  // back twice.
  cbor_pair* pairs = cbor_map_handle(map);
  for (size_t i = 0; i < cbor_map_size(map); ++i) {
    if (cbor_isa_uint(pairs[i].key) && cbor_get_int(pairs[i].key) == key) return pairs[i].value;
  }
  // bytes_item accepts this null and returns an empty vector, so a missing field shows up as a
  // failed comparison.
  return nullptr;
}

// Copies the bytes, so the result outlives the CBOR tree it came from.
std::vector<uint8_t> bytes_item(const cbor_item_t* item) {
  if (item == nullptr || !cbor_isa_bytestring(item)) return {};
  return {cbor_bytestring_handle(item), cbor_bytestring_handle(item) + cbor_bytestring_length(item)};
}

std::vector<uint8_t> digest_of(const EVP_MD* md, std::span<const uint8_t> data) {
  // The buffer takes its size from the digest, so the same helper gives 64 bytes for SHA-512 and
  // 48 for SHA-384.
  std::vector<uint8_t> out(static_cast<size_t>(EVP_MD_get_size(md)));
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &length, md, nullptr);
  return out;
}

// ReadTail is the tail line of a sealed file read with plain string search,
// apart from the library's parser.
struct ReadTail {
  // Position of the newline that starts the tail line. It is also the length of the hashed part of
  // the file, since the document digest stops there.
  size_t tail = 0;
  // Start of the seal region, counted from the beginning of the file, and below it the region's
  // size, both as the tail line states them in decimal.
  uint64_t offset = 0;
  uint64_t length = 0;
};
ReadTail read_tail(const std::vector<uint8_t>& file) {
  const std::string text(file.begin(), file.end());
  ReadTail out;
  // The last match counts, so text of the same form earlier in the document does not mislead the
  // reader.
  out.tail = text.rfind("\n%%VESKAR-SEAL v2 ");
  EXPECT_NE(out.tail, std::string::npos);
  // The marker is 18 characters long with its newline and its closing space, so scanning starts at
  // the first digit of the offset.
  std::sscanf(text.c_str() + out.tail + 18, "%lu %lu", &out.offset, &out.length);
  return out;
}

// Envelope is a sealed file's envelope read with libcbor.
struct Envelope {
  // The core's encoded bytes, kept exactly as found because the signature is checked over them and
  // not over a new encoding.
  std::vector<uint8_t> core;
  std::vector<uint8_t> p384_signature;
  std::vector<uint8_t> ml_dsa_signature;
};
Envelope read_envelope(const std::vector<uint8_t>& file) {
  const ReadTail tail = read_tail(file);
  const uint8_t* region = file.data() + tail.offset;
  // The region holds 8 bytes of magic, a 4-byte length with the most significant byte first, then
  // the envelope from byte 12. The bytes 00 00 3F F4 give 16372. Widening to size_t before the
  // shift keeps a high top byte from running into the sign bit of an int.
  const size_t length = size_t{region[8]} << 24 | size_t{region[9]} << 16 | size_t{region[10]} << 8 | region[11];
  CborItem envelope = load_cbor({region + 12, length});
  Envelope out;
  if (!envelope || !cbor_isa_map(envelope.get())) {
    ADD_FAILURE() << "the envelope is not a map";
    return out;
  }
  // The core is CBOR wrapped in a byte string, so it comes out here as raw bytes and has to be
  // loaded again before its own keys can be read.
  out.core = bytes_item(map_value(envelope.get(), 1));
  const cbor_item_t* legs = map_value(envelope.get(), 2);
  if (legs == nullptr || !cbor_isa_array(legs) || cbor_array_size(legs) != 2) {
    ADD_FAILURE() << "the envelope does not hold two legs";
    return out;
  }
  // The legs are told apart by their position alone, P-384 first and ML-DSA second, and each keeps
  // its signature under key 2.
  out.p384_signature = bytes_item(map_value(cbor_array_handle(legs)[0], 2));
  out.ml_dsa_signature = bytes_item(map_value(cbor_array_handle(legs)[1], 2));
  return out;
}

// python_verifies_p384 asks Python's cryptography package whether |signature|
// (r || s) verifies over the PDF domain prefix and |core| under |key|.
std::string python_verifies_p384(std::span<const uint8_t> key, std::span<const uint8_t> signature,
                                 std::span<const uint8_t> core) {
  // The three values arrive as hex on standard input, split at whitespace, so an empty one would
  // leave too few to unpack. The package wants a DER signature, so r || s is cut at byte 48 and
  // encoded again. The C++ raw string passes \x00 on as typed, and Python turns it into the zero
  // byte that ends the 15-byte prefix.
  static const char* kScript = R"PY(
import sys
from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec, utils
key_hex, sig_hex, core_hex = sys.stdin.read().split()
key = ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP384R1(), bytes.fromhex(key_hex))
sig = bytes.fromhex(sig_hex)
der = utils.encode_dss_signature(int.from_bytes(sig[:48], 'big'), int.from_bytes(sig[48:], 'big'))
try:
    key.verify(der, b"veskar-seal-v2\x00" + bytes.fromhex(core_hex), ec.ECDSA(hashes.SHA384()))
    print("verified")
except InvalidSignature:
    print("rejected")
)PY";
  return seal_testing::run_python(
      kScript, testing::to_hex(key) + " " + testing::to_hex(signature) + " " + testing::to_hex(core));
}

// TempDir is a private directory removed with its files.
struct TempDir {
  std::string path;
  TempDir() {
    // mkdtemp writes the name it chose over the X's, so the template has to be a writable array.
    char templ[] = "/tmp/veskar-mint-test-XXXXXX";
    if (mkdtemp(templ) != nullptr) path = templ;
  }
  ~TempDir() {
    // The path is empty when mkdtemp failed, and nothing is removed then. The overload that takes
    // an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
};

// pdfdetach_save returns the bytes pdfdetach saves for the embedded file
// |name| of |pdf|.
std::optional<std::vector<uint8_t>> pdfdetach_save(const std::vector<uint8_t>& pdf, const std::string& name) {
  auto listed = testing::pdfdetach_list(testing::pdf_bytes(pdf));
  if (!listed) {
    ADD_FAILURE() << listed.error();
    return std::nullopt;
  }
  // pdfdetach numbers embedded files from 1, so 0 is free to mean not found: a name at list
  // position 0 gets index 1. If a name is listed twice, the last one is saved.
  size_t index = 0;
  for (size_t i = 0; i < listed->size(); ++i) {
    if ((*listed)[i] == name) index = i + 1;
  }
  if (index == 0) {
    ADD_FAILURE() << name << " is not listed by pdfdetach";
    return std::nullopt;
  }
  TempDir dir;
  const std::string in = dir.path + "/in.pdf";
  const std::string out = dir.path + "/saved.bin";
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // pdfdetach opens the file.
  std::ofstream(in, std::ios::binary)
      .write(reinterpret_cast<const char*>(pdf.data()), static_cast<std::streamsize>(pdf.size()));
  auto run = testing::run_tool({"pdfdetach", "-save", std::to_string(index), "-o", out, in});
  if (!run || run->exit_code != 0) {
    ADD_FAILURE() << (run ? testing::describe_run("pdfdetach", *run) : run.error());
    return std::nullopt;
  }
  std::ifstream saved(out, std::ios::binary);
  // The bytes are read into the returned vector before dir goes out of scope and deletes the file.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(saved), {});
}

TEST(P384Sign, Rfc6979KnownAnswers) {
  const nlohmann::json file = testing::read_vector_json("rfc/6979-deterministic-ecdsa/vectors.json.gz");
  int checked = 0;
  for (const auto& key : file) {
    if (key.at("curve") != "NIST P-384") continue;
    const std::vector<uint8_t> d = testing::from_hex(key.at("private").get<std::string>());
    // The span below has a fixed extent of 48, and making one from a vector of another size is
    // undefined, so the size is settled first.
    ASSERT_EQ(d.size(), 48u);
    for (const auto& c : key.at("cases")) {
      if (c.at("hash") != "SHA-384") continue;
      const std::string message = c.at("message");
      // RFC 6979 derives the nonce from the key and the message hash, so the signature is fixed
      // and can be compared with the published r and s byte by byte.
      auto signature = seal_mint_detail::p384_sign(std::span<const uint8_t, 48>(d.data(), 48), byte_span_of(message));
      ASSERT_TRUE(signature) << signature.error();
      // The expected hex is decoded and encoded again, so a difference in letter case does not
      // count as a mismatch.
      EXPECT_EQ(testing::to_hex(*signature),
                testing::to_hex(testing::from_hex(c.at("r").get<std::string>() + c.at("s").get<std::string>())))
          << message;
      ++checked;
    }
  }
  // The loops skip other curves and hashes. Without this count, a changed label in the vector file
  // would let the test pass with nothing checked.
  EXPECT_EQ(checked, 2);
}

TEST(SealPdfV2, IndependentReadersAcceptTheSealedFile) {
  const std::vector<uint8_t> input = seal_testing::sample_pdf_with_report();
  const std::vector<uint8_t>& sealed = seal_testing::sealed_sample();
  ASSERT_FALSE(sealed.empty());

  // Our own reader: valid, no notes, the report bound.
  const DetectedSeal seal = detect_seal(sealed);
  ASSERT_TRUE(std::holds_alternative<V2Seal>(seal));
  const SealV2Outcome& outcome = std::get<V2Seal>(seal).outcome;
  EXPECT_EQ(outcome.verdict, SealVerdict::valid) << outcome.error.value_or("");
  EXPECT_TRUE(outcome.notes.empty());
  EXPECT_TRUE(seal_is_valid(seal));

  auto check = testing::qpdf_check(testing::pdf_bytes(sealed));
  ASSERT_TRUE(check) << check.error();
  EXPECT_TRUE(check->clean()) << check->output;

  const ReadTail tail = read_tail(sealed);
  // The tail line must end the file: 18 bytes of marker, the offset's digits, a space, the five
  // digits of 16384 and a newline. With a four-digit offset that makes 18 + 4 + 1 + 5 + 1 = 29
  // bytes.
  EXPECT_EQ(tail.tail + 18 + std::to_string(tail.offset).size() + 1 + 5 + 1, sealed.size());
  EXPECT_EQ(tail.length, 16384u);
  const std::vector<uint8_t> region(sealed.begin() + static_cast<long>(tail.offset),
                                    sealed.begin() + static_cast<long>(tail.offset + tail.length));
  // The attachment as pdfdetach extracts it must equal the raw slice the tail line points at. That
  // holds only if the stream is stored unencoded and the offset is exactly its first byte.
  EXPECT_EQ(pdfdetach_save(sealed, "veskar-seal.env"), region);
  EXPECT_EQ(pdfdetach_save(sealed, "veskar-audit.json"),
            std::vector<uint8_t>(seal_testing::kSampleReport.begin(), seal_testing::kSampleReport.end()));

  auto text_before = testing::pdftotext_text(testing::pdf_bytes(input));
  auto text_after = testing::pdftotext_text(testing::pdf_bytes(sealed));
  ASSERT_TRUE(text_before && text_after);
  EXPECT_NE(text_after->find(seal_testing::kSampleText), std::string::npos);
  // Sealing may add objects to the file but must not change the text a reader extracts.
  EXPECT_EQ(*text_after, *text_before);

  // libcbor reads the core: keys 1 to 5 and 8, nothing else.
  const Envelope envelope = read_envelope(sealed);
  CborItem core = load_cbor(envelope.core);
  ASSERT_TRUE(core && cbor_isa_map(core.get()));
  std::vector<uint64_t> keys;
  for (size_t i = 0; i < cbor_map_size(core.get()); ++i)
    keys.push_back(cbor_get_int(cbor_map_handle(core.get())[i].key));
  // The keys are compared in the order they are stored, so a reordered map fails as well as one
  // with a key too many or too few.
  EXPECT_EQ(keys, (std::vector<uint64_t>{1, 2, 3, 4, 5, 8}));
  EXPECT_EQ(cbor_get_int(map_value(core.get(), 1)), 2u);
  // Key 4 repeats the region's offset and length inside the signed core. The tail line itself lies
  // past the hashed bytes, so the two are compared here.
  const cbor_item_t* region_item = map_value(core.get(), 4);
  ASSERT_EQ(cbor_array_size(region_item), 2u);
  EXPECT_EQ(cbor_get_int(cbor_array_handle(region_item)[0]), tail.offset);
  EXPECT_EQ(cbor_get_int(cbor_array_handle(region_item)[1]), 16384u);
  const cbor_item_t* digest_item = map_value(core.get(), 5);
  ASSERT_EQ(cbor_array_size(digest_item), 2u);
  EXPECT_EQ(cbor_get_int(cbor_array_handle(digest_item)[0]), 2u);
  // Rebuilds the digest's input: everything before the tail line, with all 16384 bytes of the
  // region set to zero, magic included. The region has to be blanked because it holds the
  // envelope, and the envelope holds this very digest.
  std::vector<uint8_t> zeroed(sealed.begin(), sealed.begin() + static_cast<long>(tail.tail));
  std::fill_n(zeroed.begin() + static_cast<long>(tail.offset), 16384, 0);
  EXPECT_EQ(bytes_item(cbor_array_handle(digest_item)[1]), digest_of(EVP_sha512(), zeroed));
  // The report under key 8 is hashed with SHA-384, while the document digest above uses SHA-512.
  EXPECT_EQ(bytes_item(map_value(core.get(), 8)), digest_of(EVP_sha384(), byte_span_of(seal_testing::kSampleReport)));
  const cbor_item_t* key_items = map_value(core.get(), 3);
  ASSERT_EQ(cbor_array_size(key_items), 2u);
  const std::vector<uint8_t> p384_key = bytes_item(cbor_array_handle(key_items)[0]);
  EXPECT_EQ(p384_key,
            std::vector<uint8_t>(fixture_keys().p384_public_key.begin(), fixture_keys().p384_public_key.end()));

  EXPECT_EQ(python_verifies_p384(p384_key, envelope.p384_signature, envelope.core), "verified");
  // The counter-check: with one bit of the core flipped the same signature must be rejected, which
  // shows that the answer above depends on the core's bytes.
  std::vector<uint8_t> other_core = envelope.core;
  other_core.back() ^= 1;
  EXPECT_EQ(python_verifies_p384(p384_key, envelope.p384_signature, other_core), "rejected");
}

TEST(SealPdfV2, RefusalsLeaveTheInputAsItWas) {
  const std::vector<uint8_t> plain = seal_testing::sample_pdf();
  const std::vector<uint8_t> reported = seal_testing::sample_pdf_with_report();
  std::string off_by_one = seal_testing::kSampleReport;
  // One bit changes and the length stays the same, so comparing sizes would not tell the two
  // reports apart.
  off_by_one[5] ^= 1;
  const std::vector<uint8_t> placeholder = placeholder_region();
  const std::vector<uint8_t> two_reports =
      seal_testing::pdf_naming_twice("veskar-audit.json", seal_testing::kSampleReport).bytes;
  // This file already carries the placeholder's bytes, so once sealing adds its own, a search
  // finds more than one.
  const std::vector<uint8_t> holds_placeholder =
      seal_testing::pdf_naming_twice("other.bin", seal_testing::text_of(placeholder)).bytes;
  struct Case {
    const char* name;
    // A reference and not a copy, so the vectors it is bound to must outlive the table of cases.
    const std::vector<uint8_t>& pdf;
    std::optional<std::string> report;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"report given, none embedded", plain, seal_testing::kSampleReport,
       "Report(\"report_json given but no report is embedded\")"},
      {"report embedded, none given", reported, std::nullopt,
       "Report(\"a report is embedded but none was given to bind\")"},
      {"report one byte off", reported, off_by_one, "Report(\"report_json differs from the embedded report\")"},
      {"two reports", two_reports, seal_testing::kSampleReport, "Report(\"the embedded report is ambiguous\")"},
      {"placeholder already present", holds_placeholder, std::nullopt,
       "Offset(\"the placeholder occurs more than once\")"},
      // A file that does not load cannot show which report it embeds.
      {"not a PDF", plain, std::nullopt, "Report(\"the embedded report is ambiguous\")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> pdf = c.pdf;
    // Only the copy is cut to 40 bytes. The shared vector behind it stays whole for the first
    // case, which uses it too.
    if (std::string_view(c.name) == "not a PDF") pdf.resize(40);
    const std::vector<uint8_t> before = pdf;
    // The span only views the string held in the table of cases, which outlives the call.
    std::optional<std::span<const uint8_t>> report;
    if (c.report) report = byte_span_of(*c.report);
    auto sealed = seal_pdf_v2(pdf, fixture_keys(), report);
    ASSERT_FALSE(sealed);
    EXPECT_EQ(mint_error_text(sealed.error()), c.want);
    // The comparison is with the copy taken just before the call, so a refusal that had already
    // begun to write would show.
    EXPECT_EQ(pdf, before);
  }
}

TEST(FindPlaceholder, SearchesTheWholeRegion) {
  const std::vector<uint8_t> placeholder = placeholder_region();
  ASSERT_EQ(placeholder.size(), 16384u);
  // The length of 8 is given so that the zero byte ending the magic is kept; built from the bare
  // literal, the string would stop after seven characters.
  EXPECT_EQ(seal_testing::text_of(std::span(placeholder).first(8)), std::string("VKSEAL2\0", 8));
  EXPECT_TRUE(std::all_of(placeholder.begin() + 8, placeholder.end(), [](uint8_t b) { return b == 0; }));

  std::vector<uint8_t> file = appended(seal_testing::sample_pdf(), "");
  const uint64_t at = file.size();
  file.insert(file.end(), placeholder.begin(), placeholder.end());
  file.push_back('\n');
  EXPECT_TRUE(find_placeholder(file, at));
  // The placeholder is there exactly once, yet an offset one too high is refused: the search
  // result and the offset handed in must agree.
  EXPECT_EQ(mint_error_text(find_placeholder(file, at + 1).error()),
            "Offset(\"the serialiser's offset and the placeholder search disagree\")");
  // The magic alone, or the region with one byte set, is no placeholder.
  std::vector<uint8_t> damaged = file;
  // Byte 9000 of 16384 lies deep in the zeros, so a search that compared only the start of the
  // region would still find a match.
  damaged[at + 9000] = 1;
  EXPECT_EQ(mint_error_text(find_placeholder(damaged, at).error()),
            "Offset(\"the placeholder was not found by search\")");
  std::vector<uint8_t> twice = file;
  twice.insert(twice.end(), placeholder.begin(), placeholder.end());
  EXPECT_EQ(mint_error_text(find_placeholder(twice, at).error()), "Offset(\"the placeholder occurs more than once\")");
}

TEST(MintSealV2, RegionWriterTakesAtMost16372EnvelopeBytes) {
  // The 100 filler bytes move the region away from offset 0, so a write that ignored the offset
  // would damage them.
  std::vector<uint8_t> buffer(100, 'x');
  const std::vector<uint8_t> placeholder = placeholder_region();
  buffer.insert(buffer.end(), placeholder.begin(), placeholder.end());
  const std::vector<uint8_t> before = buffer;

  // Of the 16384 bytes, 8 go to the magic and 4 to the length, which leaves 16372 for the
  // envelope. This one is the first size too large.
  const std::vector<uint8_t> too_large(16373, 0xAB);
  auto refused = write_minted_envelope(buffer, 100, too_large);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, MintErrorKind::EnvelopeTooLarge);
  EXPECT_EQ(mint_error_text(refused.error()), "EnvelopeTooLarge");
  // The size is refused before anything is written, so not even the magic or the length field has
  // changed.
  EXPECT_EQ(buffer, before);

  const std::vector<uint8_t> largest(16372, 0xAB);
  ASSERT_TRUE(write_minted_envelope(buffer, 100, largest));
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 100, before.begin()));
  EXPECT_EQ(seal_testing::text_of(std::span(buffer).subspan(100, 8)), std::string("VKSEAL2\0", 8));
  // The length is big-endian: 0x3F * 256 + 0xF4 = 16128 + 244 = 16372.
  EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + 108, buffer.begin() + 112), (std::vector<uint8_t>{0, 0, 0x3F, 0xF4}));
  // The largest envelope reaches the very end of the region, so no zero padding is left behind it.
  EXPECT_TRUE(std::all_of(buffer.begin() + 112, buffer.end(), [](uint8_t b) { return b == 0xAB; }));
}

// A buffer sealed the way sidecars are, for the minting step alone.
std::vector<uint8_t> json_buffer() {
  // The JSON text is 7 bytes long, which is why the region starts at offset 7 here, in the tail
  // line below and in json_request. Changing the text means changing all three.
  std::vector<uint8_t> buffer = appended({}, "{\"a\":1}");
  const std::vector<uint8_t> placeholder = placeholder_region();
  buffer.insert(buffer.end(), placeholder.begin(), placeholder.end());
  return appended(buffer, "\n%%VESKAR-SEAL v2 7 16384\n");
}

MintRequest json_request() {
  MintRequest request;
  // The sealed bytes end where the tail line begins, at 7 + 16384 = 16391, so the tail is not part
  // of them.
  request.sealed_length = 7 + 16384;
  request.region_offset = 7;
  request.carrier = SealCarrier::JsonSidecar;
  request.subject = 1;
  return request;
}

TEST(MintSealV2, CrossVerifyVerdictsAndSigningFailures) {
  struct Case {
    const char* name;
    // The first flag is the verdict of Veskar's own verifier and the second that of
    // @noble/post-quantum, as the expected messages show.
    MlDsaSelfCheck self_check;
    bool p384_accepted;
    std::string want;
  };
  // The table also fixes which refusal is named when several checks fail: Veskar's own verifier,
  // then @noble/post-quantum, then OpenSSL on the P-384 leg. The last case fails all three and
  // reports the first.
  const std::vector<Case> cases = {
      {"second rejects",
       {false, true},
       true,
       "CrossVerify(\"ML-DSA-87 leg rejected by Veskar's own FIPS 204 verifier\")"},
      {"both reject: the second is named",
       {false, false},
       true,
       "CrossVerify(\"ML-DSA-87 leg rejected by Veskar's own FIPS 204 verifier\")"},
      {"third rejects", {true, false}, true, "CrossVerify(\"ML-DSA-87 leg rejected by @noble/post-quantum\")"},
      {"OpenSSL rejects the P-384 leg", {true, true}, false, "CrossVerify(\"P-384 leg rejected by OpenSSL\")"},
      {"ML-DSA-87 refused first",
       {false, false},
       false,
       "CrossVerify(\"ML-DSA-87 leg rejected by Veskar's own FIPS 204 verifier\")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the two checks are replaced; the other steps stay real, so the forced verdict is what
    // stops the minting.
    seal_mint_detail::MintSteps steps = seal_mint_detail::real_steps();
    // The lambdas hold c by reference. That works because steps is made anew in each pass and does
    // not outlive it.
    steps.ml_dsa_self_check = [&c](auto, auto, auto, auto) { return c.self_check; };
    steps.p384_reverify = [&c](auto, auto, auto) { return c.p384_accepted; };
    std::vector<uint8_t> buffer = json_buffer();
    const std::vector<uint8_t> before = buffer;
    auto minted = seal_mint_detail::mint_seal_v2_with(buffer, json_request(), fixture_keys(), steps);
    ASSERT_FALSE(minted);
    EXPECT_EQ(mint_error_text(minted.error()), c.want);
    // A seal that fails a cross-check must not reach the buffer, although both legs have been
    // signed by then.
    EXPECT_EQ(buffer, before);
  }

  // The real cross-checks accept what the real signers made.
  std::vector<uint8_t> buffer = json_buffer();
  ASSERT_TRUE(mint_seal_v2(buffer, json_request(), fixture_keys()));

  // Signing failures.
  seal_mint_detail::MintSteps failing = seal_mint_detail::real_steps();
  failing.ml_dsa_sign = [](auto&, auto, auto) -> Result<std::vector<uint8_t>> {
    return fail("ML-DSA-87 signing failed");
  };
  buffer = json_buffer();
  auto unsigned_buffer = seal_mint_detail::mint_seal_v2_with(buffer, json_request(), fixture_keys(), failing);
  EXPECT_EQ(mint_error_text(unsigned_buffer.error()), "Sign(\"ML-DSA-87 signing failed\")");

  // A P-384 scalar must lie between 1 and n - 1. When order is true the scalar is n itself,
  // written out below; otherwise it keeps what a newly made SealKeys holds, which has to be
  // refused as well.
  for (const bool order : {false, true}) {
    SealKeys bad;
    bad.ml_dsa_public_key = fixture_keys().ml_dsa_public_key;
    bad.p384_public_key = fixture_keys().p384_public_key;
    if (order)
      bad.p384_scalar = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                         0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                         0xC7, 0x63, 0x4D, 0x81, 0xF4, 0x37, 0x2D, 0xDF, 0x58, 0x1A, 0x0D, 0xB2,
                         0x48, 0xB0, 0xA7, 0x7A, 0xEC, 0xEC, 0x19, 0x6A, 0xCC, 0xC5, 0x29, 0x73};
    buffer = json_buffer();
    const std::vector<uint8_t> before = buffer;
    auto refused = mint_seal_v2(buffer, json_request(), bad);
    ASSERT_FALSE(refused);
    EXPECT_EQ(mint_error_text(refused.error()), "Sign(\"P-384 private scalar rejected\")");
    EXPECT_EQ(buffer, before);
  }

  // A sidecar seal takes no PDF-only field.
  MintRequest with_report = json_request();
  with_report.report = byte_span_of("{}");
  buffer = json_buffer();
  EXPECT_EQ(mint_error_text(mint_seal_v2(buffer, with_report, fixture_keys()).error()),
            "Report(\"a JSON seal carries a PDF-only field\")");
  // The window lies well inside the 16391 sealed bytes, so it is the JSON carrier that gets it
  // refused and not its range.
  MintRequest with_window = json_request();
  with_window.excluded = ByteWindow{1, 2};
  EXPECT_EQ(mint_error_text(mint_seal_v2(buffer, with_window, fixture_keys()).error()),
            "Report(\"a JSON seal carries a PDF-only field\")");
  // Both refused calls used the same buffer, so one comparison with a fresh one shows that neither
  // wrote to it.
  EXPECT_EQ(buffer, json_buffer());
}

TEST(MintErrorDisplay, OneFormForEveryCaller) {
  const std::vector<std::pair<MintError, std::string>> cases = {
      {{MintErrorKind::Sign, "abc"}, "Sign(\"abc\")"},
      {{MintErrorKind::Report, "say \"hi\""}, "Report(\"say \\\"hi\\\"\")"},
      {{MintErrorKind::Embed, "a\\b"}, "Embed(\"a\\\\b\")"},
      {{MintErrorKind::Offset, "line\nfeed"}, "Offset(\"line\\nfeed\")"},
      {{MintErrorKind::SelfVerify, "x\x01y"}, "SelfVerify(\"x\\u{1}y\")"},
      {{MintErrorKind::CrossVerify, std::string("\r\t\0\x7f'", 5)}, "CrossVerify(\"\\r\\t\\0\\u{7f}'\")"},
      {{MintErrorKind::PadesVerify, "\u202Eevil \u00e9\u2014ok"}, "PadesVerify(\"\\u{202e}evil \u00e9\u2014ok\")"},
      {{MintErrorKind::Sign, "bad \xff byte"}, "Sign(\"bad \\xff byte\")"},
      {{MintErrorKind::Sign, ""}, "Sign(\"\")"},
      {{MintErrorKind::EnvelopeTooLarge, ""}, "EnvelopeTooLarge"},
  };
  for (const auto& [error, want] : cases) EXPECT_EQ(mint_error_text(error), want);
}

// SignedFixture is a PDF with a signature dictionary framed the way the
// program's signer frames it (ten-digit /ByteRange, a fixed-width /Contents
// of zeros) and the seal placeholder, with the seal tail appended and the
// byte range written for the final length.
struct SignedFixture {
  std::vector<uint8_t> file;
  // Length of the file before the tail line is added, which is where the sealed bytes end.
  uint64_t sealed_length = 0;
  uint64_t region_offset = 0;
  // The hex digits between the angle brackets of /Contents; the brackets themselves are outside
  // the window and so stay covered by the seal.
  ByteWindow contents;
};

SignedFixture signed_fixture() {
  // 512 digits hold a signature value of up to 256 bytes.
  const size_t hex_digits = 512;
  testing::FixturePdf pdf;
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R /Names << /EmbeddedFiles << /Names [(veskar-seal.env) 5 0 R] >> >> >>")
      .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
      .object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>")
      .object(4,
              "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached"
              " /ByteRange [9999999999 9999999999 9999999999 9999999999] /Contents <" +
                  std::string(hex_digits, '0') + "> >>")
      .object(5, "<< /Type /Filespec /F (veskar-seal.env) /EF << /F 6 0 R >> >>")
      .stream(6, "/Type /EmbeddedFile", seal_testing::text_of(placeholder_region()))
      .xref_table()
      .trailer()
      .startxref();
  const std::string& text = pdf.str();
  SignedFixture out;
  out.sealed_length = text.size();
  out.region_offset = text.find(std::string("VKSEAL2\0", 8));
  // "/Contents <" is 11 characters long, so the window starts at the first digit after the
  // bracket.
  out.contents = ByteWindow{text.find("/Contents <") + 11, hex_digits};
  // The tail has to be in place before the byte range is computed, because the range's last number
  // counts the bytes up to the end of the whole file.
  out.file = appended(pdf.bytes(), "\n%%VESKAR-SEAL v2 " + std::to_string(out.region_offset) + " 16384\n");
  const uint64_t gt = out.contents.offset + out.contents.length;
  char range[64];
  // The numbers are two pairs of start and length that leave out only the digits. With digits at
  // 700 in a file of 20000 bytes, the closing bracket is at 700 + 512 = 1212 and the numbers are
  // 0, 700, 1212 and 18788, each padded to ten digits.
  std::snprintf(range, sizeof range, "%010lu %010lu %010lu %010lu", 0ul, out.contents.offset, gt, out.file.size() - gt);
  const size_t at = text.find("[9999999999") + 1;
  // Four ten-digit numbers and three spaces make 43 characters, the same as the nines they
  // replace, so no offset moves; the terminating zero is left out. This happens before minting
  // because these bytes are under the seal's digest.
  std::copy(range, range + 43, out.file.begin() + static_cast<long>(at));
  return out;
}

void write_signature_value(std::vector<uint8_t>& file, const ByteWindow& window, std::string_view der_hex) {
  // Writes over the digits in place from the start of the window. Digits past the new value keep
  // what they held, so a shorter value must not follow a longer one, and a value must not be
  // longer than the window.
  std::copy(der_hex.begin(), der_hex.end(), file.begin() + static_cast<long>(window.offset));
}

TEST(MintSealV2, ExcludedSignatureValueWindow) {
  SignedFixture f = signed_fixture();
  MintRequest request;
  request.sealed_length = f.sealed_length;
  request.region_offset = f.region_offset;
  request.excluded = f.contents;
  ASSERT_TRUE(mint_seal_v2(f.file, request, fixture_keys()));
  // The hole holds only the placeholder's zeros until the signer writes its
  // value: a reader accepts nothing else there.
  EXPECT_EQ(std::get<V2Seal>(detect_seal(f.file)).outcome.error, "signature value is not a single DER SEQUENCE");

  // The signature value written after sealing keeps the seal; another one too.
  write_signature_value(f.file, f.contents, "3003020101");
  ASSERT_TRUE(self_verify_seal_v2(f.file));
  const DetectedSeal seal = detect_seal(f.file);
  EXPECT_TRUE(seal_is_valid(seal));
  EXPECT_TRUE(std::get<V2Seal>(seal).outcome.excludes_signature_value);
  // The first value was a SEQUENCE of 3 bytes holding the INTEGER 1. This one has 5 bytes, the
  // INTEGER 2 and a NULL, and its 14 digits cover all 10 of the earlier value.
  write_signature_value(f.file, f.contents, "30050201020500");
  EXPECT_TRUE(seal_is_valid(detect_seal(f.file)));

  // A byte outside the window is covered.
  std::vector<uint8_t> changed = f.file;
  // "/Count " is 7 characters long, so this is the position of the digit. Replacing one digit by
  // another moves no offset, which leaves the digest as the only thing that fails.
  const size_t count = seal_testing::text_of(changed).find("/Count 1") + 7;
  changed[count] = '2';
  const DetectedSeal broken = detect_seal(changed);
  EXPECT_FALSE(seal_is_valid(broken));
  EXPECT_EQ(std::get<V2Seal>(broken).outcome.error, "the document bytes do not match the sealed digest");
}

TEST(MintSealV2, ExcludedWindowOutsideTheSealedBytesIsRefused) {
  SignedFixture f = signed_fixture();
  const std::vector<uint8_t> before = f.file;
  MintRequest request;
  request.sealed_length = f.sealed_length;
  request.region_offset = f.region_offset;
  // From the hole to one byte past the sealed bytes.
  request.excluded = ByteWindow{f.contents.offset, f.sealed_length - f.contents.offset + 1};
  auto refused = mint_seal_v2(f.file, request, fixture_keys());
  ASSERT_FALSE(refused);
  EXPECT_EQ(mint_error_text(refused.error()), "Offset(\"the signature hole is outside the sealed bytes\")");
  // Start plus length wraps round: 2^64 - 2 + 4 becomes 2. A bounds check that simply added the
  // two would take this window for one near the start of the file.
  request.excluded = ByteWindow{UINT64_MAX - 1, 4};
  EXPECT_EQ(mint_error_text(mint_seal_v2(f.file, request, fixture_keys()).error()),
            "Offset(\"the signature hole is outside the sealed bytes\")");
  EXPECT_EQ(f.file, before);

  // A window one byte longer than the hex digits is signed, but no reader
  // accepts it, and the check after minting says so.
  request.excluded = ByteWindow{f.contents.offset, f.contents.length + 1};
  // The window is now 513 characters long, the 512 digits and the closing bracket, and still lies
  // inside the sealed bytes. Minting tests where the window lies, and the reader tests whether its
  // length can be that of a signature value.
  ASSERT_TRUE(mint_seal_v2(f.file, request, fixture_keys()));
  EXPECT_EQ(mint_error_text(self_verify_seal_v2(f.file).error()),
            "SelfVerify(\"Invalid: signature-value range has an invalid length []\")");
}

TEST(SealPdfV2, MintingTwiceSignsP384AlikeAndMlDsaAfresh) {
  const std::vector<uint8_t> input = seal_testing::sample_pdf_with_report();
  auto again = seal_pdf_v2(input, fixture_keys(), byte_span_of(seal_testing::kSampleReport));
  ASSERT_TRUE(again) << mint_error_text(again.error());
  const std::vector<uint8_t>& first = seal_testing::sealed_sample();
  EXPECT_TRUE(seal_is_valid(detect_seal(first)));
  EXPECT_TRUE(seal_is_valid(detect_seal(*again)));
  const Envelope a = read_envelope(first);
  const Envelope b = read_envelope(*again);
  // The core depends only on the document, the keys and the report, so nothing that changes
  // between runs, such as a time or a random value, may enter it.
  EXPECT_EQ(a.core, b.core);
  EXPECT_EQ(a.p384_signature, b.p384_signature);
  EXPECT_EQ(a.p384_signature.size(), 96u);
  // ML-DSA signing mixes in fresh randomness here, so two signatures over the same core differ
  // while both verify. 4627 bytes is the fixed size of an ML-DSA-87 signature.
  EXPECT_NE(a.ml_dsa_signature, b.ml_dsa_signature);
  EXPECT_EQ(a.ml_dsa_signature.size(), 4627u);
}

TEST(SealPdfV2, ResealingReplacesTheEarlierSeal) {
  const std::vector<uint8_t>& sealed = seal_testing::sealed_sample();
  // The report has to be given again because the sealed file still embeds it; without it the call
  // would be refused for an embedded report that is not bound.
  auto resealed = seal_pdf_v2(sealed, fixture_keys(), byte_span_of(seal_testing::kSampleReport));
  ASSERT_TRUE(resealed) << mint_error_text(resealed.error());
  EXPECT_TRUE(seal_is_valid(detect_seal(*resealed)));
  const std::string text = seal_testing::text_of(*resealed);
  // The first and the last match being the same means there is just one tail line; the valid
  // verdict above rules out that there is none.
  EXPECT_EQ(text.find("\n%%VESKAR-SEAL v2 "), text.rfind("\n%%VESKAR-SEAL v2 "));
  auto listed = testing::pdfdetach_list(testing::pdf_bytes(*resealed));
  ASSERT_TRUE(listed) << listed.error();
  // The earlier envelope must be gone from the list of embedded files too, not merely joined by a
  // second one of the same name.
  EXPECT_EQ(std::count(listed->begin(), listed->end(), "veskar-seal.env"), 1);
}

}  // namespace
}  // namespace veskar
