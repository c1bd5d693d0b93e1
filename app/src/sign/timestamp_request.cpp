/*
 * Obtains an RFC 3161 timestamp: it checks the authority's URL, builds a DER query from a 32-byte
 * digest and a fresh nonce, posts it with libcurl and extracts the token from the reply. The URL
 * is parsed once, and that same handle drives the transfer. An Exchange on the caller's stack is
 * shared by the curl callbacks, which record what they see and abort by return value. After the
 * transfer its flags are read in a fixed order, so that the most telling error wins. The reply is
 * then walked element by element and its nonce compared with the one sent; signatures and
 * certificates are not examined here.
 */
#include "veskar/sign/timestamp_request.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>

#include <openssl/asn1.h>
#include <openssl/cms.h>
#include <openssl/ts.h>

#include "openssl_support.hpp"
#include "veskar/base/random.hpp"

namespace veskar {
namespace {

using Clock = std::chrono::steady_clock;

// These deleters pair each libcurl object with its own release call. Text handed out by
// curl_url_get has to go back through curl_free, not free or delete.
struct CurlFree {
  void operator()(CURL* p) const { curl_easy_cleanup(p); }
};
struct CurlUrlFree {
  void operator()(CURLU* p) const { curl_url_cleanup(p); }
};
struct CurlSlistFree {
  void operator()(curl_slist* p) const { curl_slist_free_all(p); }
};
struct CurlTextFree {
  void operator()(char* p) const { curl_free(p); }
};
using CurlPtr = std::unique_ptr<CURL, CurlFree>;
using CurlUrlPtr = std::unique_ptr<CURLU, CurlUrlFree>;
using CurlSlistPtr = std::unique_ptr<curl_slist, CurlSlistFree>;
using CurlText = std::unique_ptr<char, CurlTextFree>;

// id-signedData, written as a DER OBJECT IDENTIFIER.
constexpr uint8_t kSignedDataOid[] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};

// The curl library's global state is made once, before the first handle.
void init_curl_once() {
  // Threads that arrive together wait here until the one initialisation has finished, so none goes
  // on to make a handle halfway through it.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Tlv: one DER element inside a buffer: where it starts, its tag, where its
// content lies, and where it ends.
struct Tlv {
  // The offsets count from the start of the whole buffer, not from the enclosing element. The end
  // is exclusive, so it is also where a following sibling starts.
  size_t start = 0;
  uint8_t tag = 0;
  size_t content = 0;
  size_t end = 0;
};

// read_tlv reads the DER element at |at| of |b| that must end by |limit|:
// single-octet tags, definite lengths in their shortest form.
Result<Tlv> read_tlv(std::span<const uint8_t> b, size_t at, size_t limit) {
  // The limit is normally the parent's end and must not exceed the buffer's size; it keeps a child
  // from claiming bytes beyond its parent. An empty buffer fails here too.
  if (at >= limit) return fail("truncated DER element");
  Tlv t;
  t.start = at;
  t.tag = b[at];
  // Five set low bits mean that the tag number continues in further octets, which the one-byte tag
  // field could not hold.
  if ((t.tag & 0x1F) == 0x1F) return fail("DER tag in high-tag-number form");
  if (at + 1 >= limit) return fail("truncated DER length");
  const uint8_t first = b[at + 1];
  size_t pos = at + 2;
  // Below 0x80 the first octet is the length itself, and the long-form branch is skipped.
  uint64_t length = first;
  if (first == 0x80) return fail("indefinite length is not DER");
  if (first & 0x80) {
    const size_t count = first & 0x7F;
    // Four octets hold lengths up to 0xFFFFFFFF, so the shifts below cannot overflow the 64-bit
    // length.
    if (count > 4) return fail("DER length too long");
    if (pos + count > limit) return fail("truncated DER length");
    length = 0;
    // The length octets are big-endian: 82 01 2C has count 2 and yields (1 << 8) | 0x2C = 300.
    for (size_t k = 0; k < count; ++k) length = (length << 8) | b[pos + k];
    pos += count;
    // 81 7F is refused because 127 fits the short form, and 82 00 80 because of its leading zero
    // octet. With one encoding per length, an element can be rebuilt byte for byte later.
    if (length < 0x80 || (count > 1 && b[at + 2] == 0)) return fail("DER length not in its shortest form");
  }
  // The checks above leave pos at or below limit, so the subtraction cannot wrap, whereas adding
  // an unchecked length to pos might.
  if (length > limit - pos) return fail("DER length exceeds the data");
  t.content = pos;
  t.end = pos + static_cast<size_t>(length);
  return t;
}

// Appends tag, shortest-form length and content. The content must not view the vector being
// extended, because push_back may reallocate it and leave the span dangling.
void append_tlv(std::vector<uint8_t>& out, uint8_t tag, std::span<const uint8_t> content) {
  out.push_back(tag);
  const size_t n = content.size();
  if (n < 0x80) {
    out.push_back(uint8_t(n));
  } else {
    uint8_t len[sizeof(size_t)];
    size_t count = 0;
    // Collects the length octets from the lowest up, and the loop below writes them in reverse.
    // For 300 bytes len holds 2C 01 and count is 2, so the output is 82 01 2C.
    for (size_t v = n; v != 0; v >>= 8) len[count++] = uint8_t(v);
    out.push_back(uint8_t(0x80 | count));
    for (size_t k = count; k-- > 0;) out.push_back(len[k]);
  }
  out.insert(out.end(), content.begin(), content.end());
}

// Folds ASCII letters without consulting the locale. The size test comes first because std::equal
// takes b's length on trust.
bool ascii_iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// is_loopback_host: |host| as the URL parser gives it (IPv6 in brackets).
bool is_loopback_host(std::string_view host) {
  // The size test keeps a lone "[" from counting as both brackets, which would make size() - 2
  // wrap.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    const std::string inner(host.substr(1, host.size() - 2));
    unsigned char a[16];
    // inet_pton needs NUL-terminated text, hence the copy of the view.
    if (inet_pton(AF_INET6, inner.c_str(), a) != 1) return false;
    const bool zero10 = std::all_of(a, a + 10, [](unsigned char c) { return c == 0; });
    if (zero10 && a[10] == 0 && a[11] == 0 && a[12] == 0 && a[13] == 0 && a[14] == 0 && a[15] == 1) return true;
    return zero10 && a[10] == 0xFF && a[11] == 0xFF && a[12] == 127;
  }
  const std::string text(host);
  unsigned char v4[4];
  if (inet_pton(AF_INET, text.c_str(), v4) == 1) return v4[0] == 127;
  std::string_view name = host;
  // One trailing dot marks a fully qualified name, so "localhost." matches while "localhost.."
  // does not. The name is compared as text and not resolved.
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  return ascii_iequal(name, "localhost");
}

// An absent part and a failed lookup both come back as nullopt, while a part that is present but
// empty gives an empty string. CurlText frees curl's buffer after the copy is made.
std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
  char* raw = nullptr;
  if (curl_url_get(url, part, &raw, 0) != CURLUE_OK || raw == nullptr) return std::nullopt;
  CurlText text(raw);
  return std::string(text.get());
}

