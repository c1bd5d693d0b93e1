// Fuzz target: the timestamp anchor sidecar's strict reader and the offline
// check that starts from it. A record that reads must write in its one form
// and read back as the same record; the check says it parsed exactly when
// the reader accepts a record of the known schema, and calls an anchor valid only when every finding holds.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "veskar/anchor/anchor_record.hpp"
#include "veskar/anchor/verify_anchor.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace veskar;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto record = parse_anchor_record(text);
  if (record.ok()) {
    const std::string written = serialize_anchor_record(*record);
    auto again = parse_anchor_record(written);
    if (!again.ok() || !(*again == *record) || serialize_anchor_record(*again) != written) __builtin_trap();
  } else if (record.error().empty()) {
    __builtin_trap();
  }
  static constexpr std::string_view kPdf = "%PDF-1.7\n%%EOF\n";
  const AnchorVerification v =
      check_anchor(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(kPdf.data()), kPdf.size()), text);
  if (v.sidecar_parsed != (record.ok() && record->schema == kAnchorSchema)) __builtin_trap();
  if (!v.sidecar_parsed && v.warnings.size() != 1) __builtin_trap();
  const bool all = v.digest_matches_pdf && v.merkle_path_valid && v.token_self_consistent &&
                   v.message_imprint_matches_root && v.chain_validated_to_pinned_root;
  if (v.anchor_valid != all) __builtin_trap();
  return 0;
}
