/*
 * Works out which kind of seal a PDF carries and reduces the answer to what callers need.
 * detect_seal tries its checks in a fixed order and returns at the first that applies, so each
 * step may assume that the earlier ones found nothing. Its result is a variant, which
 * seal_is_valid and seal_binding take apart without reading the file again. The version-1 and
 * generic seal lines are searched for from the end, so the last marker in the file is the one that
 * counts.
 */
#include "veskar/seal/detect.hpp"

#include <array>
#include <string_view>
#include <utility>

#include "seal_text.hpp"
#include "veskar/base/digest.hpp"
#include "veskar/evidence/attach.hpp"
#include "veskar/seal/constants.hpp"
#include "veskar/seal/mod.hpp"

namespace veskar {
namespace {

using namespace seal_v2;

std::string_view as_text(std::span<const uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Only a is folded to lower case, so b has to be passed in lower case already.
bool ascii_equal_ignoring_case(std::u32string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char32_t c = a[i];
    if (c >= 'A' && c <= 'Z') c = c - 'A' + 'a';
    if (c != static_cast<unsigned char>(b[i])) return false;
  }
  return true;
}

// version_label returns the token as an Unrecognised answer shows it.
std::string version_label(const std::u32string& token) {
  // The label ends up in output, so a token taken from the file is shown only if it is short and
  // made of ASCII letters, digits and dots. One other character replaces the whole label, not just
  // that character.
  if (token.empty() || token.size() > kMaxVersionTokenLength) return "unrecognised";
  std::string out;
  for (char32_t c : token) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.';
    if (!allowed) return "unrecognised";
    out.push_back(static_cast<char>(c));
  }
  return out;
}

// unknown_version_token returns the first token of the last generic seal line
// when that line ends the file and names neither v1 nor v2.
std::optional<std::u32string> unknown_version_token(std::string_view text) {
  const size_t marker = text.rfind(kGenericTailMarker);
  if (marker == std::string_view::npos) return std::nullopt;
  const std::optional<seal_text::Line> line = seal_text::line_at(text, marker + kGenericTailMarker.size());
  if (!line || !line->ends_file()) return std::nullopt;
  const std::vector<std::u32string> tokens = seal_text::tokens(line->text, 1);
  if (tokens.empty()) return std::nullopt;
  const std::u32string& first = tokens[0];
  if (ascii_equal_ignoring_case(first, "v1")) return std::nullopt;
  // A token that is not ASCII can name no version at all.
  const std::optional<std::string> ascii = seal_text::ascii(first);
  // In detect_seal a line naming version 2 gets this far only after parse_seal_v2_tail has turned
  // it down. Returning nothing leaves it to the later steps, which can call it malformed rather
  // than unknown.
  if (ascii && parse_seal_version(*ascii) == 2u) return std::nullopt;
  return first;
}

// envelope_without_tail is step five of detection: the seal's own attachment
// (or its magic) without a usable tail.
DetectedSeal envelope_without_tail(std::span<const uint8_t> file) {
  const std::string_view text = as_text(file);
  const AttachmentRead read = read_attachment(text, kSealAttachmentName);
  bool evidence = false;
  if (std::holds_alternative<AttachmentBytes>(read)) {
    evidence = true;
  } else if (const auto* refused = std::get_if<AttachmentRefused>(&read)) {
    // A refused read counts only if its reason names the seal's attachment or the region magic
    // occurs in the file. Otherwise trouble with some other attachment would turn an unsealed PDF
    // into one with an invalid seal.
    evidence = refused->reason.find(kSealAttachmentName) != std::string::npos ||
               text.find(kRegionMagic) != std::string_view::npos;
  }
  if (!evidence) return NoSeal{};
  const bool v2_marker = text.find(kTailMarker) != std::string_view::npos;
  return V2Seal{failed_seal_v2_outcome(
      SealVerdict::invalid,
      v2_marker
          ? "the seal tail is malformed"
          : "seal envelope present but the seal tail is missing — the file was altered or re-saved after sealing")};
}

}  // namespace

SealV2Outcome failed_seal_v2_outcome(SealVerdict verdict, std::string error) {
  SealV2Outcome outcome;
  outcome.verdict = verdict;
  outcome.error = std::move(error);
  return outcome;
}

// A marker line that ends the file counts whatever it holds, so a damaged line is still judged as
// version 1. If bytes follow the line, it counts only when its first two tokens are hex of the
// exact key and signature lengths and the key decodes to a curve point.
bool has_v1_tail(std::span<const uint8_t> file) {
  const std::string_view text = as_text(file);
  const size_t marker = text.rfind(kV1TailMarker);
  if (marker == std::string_view::npos) return false;
  const std::optional<seal_text::Line> line = seal_text::line_at(text, marker + kV1TailMarker.size());
  if (!line) return false;
  if (line->ends_file()) return true;
  const std::vector<std::u32string> tokens = seal_text::tokens(line->text, 2);
  if (tokens.size() < 2) return false;
  std::array<uint8_t, kEd25519PublicKeyLength> key{};
  std::array<uint8_t, kEd25519SignatureLength> signature{};
  return seal_text::decode_hex_exact(tokens[0], key) && seal_text::decode_hex_exact(tokens[1], signature) &&
         ed25519_public_key_decompresses(key);
}

