// Fuzz target: raw carving of an increment's objects, the numbers its
// cross-reference data frees, string literals lexed from raw bytes, and the
// search of earlier revisions, over arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "veskar/detect/earlier_revision_scan.hpp"
#include "veskar/detect/raw_carving.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto headers = veskar::find_object_headers(bytes);
  for (const auto& layer : veskar::split_into_layers(headers)) (void)veskar::wrap_objects_as_pdf(bytes, layer);
  (void)veskar::carve_increment_objects(bytes, nullptr);
  (void)veskar::read_freed_numbers(bytes);
  std::vector<std::string> literals;
  (void)veskar::lex_string_literals(bytes, literals);
  (void)veskar::scan_earlier_revisions(bytes);
  return 0;
}
