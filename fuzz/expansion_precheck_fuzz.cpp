// Fuzz target: the expansion measured before normalisation (filter chains
// followed through references and object streams, every layer it undoes,
// the JPEG frame header), over arbitrary bytes and a small budget.
#include <cstddef>
#include <cstdint>
#include <span>

#include "veskar/qpdf/expansion.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr uint64_t kCap = uint64_t{8} << 20;
  const veskar::StreamExpansion m = veskar::measure_stream_expansion(std::span<const uint8_t>(data, size), kCap);
  // Measuring stops once the budget is spent, or at a stream of too many
  // layers: a measurement still under the cap has not been cut short.
  if (!m.over_cap && !m.too_many_layers && m.decoded > kCap) __builtin_trap();
  return 0;
}
