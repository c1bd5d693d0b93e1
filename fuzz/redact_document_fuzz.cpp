// Fuzz target: the whole redaction of a small document, its output check
// included, through the sandboxed qpdf. The first four bytes place one
// region on the first page; the rest is the document. A redaction either
// refuses or answers an outcome whose passed regions hold no failure.
// Memory per input is bounded by the campaign's -rss_limit_mb (and
// libFuzzer's -malloc_limit_mb, which follows it).
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "veskar/engine/engine.hpp"
#include "veskar/qpdf/qpdf.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Small inputs only: each runs qpdf several times.
  if (size < 4 || size > 65536) return 0;
  veskar::RegionSpec region;
  region.page = 0;
  region.x = data[0] * 2.4;
  region.y = data[1] * 3.1;
  region.width = 1 + data[2] * 2.4;
  region.height = 1 + data[3] * 3.1;
  region.reason_code = "PII";
  const std::vector<veskar::RegionSpec> regions = {region};
  static const veskar::QpdfConfig qpdf = veskar::locate_qpdf();
  auto outcome = veskar::redact_document(std::span<const uint8_t>(data + 4, size - 4), regions, qpdf,
                                         "2026-01-02T03:04:05Z", veskar::EngineOptions{}, {}, nullptr);
  if (!outcome.ok()) return 0;
  if (outcome->all_passed) {
    for (const veskar::RegionRecord& r : outcome->entries) {
      if (r.failure) __builtin_trap();
    }
  }
  veskar::wipe_removed_texts(outcome->removed_texts);
  return 0;
}
