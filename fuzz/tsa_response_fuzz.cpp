// Fuzz target of the time-stamp response reader: any bytes are read as the
// body a TSA answered to a query with a fixed nonce. The reader must end with
// a response or one sentence, never crash or read beyond its input.
#include <cstddef>
#include <cstdint>
#include <span>

#include "veskar/sign/timestamp_request.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static constexpr uint8_t kNonce[] = {0x2A};
  (void)veskar::read_timestamp_response(std::span<const uint8_t>(data, size), kNonce);
  return 0;
}
