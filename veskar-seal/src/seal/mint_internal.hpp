// Seams of minting: the signing and cross-checking steps it runs, so that a
// test can make an implementation refuse a fresh signature.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "veskar/base/result.hpp"
#include "veskar/seal/keys.hpp"
#include "veskar/seal/mint.hpp"
#include "veskar/seal/ml_dsa.hpp"
#include "veskar/seal/verify.hpp"

namespace veskar::seal_mint_detail {

using MlDsaSignStep = std::function<Result<std::vector<uint8_t>>(const SealKeys& keys, std::span<const uint8_t> message,
                                                                 std::span<const uint8_t> context)>;
using MlDsaSelfCheckStep =
    std::function<MlDsaSelfCheck(std::span<const uint8_t> public_key, std::span<const uint8_t> signature,
                                 std::span<const uint8_t> message, std::span<const uint8_t> context)>;
using P384ReverifyStep = std::function<bool(std::span<const uint8_t> public_key, std::span<const uint8_t> signature,
                                            std::span<const uint8_t> message)>;

// MintSteps are the implementations one minting runs; the ML-DSA-87 steps
// are run through on_ml_dsa_stack.
struct MintSteps {
  MlDsaSignStep ml_dsa_sign;             // the first implementation, hedged
  MlDsaSelfCheckStep ml_dsa_self_check;  // the second and third
  P384ReverifyStep p384_reverify;        // OpenSSL
};

// real_steps returns the program's own implementations.
MintSteps real_steps();

// mint_seal_v2_with is mint_seal_v2 with its steps given.
MintResult<void> mint_seal_v2_with(std::span<uint8_t> buffer, const MintRequest& request, const SealKeys& keys,
                                   const MintSteps& steps);

// seal_verdict_display returns a verdict's name as self-check texts show it:
// "Valid", "PolicyInsufficient", "Invalid" or "Unsupported".
std::string seal_verdict_display(SealVerdict verdict);

// p384_sign returns the ECDSA P-384 signature r || s (96 bytes) of
// SHA-384(|message|) made by the primary implementation with the RFC 6979
// nonce, or fails with "P-384 private scalar rejected" for a scalar that is
// zero or not below the group order.
Result<std::array<uint8_t, 96>> p384_sign(std::span<const uint8_t, 48> scalar, std::span<const uint8_t> message);

// p384_verify_openssl tells whether OpenSSL accepts |signature| (r || s) of
// |message| under the compressed key |public_key|.
bool p384_verify_openssl(std::span<const uint8_t> public_key, std::span<const uint8_t> signature,
                         std::span<const uint8_t> message);

}  // namespace veskar::seal_mint_detail
