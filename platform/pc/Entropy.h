// Unpredictable bytes: RDRAND where the processor has it; otherwise a pool
// stirred with the timing jitter of interrupts and keystrokes, hashed with
// SHA-256.
#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "platform/kit/Machine.h"

namespace Pc {

class PcEntropy final : public Kit::Machine::Entropy {
public:
    // Returns a line for the progress report.
    std::string Initialize();
    void Fill(std::span<uint8_t> out) override;
};

} // namespace Pc
