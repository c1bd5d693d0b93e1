// Entries the interface fetches by id between two commands (pending
// deliveries, searchable candidates): a few held at once, the oldest going
// first, each answered by a copy of its bytes or taken out whole.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "veskar/base/result.hpp"
#include "veskar/router/guarded.hpp"

namespace veskar {

// HeldStore: the entries by id and the next insertion number; T carries
// `sequence` (its insertion number) and `bytes`.
template <typename T>
struct HeldStore {
  std::unordered_map<std::string, T> entries;
  uint64_t next_sequence = 0;

  // admit keeps |value| under |id|, first dropping the oldest entries while
  // |most| or more are held, so at most |most| remain.
  void admit(std::string id, T value, size_t most) {
    while (!entries.empty() && entries.size() >= most) {
      auto oldest = std::min_element(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return a.second.sequence < b.second.sequence;
      });
      entries.erase(oldest);
    }
    value.sequence = next_sequence++;
    entries.insert_or_assign(std::move(id), std::move(value));
  }
};

// held_bytes answers a copy of the bytes of |id|, which stays held.
// Failures: |poisoned|, |unknown|.
template <typename T>
Result<std::vector<uint8_t>> held_bytes(Guarded<HeldStore<T>>& state, std::string_view id, std::string_view poisoned,
                                        std::string_view unknown) {
  std::optional<std::vector<uint8_t>> copy;
  const bool held = state.with([&](HeldStore<T>& store) {
    auto it = store.entries.find(std::string(id));
    if (it != store.entries.end()) copy = it->second.bytes;
  });
  if (!held) return fail(std::string(poisoned));
  if (!copy) return fail(std::string(unknown));
  return std::move(*copy);
}

// take_held removes |id| and answers it. Failures: |poisoned|, |unknown|.
template <typename T>
Result<T> take_held(Guarded<HeldStore<T>>& state, std::string_view id, std::string_view poisoned,
                    std::string_view unknown) {
  std::optional<T> taken;
  const bool held = state.with([&](HeldStore<T>& store) {
    auto it = store.entries.find(std::string(id));
    if (it == store.entries.end()) return;
    taken = std::move(it->second);
    store.entries.erase(it);
  });
  if (!held) return fail(std::string(poisoned));
  if (!taken) return fail(std::string(unknown));
  return std::move(*taken);
}

// drop_held forgets |id|; a poisoned state is left as it is, as dropping
// needs nothing from it.
template <typename T>
void drop_held(Guarded<HeldStore<T>>& state, std::string_view id) {
  (void)state.with([&](HeldStore<T>& store) { store.entries.erase(std::string(id)); });
}

}  // namespace veskar
