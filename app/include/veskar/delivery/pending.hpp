// Deliveries prepared in memory and not yet written: the record of one, the
// process-wide store that keeps at most four of them under random ids until
// the interface commits or aborts them, and the two small commands that read
// a pending file's bytes and discard a delivery. Nothing here touches the
// disk.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "veskar/base/result.hpp"
#include "veskar/delivery/summary.hpp"
#include "veskar/outputs/delivery_check.hpp"
#include "veskar/report/audit_v1.hpp"
#include "veskar/router/command_router.hpp"
#include "veskar/router/guarded.hpp"
#include "veskar/router/held_store.hpp"

namespace veskar {

// GateKind: the interface checks a commit may demand, in their fixed order.
enum class GateKind : uint8_t { ScannedReocr, PiiSurvivors, TextSurvivors, StampTally, OcrLayerBound };
inline constexpr std::array<std::string_view, 5> kGateKindNames = {"ScannedReocr", "PiiSurvivors", "TextSurvivors",
                                                                   "StampTally", "OcrLayerBound"};

// RequiredGates iterates in the kind order above.
using RequiredGates = std::set<GateKind>;

// Legacy: the report record of a password-protected export.
struct Legacy {
  AuditReport report;
  bool operator==(const Legacy&) const = default;
};

// DeliveryReport decides at commit which publish form writes the PDF and
// which renderer makes the HTML page.
using DeliveryReport = std::variant<Legacy, Sealed>;

// PendingDelivery: one prepared, unpublished output. With |unverifiable|
// nothing about seal or report is checked after writing, and
// |expected_seal_key| and |expects_report| are ignored.
struct PendingDelivery {
  DeliveryReport report;
  RedactionSummary summary;
  std::vector<uint8_t> bytes;
  std::string sha256;
  std::string output_path;
  std::string audit_json;
  std::optional<std::string> expected_seal_key;
  bool expects_report = false;
  bool unverifiable = false;
  std::optional<std::string> anchor_tsa_url;
  RequiredGates required_gates;
  uint32_t scanned_regions = 0;
  uint32_t layer_words = 0;
  uint64_t sequence = 0;
};

// new_random_id draws 16 bytes from the system's random source and writes
// them as 32 lowercase hexadecimal characters. Failure: "{purpose}: {}" with
// the source's error.
Result<std::string> new_random_id(std::string_view purpose);

// saturating_u32 returns |count|, or 4294967295 when it is larger.
uint32_t saturating_u32(uint64_t count);

// PendingDeliveryStore: the deliveries by id and the next insertion number.
using PendingDeliveryStore = HeldStore<PendingDelivery>;

// PendingDeliveries: the managed state, created empty at start-up.
using PendingDeliveries = Guarded<PendingDeliveryStore>;

// The most deliveries held at once; staging one more drops the oldest.
inline constexpr size_t kMaxPendingDeliveries = 4;

inline constexpr std::string_view kPendingDeliveryPoisoned = "internal error: pending-delivery state poisoned";
inline constexpr std::string_view kUnknownDeliveryId =
    "no pending delivery with this id — it was already committed or aborted, was superseded by a newer redaction, or "
    "never existed";

// stage_delivery keeps |delivery| under a fresh id of 32 lowercase
// hexadecimal characters (16 bytes of the system's randomness), first
// dropping every delivery for the same output path text and then the oldest
// while more than three remain, and answers the id. Failures (the delivery
// is dropped): "delivery id: {}" when the random source fails,
// kPendingDeliveryPoisoned.
Result<std::string> stage_delivery(PendingDeliveries& state, PendingDelivery delivery);

// pending_delivery_bytes answers a copy of the pending bytes of |id|
// (exact, case-sensitive); the delivery stays pending. Failures:
// kUnknownDeliveryId, kPendingDeliveryPoisoned.
Result<std::vector<uint8_t>> pending_delivery_bytes(PendingDeliveries& state, std::string_view id);

// take_pending_delivery removes the delivery of |id| from the store and
// answers it: a commit consumes it whatever then happens. Failures as
// pending_delivery_bytes.
Result<PendingDelivery> take_pending_delivery(PendingDeliveries& state, std::string_view id);

// abort_delivery drops the delivery of |id| if there is one; an unknown id
// and a poisoned state are not errors.
void abort_delivery(PendingDeliveries& state, std::string_view id);

// add_pending_delivery_commands puts "pending_delivery_bytes" {deliveryId}
// (answered as raw bytes) and "abort_delivery" {deliveryId, reason}
// (answered null; the reason is read and discarded) in |router|, both on
// the main thread, working on |state|, which must outlive the router.
void add_pending_delivery_commands(CommandRouter& router, PendingDeliveries& state);

}  // namespace veskar
