// Fuzz target: the whole Check of any PDF over arbitrary bytes. Every file
// gets a view; Safe to Send only with a sealed report that was verified, and
// never for a file the Check could not read.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>

#include "veskar/inspect/check_any.hpp"

namespace {

const veskar::CheckContext& check_fuzz_context() {
  static const veskar::CheckContext context = [] {
    std::array<uint8_t, 32> seed{};
    seed.fill(0x5a);
    return veskar::CheckContext{.veskar_version = "5.0.1",
                                .platform = "linux",
                                .checked_at = "2026-12-15T06:00:00Z",
                                .file_name = std::string("presented.pdf"),
                                .check_key = veskar::Ed25519SigningKey::from_seed(seed),
                                .build_sha = "0123456789abcdef0123456789abcdef01234567",
                                .signer = nullptr};
  }();
  return context;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace veskar;
  auto answer = check_any_pdf(std::span<const uint8_t>(data, size), check_fuzz_context(), [](uint8_t) { return true; });
  if (!answer.ok()) {
    if (answer.error().empty()) __builtin_trap();
    return 0;
  }
  const auto* outcome = std::get_if<PdfCheckOutcome>(&*answer);
  if (outcome == nullptr) __builtin_trap();  // nothing asked it to stop
  if (outcome->state == CheckState::SafeToSend && (!outcome->sealed_report_bytes || !outcome->overall))
    __builtin_trap();
  if (outcome->overall.has_value() != outcome->sealed_report_bytes.has_value()) __builtin_trap();
  return 0;
}
