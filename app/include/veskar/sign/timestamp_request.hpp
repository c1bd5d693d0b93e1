// RFC 3161 time-stamp requests: the rule that decides which time-stamp
// authority (TSA) URLs may be used at all (HTTPS, or plain HTTP to this
// machine), and the one exchange every timestamp of the program goes through.
// It is the program's only network traffic: one POST to the URL the caller
// gives, no redirects, bounded in time and size, and the answer is returned
// only after its status, content type, encoding, PKI status and nonce were
// checked. The token is not verified here (timestamp_token.hpp does that).
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "veskar/base/result.hpp"

namespace veskar {

// The sentences of the URL rule and of the exchange.
inline constexpr const char* kTsaHttpSentence =
    "TSA URL must use HTTPS (not HTTP); unencrypted timestamps are vulnerable to MITM";
inline constexpr const char* kTsaCredentialsSentence =
    "TSA URL must not carry a user name or password (the URL is written into the anchor sidecar)";
inline constexpr const char* kTsaTimedOutSentence = "TSA request timed out";
inline constexpr const char* kTsaContentTypeSentence = "bad TSA response (content type)";
inline constexpr const char* kTsaRejectedSentence = "TSA rejected the request";
inline constexpr const char* kTsaNonceMismatchSentence = "TSA nonce mismatch";

// The largest response body read, and the time limits of one exchange.
inline constexpr size_t kTsaMaxResponseBytes = size_t(1) << 20;
inline constexpr std::chrono::milliseconds kTsaHeadLimit{8000};
inline constexpr std::chrono::milliseconds kTsaBodyLimit{8000};

// TimestampResponse: an accepted TimeStampResp. |status| is its PKIStatus
// (0 granted, 1 grantedWithMods); |token_der| is the time-stamp token, a CMS
// ContentInfo holding SignedData, written as the SEQUENCE of its content
// type and its [0]-tagged content with the content's bytes as received.
struct TimestampResponse {
  int status = 0;
  std::vector<uint8_t> token_der;
};

// check_tsa_url accepts |url| when it parses as an absolute URL whose scheme
// is https, or http with a loopback host (localhost in any letter case with at
// most one trailing dot, 127.0.0.0/8, ::1, ::ffff:127.0.0.0/104), and which
// carries no user name or password. Otherwise it returns one sentence:
// "TSA URL does not parse: {}", kTsaHttpSentence, "TSA URL must use HTTPS,
// got scheme '{}'" or kTsaCredentialsSentence.
Status check_tsa_url(std::string_view url);

// without_url_credentials returns |url| with a user name and password
// (the text between "://" and the last "@" of the authority) removed, and
// unchanged when it carries none: the form in which a TSA URL is kept in
// files.
std::string without_url_credentials(std::string_view url);

// tsa_nonce_integer returns the DER content octets of the nonce that the
// eight random |bytes| make: read as an unsigned little-endian integer,
// written in the fewest octets (one more, zero, when the top bit of the first
// is set; the single octet 00 for zero).
std::vector<uint8_t> tsa_nonce_integer(std::span<const uint8_t, 8> bytes);

// encode_timestamp_request returns the DER TimeStampReq for |digest| (a
// SHA-256) with the nonce content octets |nonce|: version 1, no policy,
// certReq TRUE written out, no extensions.
std::vector<uint8_t> encode_timestamp_request(std::span<const uint8_t, 32> digest, std::span<const uint8_t> nonce);

// read_timestamp_response decodes |body| as a DER TimeStampResp and accepts
// it only when it is granted and its token's TSTInfo carries the nonce whose
// content octets are |nonce|. Failures: "bad TSA response: {}",
// kTsaRejectedSentence, "bad TSTInfo: {}", kTsaNonceMismatchSentence.
Result<TimestampResponse> read_timestamp_response(std::span<const uint8_t> body, std::span<const uint8_t> nonce);

// TimestampExchangeOptions: the limits of one exchange and where the nonce
// comes from (the operating system's random source unless replaced).
struct TimestampExchangeOptions {
  std::chrono::milliseconds head_limit = kTsaHeadLimit;
  std::chrono::milliseconds body_limit = kTsaBodyLimit;
  std::function<Status(std::span<uint8_t>)> random;
};

// request_timestamp asks the TSA at |url| for a token over |digest| and
// returns the accepted response, or the first failure's sentence: the URL
// rule's, "internal: no entropy for nonce", "http client: {}",
// kTsaTimedOutSentence (no response head within the head limit), "TSA
// request failed: {}", "TSA returned HTTP {code} {reason}",
// kTsaContentTypeSentence, "read TSA response: {}" (the body limit, a body
// over kTsaMaxResponseBytes, a broken transfer), then those of
// read_timestamp_response. Nothing is drawn or sent for a refused URL;
// nothing is retried or written. Blocks the calling thread for the exchange.
Result<TimestampResponse> request_timestamp(std::string_view url, std::span<const uint8_t, 32> digest);
Result<TimestampResponse> request_timestamp(std::string_view url, std::span<const uint8_t, 32> digest,
                                            const TimestampExchangeOptions& options);

// http_reason_phrase returns the standard reason phrase of |code|, or
// "<unknown status code>".
std::string http_reason_phrase(long code);

}  // namespace veskar