// ParsedTsaUrl: a URL the rule accepted, the parsed handle the request goes
// out with (so it reaches the host that was checked).
struct ParsedTsaUrl {
  // libcurl borrows this handle during the transfer, so the struct has to outlive
  // curl_easy_perform.
  CurlUrlPtr handle;
  bool loopback = false;
};

// Accepts https to any host, http to a loopback host, and neither with a user name or password.
// The scheme is judged before the credentials, so a URL that breaks both rules is reported for its
// scheme. check_tsa_url and request_timestamp both come through here and so apply the same rule.
Result<ParsedTsaUrl> parse_tsa_url(std::string_view text) {
  init_curl_once();
  CurlUrlPtr url(curl_url());
  if (!url) return fail("TSA URL does not parse: out of memory");
  // A string_view need not end in NUL, but curl_url_set reads a C string.
  const std::string owned(text);
  if (owned.size() != text.size()) return fail("TSA URL does not parse: the text holds a NUL character");
  // Any scheme parses, so that a foreign one is named by the rule below.
  const CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return fail(std::string("TSA URL does not parse: ") + curl_url_strerror(rc));
  std::string scheme = url_part(url.get(), CURLUPART_SCHEME).value_or("");
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; });
  bool loopback = false;
  if (scheme == "http") {
    const auto host = url_part(url.get(), CURLUPART_HOST);
    if (!host || !is_loopback_host(*host)) return fail(kTsaHttpSentence);
    // Remembered so that request_timestamp can switch off proxies for this transfer.
    loopback = true;
  } else if (scheme != "https") {
    return fail("TSA URL must use HTTPS, got scheme '" + scheme + "'");
  }
  // Either part alone is enough to refuse the URL.
  if (url_part(url.get(), CURLUPART_USER) || url_part(url.get(), CURLUPART_PASSWORD)) {
    return fail(kTsaCredentialsSentence);
  }
  return ParsedTsaUrl{std::move(url), loopback};
}

