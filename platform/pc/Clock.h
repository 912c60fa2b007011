// The board's clock: milliseconds from the interval timer, date and time
// from the CMOS real-time clock.
#pragma once
#include <cstdint>

#include "platform/kit/Machine.h"

namespace Pc {

// A reading repeated within the same millisecond first sleeps until the
// next interrupt, so a loop that waits on the clock idles the processor.
class PcClock final : public Kit::Machine::Clock {
public:
    uint64_t Milliseconds() override;
    Kit::Machine::DateTime Now() override;
    // Rests until the real-time clock's update-ended interrupt.
    void RestUntilNextSecond() override;

private:
    uint64_t lastRead_ = ~0ull;
    uint8_t lastSecond_ = 0xFF; // the seconds register as Now() last read it
    bool interruptInstalled_ = false;
};

} // namespace Pc
