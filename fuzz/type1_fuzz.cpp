// Fuzz target: Type 1 programs: the PFB and PFA split (with and without a
// /Length1), the clear-text tokens, the built-in encoding, and the eexec
// decryption and /CharStrings names. The parts must come from the program and
// the name bounds hold.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "veskar/font/encoding.hpp"
#include "veskar/font/program.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace veskar;
  const std::string_view program(reinterpret_cast<const char*>(data), size);
  // The first two bytes, when present, also serve as a /Length1 to try.
  const std::optional<int64_t> length1 =
      size >= 2 ? std::optional<int64_t>((data[0] << 8 | data[1]) % (size + 1)) : std::nullopt;
  for (const auto& stated : {std::optional<int64_t>(), length1}) {
    auto split = split_type1_program(program, stated);
    if (!split) continue;
    if (split->clear.size() + split->encrypted.size() > size) __builtin_trap();
    if (auto tokens = type1_clear_tokens(split->clear)) {
      for (const auto& token : *tokens) {
        if (token.empty() || token == "eexec") __builtin_trap();
        (void)postscript_integer(token);
      }
      (void)type1_builtin_encoding(*tokens);
    }
    const CharStringNames names = type1_charstring_names(split->encrypted);
    if (names.names.size() > kMaxProgramNames) __builtin_trap();
    if (names.outcome != CharStringNames::Outcome::Names && !names.names.empty()) __builtin_trap();
  }
  return 0;
}
