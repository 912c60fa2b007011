// Unpredictable bytes for password salts: the processor's RDRAND where it
// has one; otherwise a pool of timing samples (the time-stamp counter at
// timer ticks and at every keystroke) hashed with SHA-256.
#include "platform/pc/Entropy.h"

#include "platform/crypto/Sha256.h"
#include "platform/kit/Exception.h"
#include "platform/pc/EntropyPool.h"
#include "platform/pc/Io.h"
#include "platform/pc/Timer.h"

namespace Pc {
namespace {

bool hasRdrand = false;
bool hasTsc = false;
uint64_t drawn = 0;
Kit::Crypto::Digest256 chain{};

bool Rdrand(uint32_t& value) {
    for (int i = 0; i < 10; ++i) {
        uint8_t ok;
        asm volatile("rdrand %0; setc %1" : "=r"(value), "=qm"(ok));
        if (ok) return true;
    }
    return false;
}

uint32_t Stamp() { return hasTsc ? static_cast<uint32_t>(ReadTsc()) : 0; }

} // namespace

std::string PcEntropy::Initialize() {
    const CpuidResult features = Cpuid(1);
    hasTsc = features.edx & (1u << 4);
    hasRdrand = features.ecx & (1u << 30);
    if (hasRdrand) {
        uint32_t probe;
        hasRdrand = Rdrand(probe);
    }
    return hasRdrand ? "Random: RDRAND" : "Random: timing jitter pool (no RDRAND)";
}

void PcEntropy::Fill(std::span<uint8_t> out) {
    std::size_t done = 0;
    if (hasRdrand) {
        while (done < out.size()) {
            uint32_t v;
            if (!Rdrand(v)) throw Kit::Exception("The processor's random source failed");
            for (int b = 0; b < 4 && done < out.size(); ++b) out[done++] = static_cast<uint8_t>(v >> (8 * b));
        }
        return;
    }
    while (done < out.size()) {
        // Each block hashes the chain so far, the whole pool, a counter and
        // the counter's time now: nothing drawn twice, nothing guessable
        // from earlier output.
        Kit::Crypto::Sha256 h;
        h.Update(std::span<const uint8_t>(chain.data(), chain.size()));
        uint32_t snapshot[EntropyPoolSize + 4];
        const auto pool = EntropyPoolNow();
        for (int i = 0; i < EntropyPoolSize; ++i) snapshot[i] = pool[static_cast<std::size_t>(i)];
        snapshot[EntropyPoolSize] = static_cast<uint32_t>(drawn);
        snapshot[EntropyPoolSize + 1] = static_cast<uint32_t>(drawn >> 32);
        snapshot[EntropyPoolSize + 2] = Stamp();
        snapshot[EntropyPoolSize + 3] = static_cast<uint32_t>(Ticks());
        h.Update(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(snapshot), sizeof snapshot));
        chain = h.Final();
        ++drawn;
        for (std::size_t i = 0; i < 16 && done < out.size(); ++i) out[done++] = chain[i];
    }
}

} // namespace Pc
