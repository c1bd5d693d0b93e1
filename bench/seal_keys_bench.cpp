// Seal key derivation (repeated at every use of the install's keys), its
// parts, and the version-1 seal over a 1 MiB file.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

#include "seal/keys_internal.hpp"
#include "veskar/seal/keys.hpp"
#include "veskar/seal/p384.hpp"
#include "veskar/seal/seal_v1.hpp"

namespace {

// Fixed input for the derivation, HKDF and version-1 seal benchmarks below, so every run works on
// the same keys and timings can be compared between runs.
constexpr std::array<uint8_t, 32> kSeed = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                           17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

void BM_DeriveSealKeys(benchmark::State& state) {
  for (auto _ : state) {
    auto keys = veskar::derive_seal_keys(kSeed);
    // A failed derivation ends the program, so the time of an early error return is never reported
    // as the cost of a derivation.
    if (!keys) std::abort();
    benchmark::DoNotOptimize(keys->p384_public_key);
  }
}
BENCHMARK(BM_DeriveSealKeys)->Unit(benchmark::kMillisecond);

void BM_HkdfAndScalarReduction(benchmark::State& state) {
  // The scratch and the output live outside the loop, so setting them up is not timed; each pass
  // reuses them.
  veskar::seal_keys_detail::DerivationScratch scratch;
  std::array<uint8_t, 56> d{};
  for (auto _ : state) {
    if (!veskar::seal_keys_detail::hkdf_sha512_88(kSeed, scratch)) std::abort();
    // Runs after the HKDF step because it reads that step's output: the 56 bytes at offsets 32 to
    // 87 of okm, which must therefore hold at least 88 bytes.
    veskar::seal_keys_detail::reduce_to_p384_scalar(std::span<const uint8_t, 56>(scratch.okm.data() + 32, 56), d,
                                                    scratch);
    benchmark::DoNotOptimize(d);
  }
}
BENCHMARK(BM_HkdfAndScalarReduction)->Unit(benchmark::kMicrosecond);

// A valid P-384 scalar without any reduction: it is not zero, and its top byte 0x5A is below the
// 0xff that the group order starts with.
std::array<uint8_t, 48> scalar() {
  std::array<uint8_t, 48> d{};
  d.fill(0x5A);
  return d;
}

void BM_P384PublicKeyPrimary(benchmark::State& state) {
  const auto d = scalar();
  for (auto _ : state) benchmark::DoNotOptimize(veskar::p384_public_key_from_scalar(d));
}
BENCHMARK(BM_P384PublicKeyPrimary)->Unit(benchmark::kMicrosecond);

// The secret scalar's weight must not show in the time: scalars with 1, 2,
// about 192 and about 380 bits set (1, 2^383 + 1, 0x5A repeated, n - 2).
std::array<uint8_t, 48> weighted_scalar(int64_t which) {
  // The scalar is big-endian: d[47] is the lowest byte and d[0] the highest, so 0x80 in d[0] sets
  // bit 383.
  std::array<uint8_t, 48> d{};
  switch (which) {
    case 0:
      d[47] = 1;
      break;
    case 1:
      d[0] = 0x80;
      d[47] = 1;
      break;
    case 2:
      d.fill(0x5A);
      break;
    default: {
      // n - 2, n the order of P-384.
      static constexpr uint8_t kOrderMinusTwo[48] = {
          0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
          0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xc7, 0x63, 0x4d, 0x81, 0xf4, 0x37, 0x2d, 0xdf,
          0x58, 0x1a, 0x0d, 0xb2, 0x48, 0xb0, 0xa7, 0x7a, 0xec, 0xec, 0x19, 0x6a, 0xcc, 0xc5, 0x29, 0x71};
      std::copy(std::begin(kOrderMinusTwo), std::end(kOrderMinusTwo), d.begin());
      break;
    }
  }
  return d;
}

void BM_P384PublicKeyPrimaryByScalarWeight(benchmark::State& state) {
  // Built before the loop, so only the key computation is timed and the four arguments differ in
  // nothing but the scalar.
  const auto d = weighted_scalar(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(veskar::p384_public_key_from_scalar(d));
}
BENCHMARK(BM_P384PublicKeyPrimaryByScalarWeight)
    ->ArgName("scalar")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);

void BM_P384PublicKeyOpenSsl(benchmark::State& state) {
  // The same scalar as in BM_P384PublicKeyPrimary, so the two results compare the implementations
  // on equal input.
  const auto d = scalar();
  for (auto _ : state) benchmark::DoNotOptimize(veskar::p384_public_key_from_scalar_openssl(d));
}
BENCHMARK(BM_P384PublicKeyOpenSsl)->Unit(benchmark::kMicrosecond);

void BM_CheckV1Seal1MiB(benchmark::State& state) {
  const auto key = veskar::Ed25519SigningKey::from_seed(kSeed);
  // Sealing happens once, ahead of the loop; only the check is measured.
  const std::vector<uint8_t> sealed = veskar::append_v1_seal(std::vector<uint8_t>(1 << 20, 'x'), key);
  for (auto _ : state) {
    auto check = veskar::check_v1_seal(sealed);
    // Both a missing result and an invalid seal abort, so the figure covers successful checks
    // only.
    if (!check || !check->valid) std::abort();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(sealed.size()));
}
BENCHMARK(BM_CheckV1Seal1MiB)->Unit(benchmark::kMillisecond);

}  // namespace