// content_type_ok: one Content-Type value of visible ASCII (and tabs) whose
// media type is exactly "application/timestamp-reply".
bool content_type_ok(const std::vector<std::string>& values) {
  // A missing header and a repeated one are both refused, since neither names a single type.
  if (values.size() != 1) return false;
  const std::string& v = values[0];
  for (const char c : v) {
    // The cast matters where char is signed: a byte such as 0xC3 would otherwise be negative.
    const auto u = static_cast<unsigned char>(c);
    if (u != '\t' && (u < 0x20 || u > 0x7E)) return false;
  }
  std::string_view media(v);
  // Parameters are cut off at the first semicolon; without one, find returns npos and the whole
  // value stays. "application/timestamp-reply; x=1" therefore passes once the surrounding blanks
  // are trimmed.
  media = media.substr(0, media.find(';'));
  const auto ws = [](char c) { return c == ' ' || c == '\t'; };
  while (!media.empty() && ws(media.front())) media.remove_prefix(1);
  while (!media.empty() && ws(media.back())) media.remove_suffix(1);
  return media == "application/timestamp-reply";
}

// Exchange: what one transfer saw, filled by curl's callbacks.
struct Exchange {
  // Borrowed from request_timestamp's CurlPtr, so that on_header can ask for the response code.
  CURL* curl = nullptr;
  // The head deadline is set just before the transfer starts. The body deadline has no meaning
  // until head_done is true, when on_header computes it from body_limit.
  Clock::time_point head_deadline;
  Clock::time_point body_deadline;
  std::chrono::milliseconds body_limit{0};
  bool head_done = false;
  bool head_checked = false;
  bool head_refused = false;
  bool timed_out = false;
  bool over_cap = false;
  // Stays 0 until the final response head has ended; interim 1xx codes are not stored.
  long status = 0;
  std::vector<std::string> content_types;
  // on_body keeps this at or below kTsaMaxResponseBytes.
  std::vector<uint8_t> body;
};

// libcurl calls this once per header line, including the status line and the blank line that
// closes a head. The data is not NUL-terminated. Returning n reports the line as consumed; a
// different count would abort the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& ex = *static_cast<Exchange*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.substr(0, 5) == "HTTP/") {
    // A new response head (after an interim 1xx one) starts afresh.
    ex.content_types.clear();
    return n;
  }
  // The blank line ends a head. After an interim 100 the code is below 200, so head_done stays
  // false and the head deadline goes on running until the real response arrives.
  if (line.empty()) {
    long code = 0;
    curl_easy_getinfo(ex.curl, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 200 && !ex.head_done) {
      ex.head_done = true;
      ex.status = code;
      // The body's time starts here, so a slow head does not eat into it.
      ex.body_deadline = Clock::now() + ex.body_limit;
    }
    return n;
  }
  const size_t colon = line.find(':');
  if (colon != std::string_view::npos && ascii_iequal(line.substr(0, colon), "content-type")) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    // Each occurrence is kept instead of overwriting the last, which lets content_type_ok detect
    // duplicates.
    ex.content_types.emplace_back(value);
  }
  return n;
}

