// The shell's one HTTPS exchange, used by the interface's HTTP client and by
// the updater: HTTPS only with peer and host verification always on, no
// redirects followed (a 3xx answer is returned as it is), bounded bodies and
// cancellable. Which URLs may be asked for is the caller's rule.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "veskar/base/result.hpp"

namespace veskar {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;
  std::string body;  // sent when not empty, or whenever the method is POST or PUT
};

struct HttpResponse {
  long status = 0;
  HttpHeaders headers;  // as received, names in their own letter case
  std::string body;
};

// HttpTrust: what the exchange trusts beyond the system: |extra_ca_pem|
// replaces the system's roots when set, |connect_to| entries
// ("host:port:addr:port") send a host's connections elsewhere. Both are set
// in code by tests, never read from the environment; the program uses none.
struct HttpTrust {
  std::string extra_ca_pem;
  std::vector<std::string> connect_to;
};

struct HttpOptions {
  size_t max_response_body = size_t(8) << 20;
  HttpTrust trust;
  // Set from another thread, ends the exchange with kHttpCancelledSentence.
  const std::atomic<bool>* cancel = nullptr;
  // on_start is told the announced body length (none when the server gave
  // none) once, before the first chunk; on_chunk each chunk's size.
  std::function<void(std::optional<uint64_t> length)> on_start;
  std::function<void(size_t chunk)> on_chunk;
};

inline constexpr const char* kHttpCancelledSentence = "request cancelled";

// http_exchange performs |request|. Failures: "invalid url: {url}",
// "response body exceeds {N} bytes", kHttpCancelledSentence or
// "http request failed: {reason}".
Result<HttpResponse> http_exchange(const HttpRequest& request, const HttpOptions& options);

}  // namespace veskar
