// Fuzz target: the production manifest's strict reader, its consistency
// rules and the sealed-manifest reader. An accepted manifest must write in
// its one form and read back as the same record, and writing must be stable.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "veskar/batch_manifest/manifest.hpp"
#include "veskar/batch_manifest/sealed_manifest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace veskar::batch;
  const std::span<const uint8_t> bytes(data, size);
  auto manifest = read_batch_manifest_json(bytes);
  if (manifest.ok()) {
    (void)check_manifest_consistency(*manifest);
    const std::string written = render_manifest_json(*manifest);
    auto again = read_batch_manifest_json(written);
    if (!again.ok() || !(*again == *manifest) || render_manifest_json(*again) != written) __builtin_trap();
  }
  // Whatever it answers, a sealed reading names one of the four failures or
  // a manifest that passes the rules.
  auto sealed = read_sealed_manifest(bytes);
  if (sealed.ok() && !check_manifest_consistency(sealed->manifest).ok()) __builtin_trap();
  return 0;
}