// Lets on_body decide early. request_timestamp repeats the two tests separately to give each its
// own message, and also because a response without a body does not reach on_body.
bool head_acceptable(const Exchange& ex) {
  return ex.status >= 200 && ex.status <= 299 && content_type_ok(ex.content_types);
}

// Runs for each piece of the body, after on_header has recorded the status and types. Returning 0
// for a non-empty piece makes curl_easy_perform fail with a write error, whose cause the flags
// then explain.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& ex = *static_cast<Exchange*>(user);
  const size_t n = size * count;
  if (!ex.head_checked) {
    ex.head_checked = true;
    // A refused head is answered from the head alone; its body is not read.
    if (!head_acceptable(ex)) {
      ex.head_refused = true;
      return 0;
    }
  }
  // The body stays within the cap, so this difference cannot wrap. With 100 bytes of room a piece
  // of 100 is stored, while one of 101 is dropped whole and ends the transfer.
  if (n > kTsaMaxResponseBytes - ex.body.size()) {
    ex.over_cap = true;
    return 0;
  }
  ex.body.insert(ex.body.end(), data, data + n);
  return n;
}

// libcurl calls this regularly even when no data moves, which is how a silent server is noticed. A
// non-zero return aborts with a code that does not say why, hence the timed_out flag.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& ex = *static_cast<Exchange*>(user);
  if (Clock::now() > (ex.head_done ? ex.body_deadline : ex.head_deadline)) {
    ex.timed_out = true;
    return 1;
  }
  return 0;
}

// The error buffer holds more detail when libcurl filled it, but it can stay empty, and then the
// generic text for the code serves.
std::string curl_error_text(CURLcode rc, const char* buffer) {
  if (buffer[0] != '\0') return buffer;
  return curl_easy_strerror(rc);
}

}  // namespace

// Applies the same rule as a real request but sends nothing; the parsed handle is dropped on
// return.
Status check_tsa_url(std::string_view url) {
  auto parsed = parse_tsa_url(url);
  if (!parsed) return fail(parsed.take_error());
  return {};
}

std::string without_url_credentials(std::string_view url) {
  const size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  const size_t authority = scheme_end + 3;
  // Without a delimiter find_first_of yields npos, the largest size_t, and min turns it into the
  // end of the text. Stopping here leaves an "@" in a path or query alone.
  const size_t authority_end = std::min(url.size(), url.find_first_of("/?#\\", authority));
  // The last "@" is the separator, so a password that contains one is removed whole: "u:a@b@host"
  // leaves "host".
  const size_t at = url.substr(authority, authority_end - authority).rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, authority)) + std::string(url.substr(authority + at + 1));
}

// Turns eight random bytes into the content octets of a non-negative DER INTEGER, big-endian and
// minimal. For 01 00 80 followed by zeros, top is 3 and the result is 00 80 00 01.
std::vector<uint8_t> tsa_nonce_integer(std::span<const uint8_t, 8> bytes) {
  // Little-endian: the last byte is the most significant.
  std::vector<uint8_t> out;
  size_t top = 8;
  while (top > 0 && bytes[top - 1] == 0) --top;
  // Zero still needs one content octet; an INTEGER with none is not valid.
  if (top == 0) return {0x00};
  // A set high bit would make the INTEGER negative, so a zero octet goes in front.
  if (bytes[top - 1] & 0x80) out.push_back(0x00);
  for (size_t k = top; k-- > 0;) out.push_back(bytes[k]);
  return out;
}

// Builds the query from the inside out, because each length must be known before its header is
// written. The nonce must already be INTEGER content octets, as tsa_nonce_integer returns them.
// With an 8-octet nonce the body is 3 + 49 + 10 + 3 = 65 bytes and the request 67.
std::vector<uint8_t> encode_timestamp_request(std::span<const uint8_t, 32> digest, std::span<const uint8_t> nonce) {
  static constexpr uint8_t kVersion[] = {0x02, 0x01, 0x01};
  static constexpr uint8_t kSha256Algorithm[] = {0x30, 0x0B, 0x06, 0x09, 0x60, 0x86, 0x48,
                                                 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};
  static constexpr uint8_t kCertReq[] = {0x01, 0x01, 0xFF};
  std::vector<uint8_t> imprint(std::begin(kSha256Algorithm), std::end(kSha256Algorithm));
  append_tlv(imprint, 0x04, digest);
  std::vector<uint8_t> body(std::begin(kVersion), std::end(kVersion));
  append_tlv(body, 0x30, imprint);
  // The order is fixed by the TimeStampReq syntax: version, imprint, nonce, certReq. The optional
  // policy, which would stand before the nonce, is left out.
  append_tlv(body, 0x02, nonce);
  body.insert(body.end(), std::begin(kCertReq), std::end(kCertReq));
  std::vector<uint8_t> out;
  append_tlv(out, 0x30, body);
  return out;
}

