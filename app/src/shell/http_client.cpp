/*
 * Runs one blocking HTTPS request through libcurl and returns its status, headers and body, or a
 * failure sentence. http_exchange checks the URL and headers, sets up the handle and performs it;
 * during that one call libcurl invokes on_header, on_body and on_progress, which share a single
 * Exchange. Afterwards the flags in Exchange and the curl code decide the result. An error status
 * such as 404 is still a normal response, and so is a redirect, which is not followed.
 */
#include "veskar/shell/http_client.hpp"

#include <curl/curl.h>

#include <memory>

namespace veskar {
namespace {

// Lives on http_exchange's stack for one request. It refers to the caller's options instead of
// copying them.
struct Exchange {
  const HttpOptions& options;
  CURL* curl;
  HttpResponse response;
  bool started = false;
  bool too_large = false;

  // Runs on_start at most once: on_body calls it before the first chunk is stored, http_exchange
  // after a body that was empty. A length of -1 means none was announced and becomes nullopt; an
  // announced 0 stays 0.
  void start() {
    if (started) return;
    started = true;
    if (!options.on_start) return;
    curl_off_t length = -1;
    std::optional<uint64_t> announced;
    if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
      announced = static_cast<uint64_t>(length);
    options.on_start(announced);
  }
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& ex = *static_cast<Exchange*>(user);
  size_t n = size * count;
  // Checked before storing: with a limit of 10 and 8 bytes held, 2 more fit and 3 are refused.
  // Returning 0 for a non-empty chunk makes libcurl stop.
  if (ex.response.body.size() + n > ex.options.max_response_body) {
    ex.too_large = true;
    return 0;
  }
  ex.start();
  ex.response.body.append(data, n);
  if (ex.options.on_chunk && n > 0) ex.options.on_chunk(n);
  return n;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& ex = *static_cast<Exchange*>(user);
  std::string line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.rfind("HTTP/", 0) == 0) {
    ex.response.headers.clear();  // a new status line (after 100 Continue)
    return size * count;
  }
  // The blank line that ends the headers has no colon and adds nothing. Repeated names stay
  // separate entries, in order of arrival.
  size_t colon = line.find(':');
  if (colon != std::string::npos && colon > 0) {
    size_t value = line.find_first_not_of(" \t", colon + 1);
    ex.response.headers.emplace_back(line.substr(0, colon), value == std::string::npos ? "" : line.substr(value));
  }
  return size * count;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& ex = *static_cast<Exchange*>(user);
  // A non-zero return ends the transfer with CURLE_ABORTED_BY_CALLBACK.
  return ex.options.cancel != nullptr && ex.options.cancel->load() ? 1 : 0;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

Result<HttpResponse> http_exchange(const HttpRequest& request, const HttpOptions& options) {
  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  if (!initialised) return fail("http request failed: libcurl cannot be initialised");
  std::unique_ptr<CURLU, CurlDeleter> url(curl_url());
  // c_str() would cut the URL at an embedded NUL, so such a URL is refused first.
  if (!url || request.url.find('\0') != std::string::npos ||
      curl_url_set(url.get(), CURLUPART_URL, request.url.c_str(), 0) != CURLUE_OK)
    return fail("invalid url: " + request.url);
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return fail("http request failed: libcurl cannot be initialised");
  CURL* c = curl.get();
  Exchange ex{options, c, {}};
  std::unique_ptr<curl_slist, CurlDeleter> headers;
  for (const auto& [name, value] : request.headers) {
    std::string line = name + ": " + value;
    // A line break in a value would start a further header line, and a NUL would cut this one
    // short.
    if (name.empty() || line.find_first_of("\r\n") != std::string::npos || line.find('\0') != std::string::npos)
      return fail("http request failed: invalid header " + name);
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (next == nullptr) return fail("http request failed: out of memory");
    // Appending to an existing list returns the same head, so reset alone would free the list it
    // is given.
    headers.release();
    headers.reset(next);
  }
  std::unique_ptr<curl_slist, CurlDeleter> connect_to;
  for (const std::string& entry : options.trust.connect_to) {
    curl_slist* next = curl_slist_append(connect_to.get(), entry.c_str());
    if (next == nullptr) return fail("http request failed: out of memory");
    connect_to.release();
    connect_to.reset(next);
  }
  char error_buffer[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(c, CURLOPT_CURLU, url.get());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  if (!request.body.empty() || request.method == "POST" || request.method == "PUT") {
    // libcurl does not copy the body, so request must stay unchanged until the transfer ends.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  } else if (request.method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  }
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &ex);
  // Progress calls are off by default; without this, cancel would never be looked at.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &ex);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, 30000L);
  if (!options.trust.extra_ca_pem.empty()) {
    curl_blob blob{const_cast<char*>(options.trust.extra_ca_pem.data()), options.trust.extra_ca_pem.size(),
                   CURL_BLOB_COPY};
    curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &blob);
  }
  if (connect_to) curl_easy_setopt(c, CURLOPT_CONNECT_TO, connect_to.get());
  CURLcode code = curl_easy_perform(c);
  // Tested before the curl code, which would report the refused chunk only as a write error.
  if (ex.too_large) return fail("response body exceeds " + std::to_string(options.max_response_body) + " bytes");
  if (code == CURLE_ABORTED_BY_CALLBACK) return fail(kHttpCancelledSentence);
  if (code != CURLE_OK)
    return fail(std::string("http request failed: ") + (error_buffer[0] ? error_buffer : curl_easy_strerror(code)));
  ex.start();
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &ex.response.status);
  return std::move(ex.response);
}

}  // namespace veskar
