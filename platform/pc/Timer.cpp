// The programmable interval timer (channel 0) and the CMOS clock.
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
#include "platform/pc/Cpu.h"
#include "platform/pc/Devices.h"
#include "platform/pc/Io.h"
#include "platform/pc/Pc.h"

namespace Pc {
namespace {

constexpr uint32_t ClocksPerMs = 1193;   // 1.193182 MHz / 1193: 1000.15 Hz
constexpr uint32_t LongestPeriod = 65535; // the 16-bit counter's reach: 54.9 ms

volatile uint64_t clocks = 0;  // input clocks up to the start of the current period
volatile uint32_t period = ClocksPerMs;
volatile bool swallowTick = false; // a tick already counted waits in the controller
volatile bool workSignalled = false;
volatile bool secondTurned = false;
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
    Out8(0x43, 0x34); // channel 0, low then high byte, rate generator
    Out8(0x40, divisor & 0xFF);
    Out8(0x40, (divisor >> 8) & 0xFF);
    period = divisor;
}

// With interrupts off: adds the part of the current period that has passed
// and starts a new period of the given length from now.
void Restart(uint32_t divisor) {
    Out8(0x43, 0x00); // latch channel 0's count
    uint32_t count = In8(0x40);
    count |= static_cast<uint32_t>(In8(0x40)) << 8;
    if (count == 0 || count > period) count = period;
    Out8(0x20, 0x0A); // the master controller's request register
    const bool tickWaiting = In8(0x20) & 0x01;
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

uint8_t Cmos(uint8_t reg) {
    Out8(0x70, 0x80 | reg); // NMI stays off while the index is set
    return In8(0x71);
}

void WriteCmos(uint8_t reg, uint8_t value) {
    Out8(0x70, 0x80 | reg);
    Out8(0x71, value);
}

// The real-time clock's update-ended interrupt: its second just turned.
void ClockInterrupt() {
    // Reading the flags lets the clock interrupt again.
    if (Cmos(0x0C) & 0x10) secondTurned = true;
}

bool UpdateInProgress() { return Cmos(0x0A) & 0x80; }

struct RtcReading {
    uint8_t second, minute, hour, day, month, year;
    bool operator==(const RtcReading&) const = default;
};

RtcReading ReadRaw() {
    // Wait out an update cycle (under 2 ms), bounded in case the clock is dead.
    for (int i = 0; i < 100000 && UpdateInProgress(); ++i) {
    }
    return RtcReading{Cmos(0x00), Cmos(0x02), Cmos(0x04), Cmos(0x07), Cmos(0x08), Cmos(0x09)};
}

int FromBcd(uint8_t v) { return (v & 0x0F) + (v >> 4) * 10; }

} // namespace

void StartTimer() {
    {
        InterruptGuard guard;
        Program(ClocksPerMs);
    }
    SetIrqHandler(0, TimerInterrupt);
}

uint64_t Ticks() {
    InterruptGuard guard;
    return clocks / ClocksPerMs;
}

uint64_t PausedMs() { return pausedMs; }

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

uint64_t PcClock::Milliseconds() {
    uint64_t now = Ticks();
    if (now == lastRead_) {
        const uint64_t before = now;
        WaitForInterrupt();
        now = Ticks();
        pausedMs += now - before;
    }
    lastRead_ = now;
    return now;
}

void PcClock::RestUntilNextSecond() {
    // The clock says when its second turns (the update-ended interrupt),
    // so the wait is one rest rather than a reading every millisecond. A
    // clock that never says so still ends the rest within a second.
    if (!interruptInstalled_) {
        SetIrqHandler(8, ClockInterrupt);
        interruptInstalled_ = true;
    }
    const uint64_t start = Ticks();
    const uint64_t deadline = start + 1000;
    DisableInterrupts();
    secondTurned = false;
    Cmos(0x0C);
    WriteCmos(0x0B, Cmos(0x0B) | 0x10); // update-ended interrupt on
    // A turn between the caller's reading and now would not interrupt: it
    // shows as a second other than the one last read.
    if (!UpdateInProgress() && Cmos(0x00) != lastSecond_) secondTurned = true;
    while (!secondTurned && clocks / ClocksPerMs < deadline) {
        RestUntil(deadline);
        DisableInterrupts();
    }
    WriteCmos(0x0B, Cmos(0x0B) & ~0x10);
    Cmos(0x0C);
    EnableInterrupts();
    const uint64_t end = Ticks();
    pausedMs += end - start;
    lastRead_ = end;
}

Kit::Machine::DateTime PcClock::Now() {
    Milliseconds(); // a clock read in a loop waits for the next tick
    // Read until two readings agree: one may straddle an update.
    RtcReading a = ReadRaw();
    for (int i = 0; i < 5; ++i) {
        RtcReading b = ReadRaw();
        if (a == b) break;
        a = b;
    }
    const uint8_t format = Cmos(0x0B);
    const bool binary = format & 0x04;
    const bool hours24 = format & 0x02;
    const bool pm = a.hour & 0x80;
    a.hour &= 0x7F;
    auto value = [binary](uint8_t v) { return binary ? static_cast<int>(v) : FromBcd(v); };
    lastSecond_ = a.second;
    Kit::Machine::DateTime t;
    t.second = value(a.second);
    t.minute = value(a.minute);
    t.hour = value(a.hour);
    if (!hours24) t.hour = (t.hour % 12) + (pm ? 12 : 0);
    t.day = value(a.day);
    t.month = value(a.month);
    t.year = 2000 + value(a.year);
    return t;
}

} // namespace Pc