// Drops all leading v letters and accepts a minor part made only of zeros and dots: v2, V2.0 and
// 2.0.0 all give 2, while 2.1 gives nothing. One plus sign may precede the major number, which
// must not be empty.
std::optional<uint32_t> parse_seal_version(std::string_view token) {
  while (!token.empty() && (token.front() == 'v' || token.front() == 'V')) token.remove_prefix(1);
  const size_t dot = token.find('.');
  std::string_view major = token.substr(0, dot);
  if (dot != std::string_view::npos) {
    for (char c : token.substr(dot + 1)) {
      if (c != '0' && c != '.') return std::nullopt;
    }
  }
  if (!major.empty() && major.front() == '+') major.remove_prefix(1);
  if (major.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : major) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // Testing after each digit keeps value at or below 4294967295 before the next multiplication,
    // so the 64-bit arithmetic cannot wrap; 4294967296 is refused.
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

DetectedSeal detect_seal(std::span<const uint8_t> file) {
  // 1. A version-1 tail at the end wins over everything before it.
  if (has_v1_tail(file)) return V1Seal{check_v1_seal(file)};

  // 2. A version-2 tail, judged as a PDF seal.
  if (const std::optional<SealTail> tail = parse_seal_v2_tail(file)) {
    SealV2Outcome outcome = verify_seal_v2(file, *tail, SealCarrier::Pdf, 0);
    const AttachmentRead read = read_attachment(as_text(file), kSealAttachmentName);
    if (const auto* refused = std::get_if<AttachmentRefused>(&read)) {
      // The note leaves the verdict as it is, but seal_is_valid turns down an outcome with notes,
      // so an ambiguous attachment entry alone denies full validity.
      outcome.notes.push_back("Seal (v2): the seal's own attachment entry is ambiguous (" + refused->reason +
                              "); the seal was checked from its declared position");
    }
    return V2Seal{std::move(outcome)};
  }

  // 3. A seal line of a version this build does not know.
  if (const std::optional<std::u32string> token = unknown_version_token(as_text(file))) {
    return UnrecognisedSeal{version_label(*token)};
  }

  // 4. A version-1 line that something follows.
  if (std::optional<V1SealCheck> check = check_v1_seal(file)) return V1Seal{std::move(check)};

  // 5. The envelope without its tail.
  return envelope_without_tail(file);
}

bool seal_is_valid(const DetectedSeal& seal) {
  // detect_seal stores the result of check_v1_seal without looking at it when has_v1_tail accepts
  // the file, so an empty check has to count as not valid here.
  if (const auto* v1 = std::get_if<V1Seal>(&seal)) return v1->check.has_value() && v1->check->valid;
  if (const auto* v2 = std::get_if<V2Seal>(&seal)) {
    const SealV2Outcome& outcome = v2->outcome;
    if (outcome.verdict != SealVerdict::valid || !outcome.notes.empty()) return false;
    for (const LegOutcome& leg : outcome.legs) {
      if (leg.result == LegResult::not_checked) return false;
    }
    return true;
  }
  return false;
}

SealBinding v1_seal_binding(const V1SealCheck& check) {
  return SealBinding{check.public_key, check.fingerprint, check.valid};
}

// A given report must have a SHA-384 equal, in lower-case hex, to the recorded report_binding; an
// outcome that records none is a mismatch. A mismatch only clears the valid flag, and the key id
// and fingerprint are still returned. Version-1 seals take no account of the report.
std::optional<SealBinding> seal_binding(const DetectedSeal& seal, std::optional<std::span<const uint8_t>> report) {
  if (const auto* v1 = std::get_if<V1Seal>(&seal)) {
    if (!v1->check) return std::nullopt;
    return v1_seal_binding(*v1->check);
  }
  const auto* v2 = std::get_if<V2Seal>(&seal);
  if (v2 == nullptr) return std::nullopt;
  const SealV2Outcome& outcome = v2->outcome;
  bool report_matches = true;
  if (report) {
    report_matches = outcome.report_binding.has_value() && hex_lower(sha384(*report)) == *outcome.report_binding;
  }
  return SealBinding{outcome.key_id.value_or(""), outcome.key_fingerprint.value_or(""),
                     outcome.verdict == SealVerdict::valid && report_matches};
}

}  // namespace veskar
