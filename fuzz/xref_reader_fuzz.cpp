// Fuzz target of the independent cross-reference reader: any bytes are read
// once with an empty document and, when our loader accepts them, once more
// with the loaded document, whose objects resolve indirect stream lengths.
// The reader must end with a value or one sentence, never crash or run
// beyond its bounds.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "veskar/pdf/document.hpp"
#include "veskar/pdf/xref_chain.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)veskar::read_xref_chain(bytes, veskar::Document());
  auto doc = veskar::Document::load(bytes);
  if (doc.ok()) (void)veskar::read_xref_chain(bytes, doc.value());
  return 0;
}
