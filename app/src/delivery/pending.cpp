/*
 * Puts a prepared delivery into a bounded shared store under a random id, by which it is later
 * read, taken or dropped. stage_delivery is the way in, and the router commands offer reading and
 * aborting, while taking stays a plain function for other code. A store that can no longer be used
 * is reported as an error when staging.
 */
#include "veskar/delivery/pending.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include "veskar/base/digest.hpp"
#include "veskar/base/random.hpp"

namespace veskar {

// Sixteen random bytes give 32 hex characters. |purpose| appears only in the error text.
Result<std::string> new_random_id(std::string_view purpose) {
  std::array<uint8_t, 16> raw{};
  if (auto drawn = os_random_bytes(raw); !drawn.ok()) return fail(std::string(purpose) + ": " + drawn.error());
  std::string id = hex_lower(raw);
  secure_wipe(raw.data(), raw.size());
  return id;
}

// A count of 4294967296 becomes 4294967295 here, where a plain cast would give 0.
uint32_t saturating_u32(uint64_t count) {
  return count > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                      : static_cast<uint32_t>(count);
}

Result<std::string> stage_delivery(PendingDeliveries& state, PendingDelivery delivery) {
  auto id = new_random_id("delivery id");
  if (!id.ok()) return fail(id.take_error());
  const bool held = state.with([&](PendingDeliveryStore& store) {
    // A new delivery replaces one held for the same output path. This comes before admit, because
    // the move below may empty the path compared here and because the replaced entry should not
    // count towards the limit.
    std::erase_if(store.entries, [&](const auto& entry) { return entry.second.output_path == delivery.output_path; });
    store.admit(*id, std::move(delivery), kMaxPendingDeliveries);
  });
  if (!held) return fail(std::string(kPendingDeliveryPoisoned));
  return id;
}

Result<std::vector<uint8_t>> pending_delivery_bytes(PendingDeliveries& state, std::string_view id) {
  return held_bytes(state, id, kPendingDeliveryPoisoned, kUnknownDeliveryId);
}

Result<PendingDelivery> take_pending_delivery(PendingDeliveries& state, std::string_view id) {
  return take_held(state, id, kPendingDeliveryPoisoned, kUnknownDeliveryId);
}

void abort_delivery(PendingDeliveries& state, std::string_view id) { drop_held(state, id); }

void add_pending_delivery_commands(CommandRouter& router, PendingDeliveries& state) {
  router.add({"pending_delivery_bytes", CommandRuns::Main, [&state](const ArgReader& args) -> Result<CommandAnswer> {
                auto id = args.text("deliveryId");
                if (!id) return fail(id.error());
                auto bytes = pending_delivery_bytes(state, *id);
                if (!bytes) return fail(bytes.error());
                return CommandAnswer{RawBytes{std::string(bytes->begin(), bytes->end())}};
              }});
  router.add({"abort_delivery", CommandRuns::Main, [&state](const ArgReader& args) -> Result<CommandAnswer> {
                auto id = args.text("deliveryId");
                if (!id) return fail(id.error());
                // Required, then discarded: a reason is neither logged nor kept.
                auto reason = args.text("reason");
                if (!reason) return fail(reason.error());
                // Dropping reports no result, so the command answers null whatever the id was.
                abort_delivery(state, *id);
                return CommandAnswer{OrderedJson(nullptr)};
              }});
}

}  // namespace veskar