// Checks the reply from the outside in: framing, status, token structure, then nonce. The nonce
// must be the octets that went into the request. Nothing is returned unless all of these pass.
Result<TimestampResponse> read_timestamp_response(std::span<const uint8_t> body, std::span<const uint8_t> nonce) {
  const auto bad = [](const std::string& why) { return fail("bad TSA response: " + why); };
  auto outer = read_tlv(body, 0, body.size());
  if (!outer) return bad(outer.error());
  if (outer->tag != 0x30) return bad("TimeStampResp is not a SEQUENCE");
  if (outer->end != body.size()) return bad("trailing data after the TimeStampResp");
  auto status_tlv = read_tlv(body, outer->content, outer->end);
  if (!status_tlv) return bad(status_tlv.error());
  if (status_tlv->tag != 0x30) return bad("PKIStatusInfo is not a SEQUENCE");
  // The token is optional in the syntax, and a refusal may come without one. Its absence is judged
  // after the status, so that a refusal is reported as such.
  std::optional<Tlv> token;
  if (status_tlv->end < outer->end) {
    auto t = read_tlv(body, status_tlv->end, outer->end);
    if (!t) return bad(t.error());
    if (t->tag != 0x30) return bad("timeStampToken is not a SEQUENCE");
    if (t->end != outer->end) return bad("trailing data in the TimeStampResp");
    token = *t;
  }
  // The span includes the element's header, which d2i needs. The call advances p, and the
  // comparison below proves that it consumed exactly this element.
  const unsigned char* p = body.data() + status_tlv->start;
  const long status_len = static_cast<long>(status_tlv->end - status_tlv->start);
  StatusInfoPtr status_info(d2i_TS_STATUS_INFO(nullptr, &p, status_len));
  if (!status_info) return bad(openssl_reason("PKIStatusInfo does not decode"));
  if (p != body.data() + status_tlv->end) return bad("PKIStatusInfo does not decode");
  const ASN1_INTEGER* status_int = TS_STATUS_INFO_get0_status(status_info.get());
  int64_t status = -1;
  // PKIStatus defines the values 0 to 5. The initial -1 lies outside that range.
  if (status_int == nullptr || ASN1_INTEGER_get_int64(&status, status_int) != 1 || status < 0 || status > 5) {
    ERR_clear_error();
    return bad("unknown PKIStatus");
  }
  // 0 and 1 mean that a token was granted, possibly with modifications; 2 to 5 are refusals,
  // waiting or revocation notices.
  if (status >= 2) return fail(kTsaRejectedSentence);
  if (!token) return fail(kTsaNonceMismatchSentence);

  // The token: ContentInfo ::= SEQUENCE { contentType, [0] EXPLICIT content }.
  const auto bad_tst = [](const std::string& why) { return fail("bad TSTInfo: " + why); };
  auto type = read_tlv(body, token->content, token->end);
  if (!type) return bad_tst(type.error());
  if (type->tag != 0x06) return bad_tst("token's content type is not an OBJECT IDENTIFIER");
  const std::span<const uint8_t> type_bytes = body.subspan(type->start, type->end - type->start);
  if (!std::equal(type_bytes.begin(), type_bytes.end(), std::begin(kSignedDataOid), std::end(kSignedDataOid))) {
    return bad_tst("token's content type is not signed-data");
  }
  auto wrapper = read_tlv(body, type->end, token->end);
  if (!wrapper) return bad_tst(wrapper.error());
  // Requiring equal ends leaves no room for a further element after the wrapped content.
  if (wrapper->tag != 0xA0 || wrapper->end != token->end) return bad_tst("token's content is not [0]-tagged");
  auto content = read_tlv(body, wrapper->content, wrapper->end);
  if (!content) return bad_tst(content.error());
  if (content->end != wrapper->end) return bad_tst("trailing data in the token's content");
  // The token is rebuilt from its verbatim type and content under new headers. Because read_tlv
  // admits just the shortest length form, the result equals the bytes received, in a buffer
  // independent of the body.
  std::vector<uint8_t> inner(body.begin() + long(type->start), body.begin() + long(type->end));
  append_tlv(inner, 0xA0, body.subspan(content->start, content->end - content->start));
  TimestampResponse response;
  response.status = static_cast<int>(status);
  append_tlv(response.token_der, 0x30, inner);

  // The CMS structure serves to reach the TSTInfo; what the caller receives is token_der.
  p = response.token_der.data();
  CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(response.token_der.size())));
  if (!cms) return bad_tst(openssl_reason("SignedData does not decode"));
  if (OBJ_obj2nid(CMS_get0_eContentType(cms.get())) != NID_id_smime_ct_TSTInfo) return fail(kTsaNonceMismatchSentence);
  ASN1_OCTET_STRING** econtent = CMS_get0_content(cms.get());
  // A detached signature has no content here, so there is no nonce to compare. The content belongs
  // to cms, which must stay alive while it is read.
  if (econtent == nullptr || *econtent == nullptr) return fail(kTsaNonceMismatchSentence);
  p = ASN1_STRING_get0_data(*econtent);
  const long econtent_len = ASN1_STRING_length(*econtent);
  TstInfoPtr tst(d2i_TS_TST_INFO(nullptr, &p, econtent_len));
  if (!tst) return bad_tst(openssl_reason("TSTInfo does not decode"));
  if (p != ASN1_STRING_get0_data(*econtent) + econtent_len) return bad_tst("trailing data after the TSTInfo");
  const ASN1_INTEGER* got = TS_TST_INFO_get_nonce(tst.get());
  // The nonce is optional in a TSTInfo, but the query carried one, so an answer without it counts
  // as a mismatch.
  if (got == nullptr) return fail(kTsaNonceMismatchSentence);
  // Equal INTEGER content octets: the re-encoded value of the TSTInfo's nonce
  // (OpenSSL refuses non-minimal INTEGERs) against the request's.
  unsigned char* der = nullptr;
  // With a null der, OpenSSL allocates the output itself; it is released below, after the
  // comparison, whether or not the nonces agree.
  const int der_len = i2d_ASN1_INTEGER(got, &der);
  std::vector<uint8_t> expected;
  append_tlv(expected, 0x02, nonce);
  const bool same =
      der_len > 0 && size_t(der_len) == expected.size() && std::equal(expected.begin(), expected.end(), der);
  OPENSSL_free(der);
  if (!same) return fail(kTsaNonceMismatchSentence);
  return response;
}

