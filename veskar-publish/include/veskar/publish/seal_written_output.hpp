// The seal library's written-output verification as the sealed-output and
// delivery forms take it: the expectation (seal key, embedded report) bound
// in, its refusal turned into its sentence, and the facts the finished-output
// rule reads taken from what the version-2 report verified as.
#pragma once

#include <cstdint>
#include <span>

#include "veskar/base/result.hpp"
#include "veskar/outputs/written_output.hpp"
#include "veskar/publish/forms.hpp"

namespace veskar::publish {

class SealWrittenOutputVerifier final : public WrittenOutputVerifier<WrittenOutputCheck> {
 public:
  explicit SealWrittenOutputVerifier(SealedOutputExpectation expectation) : expectation_(std::move(expectation)) {}

  bool expects_key() const override { return expectation_.expected_key.has_value(); }
  bool expects_report() const override { return expectation_.expected_report.has_value(); }
  Result<WrittenOutputCheck> verify(std::span<const uint8_t> read_back,
                                    std::span<const uint8_t> written) const override;
  // facts: the report verified when both a key and a report were proved;
  // verdict, view and session record as the version-2 report gave them.
  FinishedOutputFacts facts(const WrittenOutputCheck& check) const override;

 private:
  SealedOutputExpectation expectation_;
};

}  // namespace veskar::publish
