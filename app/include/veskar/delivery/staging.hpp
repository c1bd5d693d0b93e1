// Sealed delivery staging: an engine output becomes a sealed delivery held
// in memory. The output is inspected as written to a private file, its
// version-2 report is built in release mode with its session record and
// embedded, the file is sealed, and the sealed bytes are read back as any
// reader would: nothing is staged unless they give the verdict the report
// was built with. Nothing is ever written beside the user's output here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veskar/base/result.hpp"
#include "veskar/delivery/pending.hpp"
#include "veskar/engine/engine.hpp"
#include "veskar/qpdf/qpdf.hpp"
#include "veskar/seal/keys.hpp"
#include "veskar/verify/attachment_names.hpp"

namespace veskar {

// The prefix of the private inspection folder.
inline constexpr std::string_view kInspectDirPrefix = "veskar-v2-inspect-";
// The report attachment (kAuditAttachmentName) as staging embeds it.
inline constexpr std::string_view kAuditAttachmentType = "application/json";
inline constexpr std::string_view kAuditAttachmentDescription = "Veskar verifiable-redaction audit report";
inline constexpr std::string_view kRemovedTextAlreadyTaken =
    "the engine's removed text was already taken; the byte search would have nothing to search for";

// DeliveryContext: what the calling command knows of the delivery.
// |timestamp| is the run's RFC 3339 time or "unknown"; |notices| are the
// summary's warnings so far (the one-time-key notice); the gates and counts
// are copied into the delivery.
struct DeliveryContext {
  std::string output_path;
  std::optional<std::string> source_filename;
  std::string input_sha256;
  std::string timestamp;
  std::vector<std::string> notices;
  std::optional<std::string> anchor_tsa_url;
  RequiredGates required_gates;
  uint32_t scanned_regions = 0;
  uint32_t layer_words = 0;
  bool text_layer_drawn = false;
  std::optional<std::string> qpdf_version;
};

// StagingProfile: the wall time of each stage of one staging, for the
// benchmark.
struct StagingProfile {
  double inspect_seconds = 0;
  double report_seconds = 0;
  double seal_seconds = 0;
  double self_verify_seconds = 0;
};

// stage_and_seal_v2 turns |outcome| into a sealed delivery for |context|,
// sealed with |keys| (|one_time| when they are one-time keys), or answers
// one of the six refusal sentences of delivery_error_text. The outcome's
// removed texts are taken (once only) and wiped on every path; the private
// inspection folder (kInspectDirPrefix) never outlives the call.
Result<PendingDelivery> stage_and_seal_v2(const DeliveryContext& context, RedactionOutcome& outcome,
                                          const QpdfConfig& qpdf, const SealKeys& keys, bool one_time,
                                          StagingProfile* profile = nullptr);

}  // namespace veskar
