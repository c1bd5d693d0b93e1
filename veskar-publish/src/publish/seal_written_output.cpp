/*
 * Adapts the seal library's verification of a written file to the publish forms: verify runs it
 * against the bound expectation, and facts reduces its answer to what finished_output decides on.
 */
#include "veskar/publish/seal_written_output.hpp"

namespace veskar::publish {

Result<WrittenOutputCheck> SealWrittenOutputVerifier::verify(std::span<const uint8_t> read_back,
                                                             std::span<const uint8_t> written) const {
  auto checked = verify_written_output(read_back, written, expectation_);
  if (!checked.ok()) return fail(written_output_error_text(checked.error()));
  return std::move(checked).value();
}

FinishedOutputFacts SealWrittenOutputVerifier::facts(const WrittenOutputCheck& check) const {
  FinishedOutputFacts facts;
  facts.report_verified = check.key_proved && check.report_proved;
  // Without a version-2 report these four facts keep their defaults, since nothing else in the
  // check supplies them.
  if (check.report_v2) {
    facts.has_verdict = true;
    facts.has_result_view = true;
    facts.result_view_cannot_verify = check.report_v2->view.state == CheckState::CannotVerify;
    facts.has_session_record = check.report_v2->release_check.session_record.has_value();
  }
  return facts;
}

}  // namespace veskar::publish
