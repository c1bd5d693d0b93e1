// Fuzz target: the gate outcomes the interface sends with a delivery, read
// as the commit command reads them. Whatever the text, the reader answers
// a list or a sentence; a gate read is one of the known gates.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "veskar/delivery/commit.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto gates = veskar::read_gate_outcomes(text);
  if (gates.ok()) {
    for (const veskar::GateOutcome& g : *gates) {
      if (!g.bytes_sha256.empty() && g.bytes_sha256.size() > size) __builtin_trap();
    }
  } else if (gates.error().empty()) {
    __builtin_trap();
  }
  return 0;
}
