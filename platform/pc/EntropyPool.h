// The pool of timing samples that interrupt handlers stir (the timer at its
// ticks, the keyboard at each byte) and the random source hashes when the
// processor has no RDRAND. It sits below both the timer and the random
// source, which reads the timer too.
#pragma once
#include <array>
#include <cstdint>

namespace Pc {

constexpr int EntropyPoolSize = 64;

// Called from interrupt handlers: a sample of when something happened.
void StirEntropy(uint32_t sample);
// The pool as it is now, read with interrupts off.
std::array<uint32_t, EntropyPoolSize> EntropyPoolNow();

} // namespace Pc
