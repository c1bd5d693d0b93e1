// Fuzz target: the independent load with provenance and the probe that
// classifies a file (readable, encrypted, unreadable), over arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "veskar/pdf/page_list.hpp"
#include "veskar/pdf/provenance.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)veskar::load_with_provenance(bytes);
  (void)veskar::probe_pdf(bytes);
  return 0;
}