Result<TimestampResponse> request_timestamp(std::string_view url, std::span<const uint8_t, 32> digest) {
  return request_timestamp(url, digest, TimestampExchangeOptions{});
}

Result<TimestampResponse> request_timestamp(std::string_view url, std::span<const uint8_t, 32> digest,
                                            const TimestampExchangeOptions& options) {
  // A refused URL ends the call before a nonce is drawn or a connection opened.
  auto parsed = parse_tsa_url(url);
  if (!parsed) return fail(parsed.take_error());

  std::array<uint8_t, 8> nonce_bytes{};
  // A caller-supplied source replaces the system one, which makes the nonce predictable for tests;
  // failure of either stops the request.
  const Status drawn = options.random ? options.random(nonce_bytes) : os_random_bytes(nonce_bytes);
  if (!drawn) return fail("internal: no entropy for nonce");
  const std::vector<uint8_t> nonce = tsa_nonce_integer(nonce_bytes);
  // libcurl does not copy CURLOPT_POSTFIELDS data or the header list, so this vector and headers
  // must live until the transfer is over.
  const std::vector<uint8_t> request = encode_timestamp_request(digest, nonce);

  CurlPtr curl(curl_easy_init());
  if (!curl) return fail("http client: the HTTP client could not be created");
  CurlSlistPtr headers(curl_slist_append(nullptr, "Content-Type: application/timestamp-query"));
  if (!headers) return fail("http client: out of memory");
  Exchange ex;
  ex.curl = curl.get();
  ex.body_limit = options.body_limit;
  char error_buffer[CURL_ERROR_SIZE] = {0};
  CURL* c = curl.get();
  bool setup_ok = true;
  // A failure sticks while the remaining options are still applied, and one test afterwards covers
  // them all. Redirects are switched off because their target would not have passed parse_tsa_url;
  // a 3xx reply ends as an HTTP error instead. The progress callback runs only because NOPROGRESS
  // is cleared.
  const auto set = [&](CURLcode rc) { setup_ok = setup_ok && rc == CURLE_OK; };
  set(curl_easy_setopt(c, CURLOPT_CURLU, parsed->handle.get()));
  set(curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https"));
  set(curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L));
  set(curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L));
  set(curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer));
  set(curl_easy_setopt(c, CURLOPT_POST, 1L));
  set(curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.data()));
  set(curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.size())));
  set(curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get()));
  set(curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header));
  set(curl_easy_setopt(c, CURLOPT_HEADERDATA, &ex));
  set(curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body));
  set(curl_easy_setopt(c, CURLOPT_WRITEDATA, &ex));
  set(curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L));
  set(curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress));
  set(curl_easy_setopt(c, CURLOPT_XFERINFODATA, &ex));
  set(curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.head_limit.count())));
  // A backstop behind the two limits the progress callback keeps.
  set(curl_easy_setopt(c, CURLOPT_TIMEOUT_MS,
                       static_cast<long>((options.head_limit + options.body_limit).count() + 1000)));
  // A request to this machine never goes through a proxy.
  if (parsed->loopback) set(curl_easy_setopt(c, CURLOPT_PROXY, ""));
  // Stops a transfer that would run without, for example, its deadlines or size cap.
  if (!setup_ok) return fail("http client: the HTTP client refused its settings");

  // Taken last, so that the setup above does not use up the head's time.
  ex.head_deadline = Clock::now() + options.head_limit;
  const CURLcode rc = curl_easy_perform(c);
  // Without a final head neither status nor content type means anything, so this case comes first.
  // A timeout may come from on_progress or from libcurl's own limits.
  if (!ex.head_done) {
    if (ex.timed_out || rc == CURLE_OPERATION_TIMEDOUT) return fail(kTsaTimedOutSentence);
    if (rc == CURLE_OK) return fail("TSA request failed: no response head");
    return fail("TSA request failed: " + curl_error_text(rc, error_buffer));
  }
  // Status, content type and cap are examined before rc. When on_body refuses a 404 page, rc is a
  // mere write error, while the status tells what happened.
  if (ex.status < 200 || ex.status > 299) {
    return fail("TSA returned HTTP " + std::to_string(ex.status) + " " + http_reason_phrase(ex.status));
  }
  if (!content_type_ok(ex.content_types)) return fail(kTsaContentTypeSentence);
  if (ex.over_cap) {
    return fail("read TSA response: response body exceeds " + std::to_string(kTsaMaxResponseBytes) + " bytes");
  }
  if (ex.timed_out || rc == CURLE_OPERATION_TIMEDOUT) return fail("read TSA response: operation timed out");
  if (rc != CURLE_OK) return fail("read TSA response: " + curl_error_text(rc, error_buffer));
  // An empty body gets this far when the head was acceptable, and then fails as a truncated
  // element.
  return read_timestamp_response(ex.body, nonce);
}

// The phrase depends on the code alone, so wording sent by the server does not enter error
// messages.
std::string http_reason_phrase(long code) {
  switch (code) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    // Codes outside the table, such as 599, still give a non-empty text.
    default:
      return "<unknown status code>";
  }
}

}  // namespace veskar
