// Fuzz target: the release manifest the updater reads from the update
// server (version, notes, publication date, the platform's URL and
// signature). An offer is made only for a version above the running one,
// with every field it was given; everything else is refused with the
// manifest's sentence.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "veskar/shell/updater.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace veskar;
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  constexpr std::string_view kRunning = "5.0.1";
  auto offer = read_release_manifest(body, kRunning);
  if (!offer.ok()) {
    if (!offer.error().starts_with("invalid release manifest: ")) __builtin_trap();
    return 0;
  }
  if (!offer->has_value()) return 0;
  const UpdateOffer& o = **offer;
  auto order = compare_versions(o.version, kRunning);
  if (!order.ok() || *order <= 0) __builtin_trap();
  if (o.current_version != kRunning) __builtin_trap();
  if (o.pub_date && o.pub_date->empty()) __builtin_trap();
  return 0;
}
