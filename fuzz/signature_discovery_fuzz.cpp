// Fuzz target: finding signatures in a loaded document (signature
// dictionaries, the value a signature covers, objects left unloaded).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "veskar/pdf/document.hpp"
#include "veskar/sign/discovery.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto doc = veskar::Document::load(bytes);
  if (!doc.ok()) return 0;
  (void)veskar::collect_signature_dictionaries(*doc);
  (void)veskar::find_signature_value(*doc);
  (void)veskar::list_unloaded_objects(*doc);
  return 0;
}
