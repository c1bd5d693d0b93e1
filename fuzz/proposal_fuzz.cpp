// Fuzz target: the files any local process can plant in the proposal channel:
// proposals and connected-client files, and the times they carry. A proposal
// that reads must write (compact and pretty) in one form that reads back to
// the same text; every text read is valid UTF-8; an age moves
// with the clock.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "veskar/base/utf8.hpp"
#include "veskar/proposals/proposal_commands.hpp"
#include "veskar/proposals/proposal_files.hpp"

namespace {

// proposal_fuzz_age_moves: a time read at |now| is a second older, or the
// same whole age across zero, a second later.
void proposal_fuzz_age_moves(std::string_view text) {
  const std::chrono::system_clock::time_point now{std::chrono::seconds(1'900'000'000)};
  const auto age = veskar::age_in_seconds(text, now);
  const auto later = veskar::age_in_seconds(text, now + std::chrono::seconds(1));
  if (age.has_value() != later.has_value() || (age && *later - *age != 0 && *later - *age != 1)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace veskar;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto p = parse_proposal(text)) {
    for (const std::string* s : {&p->id, &p->created_at, &p->client.name, &p->client.version, &p->tool, &p->pdf_path,
                                 &p->output_path, &p->status}) {
      if (!valid_utf8(*s)) __builtin_trap();
    }
    const std::string compact = serialize_proposal(*p);
    auto again = parse_proposal(compact);
    if (!again || serialize_proposal(*again) != compact) __builtin_trap();
    auto pretty = parse_proposal(proposal_pretty_text(*p));
    if (!pretty || serialize_proposal(*pretty) != compact) __builtin_trap();
    proposal_fuzz_age_moves(p->created_at);
  }
  if (auto client = parse_connected_client(text)) {
    if (!valid_utf8(client->name) || !valid_utf8(client->version) || !valid_utf8(client->updated_at)) __builtin_trap();
    proposal_fuzz_age_moves(client->updated_at);
  }
  return 0;
}
