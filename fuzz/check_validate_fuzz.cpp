// Fuzz target: validation of a version-2 report against the file that
// carries it, the gate every report from outside passes. The input is the
// report's text, optionally followed by a zero byte and the delivered PDF.
// The seal binding names the key the seed reports record, so that inputs get
// past the key gate. Whatever validation accepts must hold together: the
// gate passed, the report reads strictly, and the view says what it says.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "veskar/release/check.hpp"
#include "veskar/views/check_validate.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find('\0');
  const std::string_view report = input.substr(0, split);
  const std::string_view pdf = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);
  const veskar::SealBinding binding{std::string(96, 'd'), "", true};
  for (const veskar::ReleaseMode mode : {veskar::ReleaseMode::Release, veskar::ReleaseMode::Presented}) {
    auto validated = veskar::validate_audit_v2(report, binding, pdf, mode);
    if (!validated.ok()) {
      if (validated.error().empty()) std::abort();
      continue;
    }
    if (!veskar::check_report_key_matches_seal(report, binding).ok()) std::abort();
    auto parsed = veskar::parse_audit_v2(report);
    if (!parsed.ok()) std::abort();
    const veskar::ReleaseCheckView& view = validated->release_check;
    if (view.mode != mode || parsed->release_check.mode != mode) std::abort();
    if (validated->overall != parsed->release_check.overall || view.overall != validated->overall) std::abort();
    if (view.checks.size() != veskar::kReleaseCheckCount) std::abort();
    if (parsed->all_passed != (validated->overall == veskar::Overall::Pass)) std::abort();
    const std::string& digest = validated->input_sha256;
    if (digest.size() != 64 || !std::all_of(digest.begin(), digest.end(),
                                            [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); })) {
      std::abort();
    }
  }
  return 0;
}
