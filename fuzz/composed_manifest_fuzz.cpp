// Fuzz target: the production manifest the interface composes for a folder
// run, read as the manifest command reads it. A manifest read is written
// out again as the program writes it, and that text reads back as the same
// manifest.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "veskar/batch_manifest/manifest.hpp"
#include "veskar/batch_manifest/manifest_files.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto manifest = veskar::batch::read_composed_manifest(text);
  if (!manifest.ok()) {
    if (manifest.error().empty()) __builtin_trap();
    return 0;
  }
  const std::string written = veskar::batch::serialize_production_manifest(*manifest);
  auto again = veskar::batch::read_composed_manifest(written);
  if (!again.ok() || *again != *manifest) __builtin_trap();
  return 0;
}
