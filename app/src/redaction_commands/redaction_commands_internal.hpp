// What redact_pdf and finalize_candidate share after the engine has run: the
// wiping of the removed texts however a command ends, and the sealed staging
// with the install's key or a one-time key.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "veskar/delivery/staging.hpp"
#include "veskar/engine/engine.hpp"
#include "veskar/redaction_commands/redaction_commands.hpp"

namespace veskar::redaction_commands_detail {

// OutcomeWipe wipes the outcome's removed texts when it goes out of scope
// (staging takes them earlier; a text taken is no longer there to wipe).
struct OutcomeWipe {
  RedactionOutcome& outcome;
  explicit OutcomeWipe(RedactionOutcome& o) : outcome(o) {}
  OutcomeWipe(const OutcomeWipe&) = delete;
  OutcomeWipe& operator=(const OutcomeWipe&) = delete;
  ~OutcomeWipe() { release(); }
  void release();
};

// EngineRun: the engine's outcome and the timestamp it was given.
struct EngineRun {
  RedactionOutcome outcome;
  std::string timestamp;
};

// run_engine binds |labels| to |regions|, refuses what the engine would
// refuse only later (check_engine_inputs), takes the run's timestamp and
// redacts |input|. Failures: the binding's sentences, check_engine_inputs'
// sentences, the engine's error text. The caller wipes the outcome's removed texts (OutcomeWipe).
Result<EngineRun> run_engine(RedactionServices& services, const QpdfConfig& qpdf, std::span<const uint8_t> input,
                             const std::vector<RegionInput>& regions, const std::vector<LabelInput>& labels,
                             const EngineOptions& options, const TextLayerSpec* layer);

// stage_with_receipt stages |delivery| and answers its id with a copy of its
// summary, or the store's refusal.
Result<DeliveryReceipt> stage_with_receipt(PendingDeliveries& pending, PendingDelivery delivery);

// stage_with_install_keys seals |outcome| for |context| with the install's
// seal key, or a one-time key with the notice of the failure's kind, and
// stages it.
Result<DeliveryReceipt> stage_with_install_keys(RedactionServices& services, const QpdfConfig& qpdf,
                                                RedactionOutcome& outcome, DeliveryContext context);

}  // namespace veskar::redaction_commands_detail
