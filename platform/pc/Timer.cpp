// The machine's milliseconds, from the interval timer's channel 0.
//
// While the system works the timer interrupts a thousand times a second:
// the machine's milliseconds. While it waits (for a key, a frame, the turn
// of the clock's second) it rests instead: the timer is set to one long
// period that ends at the wait's deadline (at most about 55 ms, the
// counter's reach), the processor halts until that or any other interrupt,
// and the part of the period that passed is read from the counter and
// added, so the milliseconds read the same as if the timer had ticked all
// along. Time is kept in the timer's own input clocks (1.193182 MHz); a
// millisecond is 1193 of them, as it was when each tick was one.
#include "platform/pc/Timer.h"

#include "platform/pc/EntropyPool.h"
#include "platform/pc/Io.h"
#include "platform/pc/Pic.h"
#include "platform/pc/Pit.h"

namespace Pc {
namespace {

constexpr uint32_t ClocksPerMs = Pit::InputHz / 1000; // 1193: 1000.15 Hz
constexpr uint32_t LongestPeriod = Pit::LongestCount; // 54.9 ms
static_assert(ClocksPerMs == 1193);

volatile uint64_t clocks = 0;  // input clocks up to the start of the current period
volatile uint32_t period = ClocksPerMs;
volatile bool swallowTick = false; // a tick already counted waits in the controller
volatile bool workSignalled = false;
uint64_t pausedMs = 0; // spent waiting on the clock (pauses, not work)
uint32_t ticksSeen = 0;

void TimerInterrupt() {
    if (swallowTick) {
        swallowTick = false;
        return;
    }
    clocks = clocks + period;
    if ((++ticksSeen & 63) == 0) StirEntropy(static_cast<uint32_t>(ReadTsc()));
}

void Program(uint32_t divisor) {
    Pit::StartPeriodic(divisor);
    period = divisor;
}

// With interrupts off: adds the part of the current period that has passed
// and starts a new period of the given length from now.
void Restart(uint32_t divisor) {
    uint32_t count = Pit::ReadCount();
    if (count == 0 || count > period) count = period;
    const bool tickWaiting = Pic::Requested(Pic::TimerLine);
    uint32_t passed = period - count;
    if (tickWaiting && !swallowTick) {
        // The period ended after the interrupts went off: it counts whole
        // now, and its interrupt, still to come, must not count again.
        passed = period;
        swallowTick = true;
    }
    clocks = clocks + passed;
    Program(divisor);
}

} // namespace

void StartTimer() {
    {
        InterruptGuard guard;
        Program(ClocksPerMs);
    }
    Pic::SetHandler(Pic::TimerLine, TimerInterrupt);
}

uint64_t Ticks() {
    InterruptGuard guard;
    return clocks / ClocksPerMs;
}

uint64_t PausedMs() { return pausedMs; }

void CountPause(uint64_t ms) { pausedMs += ms; }

void SignalWork() { workSignalled = true; }

bool TakeWork() {
    InterruptGuard guard;
    const bool was = workSignalled;
    workSignalled = false;
    return was;
}

bool WorkSignalled() { return workSignalled; }

void RestUntil(uint64_t deadlineMs) {
    // Interrupts are off: the caller looked for work with them off, so
    // nothing can slip in between that look and the halt.
    const uint64_t now = clocks / ClocksPerMs;
    if (deadlineMs <= now + 1) {
        // Within the next tick anyway: no reason to set the timer anew.
        WaitForInterrupt();
        return;
    }
    const uint64_t remaining = deadlineMs - now;
    Restart(remaining < LongestPeriod / ClocksPerMs ? static_cast<uint32_t>(remaining) * ClocksPerMs
                                                     : LongestPeriod);
    WaitForInterrupt(); // sti; hlt: the interrupt that ends the rest is not missed
    DisableInterrupts();
    Restart(ClocksPerMs);
    EnableInterrupts();
}

void SleepMs(uint32_t ms) {
    const uint64_t end = Ticks() + ms;
    for (;;) {
        DisableInterrupts();
        if (clocks / ClocksPerMs >= end) break;
        RestUntil(end);
    }
    EnableInterrupts();
}

} // namespace Pc
