// The cost of one sign-in: PBKDF2-HMAC-SHA256 over a 16-byte salt, 32 bytes
// out. The iteration count of the stored password records was picked from
// this: the count at which one derivation takes about 50 ms here.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>

#include "platform/crypto/Sha256.h"

namespace {

// Keep in step with PasswordHash::Iterations (src/Crypto/PasswordHash.h).
constexpr uint32_t ShippedIterations = 80000;

void DeriveOnce(benchmark::State& state) {
    const std::array<uint8_t, 16> salt{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    std::array<uint8_t, 32> out{};
    const auto iterations = static_cast<uint32_t>(state.range(0));
    for (auto _ : state) {
        Kit::Crypto::Pbkdf2HmacSha256(Kit::Crypto::Bytes("correct horse"), salt, iterations, out);
        benchmark::DoNotOptimize(out);
    }
    state.counters["us_per_iteration"] =
        benchmark::Counter(double(iterations), benchmark::Counter::kIsIterationInvariantRate |
                                                   benchmark::Counter::kInvert);
}

// One derivation at the shipped count (target: about 50 ms).
BENCHMARK(DeriveOnce)->Arg(ShippedIterations)->Unit(benchmark::kMillisecond);
// Smaller counts show the cost per iteration, for picking a new count.
BENCHMARK(DeriveOnce)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
