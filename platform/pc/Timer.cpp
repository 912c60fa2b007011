// The programmable interval timer (channel 0, 1 kHz) and the CMOS clock.
#include "platform/pc/Cpu.h"
#include "platform/pc/Devices.h"
#include "platform/pc/Io.h"
#include "platform/pc/Pc.h"

namespace Pc {
namespace {

volatile uint64_t ticks = 0;
uint64_t pausedMs = 0; // spent waiting on the clock (pauses, not work)

void TimerInterrupt() {
    ticks = ticks + 1;
    if ((ticks & 63) == 0) StirEntropy(static_cast<uint32_t>(ReadTsc()));
}

uint8_t Cmos(uint8_t reg) {
    Out8(0x70, 0x80 | reg); // NMI stays off while the index is set
    return In8(0x71);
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
    constexpr uint32_t divisor = 1193; // 1.193182 MHz / 1193: 1000.15 Hz
    Out8(0x43, 0x34);                  // channel 0, low then high byte, rate generator
    Out8(0x40, divisor & 0xFF);
    Out8(0x40, divisor >> 8);
    SetIrqHandler(0, TimerInterrupt);
}

uint64_t Ticks() {
    InterruptGuard guard;
    return ticks;
}

uint64_t PausedMs() { return pausedMs; }

void SleepMs(uint32_t ms) {
    const uint64_t end = Ticks() + ms;
    while (Ticks() < end) WaitForInterrupt();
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
