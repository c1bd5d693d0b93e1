// Seam of seal verification: the ML-DSA-87 dual verification it runs, so a
// test can make the two implementations disagree.
#pragma once

#include <functional>
#include <span>

#include "veskar/seal/ml_dsa.hpp"
#include "veskar/seal/verify.hpp"

namespace veskar::seal_verify_detail {

using MlDsaDualVerify =
    std::function<MlDsaVerdict(std::span<const uint8_t> public_key, std::span<const uint8_t> signature,
                               std::span<const uint8_t> message, std::span<const uint8_t> context)>;

// verify_seal_v2_with is verify_seal_v2 with the ML-DSA-87 verification
// given; it is still run through on_ml_dsa_stack.
SealV2Outcome verify_seal_v2_with(std::span<const uint8_t> file, const SealTail& tail, SealCarrier carrier,
                                  uint64_t expected_subject, const MlDsaDualVerify& ml_dsa_verify);

}  // namespace veskar::seal_verify_detail
