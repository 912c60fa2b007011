/*
 * Folds samples from interrupt handlers into 64 words in turn, each word becoming itself times 31
 * plus the sample; readers copy the pool with interrupts off.
 */
#include "platform/pc/EntropyPool.h"

#include "platform/pc/Io.h"

namespace Pc {
namespace {

volatile uint32_t pool[EntropyPoolSize];
volatile unsigned poolNext = 0;

} // namespace

void StirEntropy(uint32_t sample) {
    const unsigned i = poolNext;
    // The index wraps at the pool size, so the 65th sample stirs word 0 again.
    pool[i % EntropyPoolSize] = pool[i % EntropyPoolSize] * 31 + sample;
    poolNext = i + 1;
}

std::array<uint32_t, EntropyPoolSize> EntropyPoolNow() {
    std::array<uint32_t, EntropyPoolSize> now;
    InterruptGuard guard;
    for (int i = 0; i < EntropyPoolSize; ++i) now[static_cast<std::size_t>(i)] = pool[i];
    return now;
}

} // namespace Pc
