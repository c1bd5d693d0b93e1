// Fuzz target: the version-2 seal's tail line and region container. A parsed
// tail must be the last marker's line and say truly whether it ends the file;
// an envelope read from a region lies inside the region after its header, and
// writing it into a region of the same length gives back the same bytes.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "veskar/seal/constants.hpp"
#include "veskar/seal/mod.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace veskar;
  const std::span<const uint8_t> file(data, size);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto tail = parse_seal_v2_tail(file)) {
    if (tail->tail_offset != text.rfind(seal_v2::kTailMarker)) __builtin_trap();
    const size_t line_end = text.find('\n', tail->tail_offset + 1);
    if (line_end == std::string_view::npos || tail->ends_file != (line_end + 1 == size)) __builtin_trap();
  }
  // The whole input as a region, and the input from the region magic on.
  std::vector<std::span<const uint8_t>> regions = {file};
  if (const size_t magic = text.find(seal_v2::kRegionMagic); magic != std::string_view::npos) {
    regions.push_back(file.subspan(magic));
  }
  for (std::span<const uint8_t> region : regions) {
    auto envelope = read_seal_region(region);
    if (!envelope.ok()) continue;
    if (!seal_region_length_ok(region.size()) || envelope->data() != region.data() + seal_v2::kRegionHeaderSize ||
        envelope->size() > region.size() - seal_v2::kRegionHeaderSize) {
      __builtin_trap();
    }
    std::vector<uint8_t> rewritten(region.size());
    if (!write_seal_region(rewritten, *envelope).ok()) __builtin_trap();
    if (!std::equal(rewritten.begin(), rewritten.end(), region.begin())) __builtin_trap();
  }
  return 0;
}
