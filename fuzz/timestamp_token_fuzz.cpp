// Fuzz target of the offline token check and the anchor sidecar: any bytes
// are checked as a time-stamp token (against a fixed digest and the
// compiled-in roots), and read as an anchor sidecar verified against them.
// Every problem must become a flag or a warning, never a crash.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "veskar/anchor/verify_anchor.hpp"
#include "veskar/sign/timestamp_token.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static constexpr uint8_t kDigest[32] = {0};
  const std::span<const uint8_t> bytes(data, size);
  (void)veskar::verify_timestamp_token(bytes, kDigest);
  (void)veskar::check_anchor(bytes, std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
