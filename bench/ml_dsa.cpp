// ML-DSA-87 per implementation (key generation, signing, verification), the
// seal-level operations that combine them, and the cost of the ML-DSA thread.
#include <benchmark/benchmark.h>

#include <array>
#include <vector>

#include "seal/fips204.hpp"
#include "seal/ml_dsa_internal.hpp"
#include "seal/noble_ml_dsa.hpp"
#include "seal/pqclean_ml_dsa.hpp"
#include "veskar/seal/legs.hpp"
#include "veskar/seal/ml_dsa.hpp"

namespace {

using namespace veskar;

// Measures ML-DSA operations against one fixed key, message and signature, so that results are
// comparable between implementations. The fixture is built on first use and then only read; its
// signature matches its public key, message and context, which the verification benchmarks depend
// on. Operations run through on_ml_dsa_stack, so the timings include starting and joining its
// thread, a cost that the last benchmark measures alone.
struct Fixture {
  std::array<uint8_t, 32> seed{};
  std::vector<uint8_t> message = std::vector<uint8_t>(3000, 0x5A);  // about a sealed core
  std::vector<uint8_t> context = std::vector<uint8_t>(14, 'c');
  std::vector<uint8_t> public_key;
  std::vector<uint8_t> signature;

  Fixture() {
    // Fixed bytes 0 to 31 make the key the same on every run; the seed must be filled before the
    // two calls below use it.
    for (size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<uint8_t>(i);
    public_key = *on_ml_dsa_stack([&] { return ml_dsa_public_key_from_seed(seed); });
    signature = *on_ml_dsa_stack([&] { return ml_dsa_sign(seed, message, context); });
  }
};

const Fixture& fixture() {
  // Built on the first call. Benchmarks call this ahead of their loops, which keeps the fixture's
  // key generation and signing out of the measured time.
  static const Fixture f;
  return f;
}

constexpr int kRepetitions = 5;

// Real time is needed because the work happens on another thread, and the benchmark thread's CPU
// time would miss it.
#define VESKAR_ML_DSA_BENCH(name) \
  BENCHMARK(name)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions)->ReportAggregatesOnly(true)->UseRealTime()

void BM_Keygen_First_PQClean(benchmark::State& state) {
  const Fixture& f = fixture();
  std::array<uint8_t, seal_v2::kMlDsa87PublicKeyLength> pk;
  std::array<uint8_t, ml_dsa_internal::kSecretKeyBytes> sk;
  // The buffers are captured by reference and overwritten on each pass; this works because the
  // helper joins its thread before returning.
  for (auto _ : state) on_ml_dsa_stack([&] { pqclean_ml_dsa::keygen(pk, sk, f.seed); });
}
VESKAR_ML_DSA_BENCH(BM_Keygen_First_PQClean);

void BM_Keygen_Second_Own(benchmark::State& state) {
  const Fixture& f = fixture();
  std::array<uint8_t, seal_v2::kMlDsa87PublicKeyLength> pk;
  std::array<uint8_t, ml_dsa_internal::kSecretKeyBytes> sk;
  for (auto _ : state) on_ml_dsa_stack([&] { fips204::keygen(pk, sk, f.seed); });
}
VESKAR_ML_DSA_BENCH(BM_Keygen_Second_Own);

void BM_PublicKeyFromSeed_Dual(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(on_ml_dsa_stack([&] { return ml_dsa_public_key_from_seed(f.seed); }));
}
VESKAR_ML_DSA_BENCH(BM_PublicKeyFromSeed_Dual);

void BM_Sign_First_PQClean(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state)
    benchmark::DoNotOptimize(on_ml_dsa_stack([&] { return ml_dsa_sign(f.seed, f.message, f.context); }));
}
VESKAR_ML_DSA_BENCH(BM_Sign_First_PQClean);

// The verifier is a template argument, so one body serves three implementations, provided they
// share this exact signature: public key, signature, message, context.
template <bool (*Verify)(std::span<const uint8_t>, std::span<const uint8_t>, std::span<const uint8_t>,
                         std::span<const uint8_t>)>
void BM_Verify(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    bool ok = on_ml_dsa_stack([&] { return Verify(f.public_key, f.signature, f.message, f.context); });
    // A rejected signature ends the run with an error, so the time of a failed verification is not
    // reported as a result.
    if (!ok) state.SkipWithError("signature did not verify");
  }
}
// Registered by hand because the macro above takes just a function name, while this needs a
// template argument and a readable Name.
BENCHMARK_TEMPLATE(BM_Verify, &pqclean_ml_dsa::verify)
    ->Name("BM_Verify_First_PQClean")
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true)
    ->UseRealTime();
BENCHMARK_TEMPLATE(BM_Verify, &fips204::verify)
    ->Name("BM_Verify_Second_Own")
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true)
    ->UseRealTime();
BENCHMARK_TEMPLATE(BM_Verify, &noble_ml_dsa::verify)
    ->Name("BM_Verify_Third_Noble_JavaScriptCore")
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true)
    ->UseRealTime();

void BM_VerifyDual(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state)
    benchmark::DoNotOptimize(
        on_ml_dsa_stack([&] { return ml_dsa_verify_dual(f.public_key, f.signature, f.message, f.context); }));
}
VESKAR_ML_DSA_BENCH(BM_VerifyDual);

void BM_SelfCheck(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state)
    benchmark::DoNotOptimize(
        on_ml_dsa_stack([&] { return ml_dsa_self_check(f.public_key, f.signature, f.message, f.context); }));
}
VESKAR_ML_DSA_BENCH(BM_SelfCheck);

// The thread itself: start an 8 MiB thread, run nothing, join.
void BM_MlDsaThreadOverhead(benchmark::State& state) {
  // Returning 1 gives DoNotOptimize a value to hold while leaving the thread with practically no
  // work.
  for (auto _ : state) benchmark::DoNotOptimize(on_ml_dsa_stack([] { return 1; }));
}
// Reported in microseconds, unlike the others: divide by 1000 before comparing with their
// milliseconds.
BENCHMARK(BM_MlDsaThreadOverhead)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true)
    ->UseRealTime();

}  // namespace
