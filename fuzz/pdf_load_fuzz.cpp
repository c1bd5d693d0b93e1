// Fuzz target: loading arbitrary bytes as a PDF, then walking what loaded
// the way the engine does (pages, contents, resources, every object through
// get) and writing it back.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "veskar/pdf/document.hpp"
#include "veskar/pdf/writer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto doc = veskar::Document::load(bytes);
  if (!doc.ok()) return 0;
  for (const auto& [id, obj] : doc->objects()) (void)doc->get(id);
  auto pages = doc->page_ids();
  if (pages.ok()) {
    for (veskar::ObjectId page : *pages) {
      (void)doc->page_contents(page);
      (void)doc->page_resources(page);
    }
  }
  auto saved = veskar::save_document(*doc);
  if (saved.ok()) {
    // What we write must load again.
    auto again = veskar::Document::load(*saved);
    if (!again.ok()) __builtin_trap();
  }
  return 0;
}
