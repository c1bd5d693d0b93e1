// Seal container costs on the paths every sealed output takes: the digest of
// the sealed bytes (one streaming pass, zero-filled windows), finding the tail
// line at the end of a large file, and decoding a minted-size envelope.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "veskar/seal/cbor.hpp"
#include "veskar/seal/mod.hpp"

namespace {

std::vector<uint8_t> random_bytes(size_t n) {
  std::mt19937_64 rng(42);
  std::vector<uint8_t> out(n);
  for (uint8_t& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

void BM_SealedDigestSha512(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0)) << 20;
  const std::vector<uint8_t> file = random_bytes(size);
  const veskar::ByteWindow windows[] = {{size / 2, 16384}, {size / 4, 131072}};
  for (auto _ : state) benchmark::DoNotOptimize(veskar::sealed_digest(file, size - 64, windows, 2));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}
BENCHMARK(BM_SealedDigestSha512)->Arg(1)->Arg(64)->Repetitions(5)->ReportAggregatesOnly(true);

// Argument 1: the file ends with a tail; 0: no tail, so the whole file is
// searched (an unsealed 64 MiB PDF).
void BM_ParseTailOfLargeFile(benchmark::State& state) {
  std::vector<uint8_t> file = random_bytes(64 << 20);
  if (state.range(0) == 1) {
    const std::string tail = "\n%%VESKAR-SEAL v2 1234567 16384\n";
    file.insert(file.end(), tail.begin(), tail.end());
  }
  for (auto _ : state) benchmark::DoNotOptimize(veskar::parse_seal_v2_tail(file));
}
BENCHMARK(BM_ParseTailOfLargeFile)->Arg(1)->Arg(0)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_DecodeMintedEnvelope(benchmark::State& state) {
  // The shape of a minted envelope: the core bytes and two legs.
  const std::vector<uint8_t> core = random_bytes(2800);
  const std::vector<uint8_t> p384_sig = random_bytes(96);
  const std::vector<uint8_t> ml_dsa_sig = random_bytes(4627);
  using veskar::CborValue;
  const CborValue envelope = CborValue::make_map(
      {{1, CborValue::make_bytes(core)},
       {2, CborValue::make_array(
               {CborValue::make_map({{1, CborValue::make_unsigned(1)}, {2, CborValue::make_bytes(p384_sig)}}),
                CborValue::make_map({{1, CborValue::make_unsigned(2)}, {2, CborValue::make_bytes(ml_dsa_sig)}})})}});
  const std::vector<uint8_t> encoded = veskar::cbor_encode_to_vector(envelope);
  for (auto _ : state) benchmark::DoNotOptimize(veskar::cbor_decode_one(encoded));
}
BENCHMARK(BM_DecodeMintedEnvelope)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
