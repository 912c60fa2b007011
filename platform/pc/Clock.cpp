#include "platform/pc/Clock.h"

#include <string>

#include "platform/pc/Cmos.h"
#include "platform/pc/Io.h"
#include "platform/pc/Pic.h"
#include "platform/pc/Serial.h"
#include "platform/pc/Timer.h"

namespace Pc {
namespace {

volatile bool secondTurned = false;

// The real-time clock's update-ended interrupt: its second just turned.
void ClockInterrupt() {
    // Reading the flags lets the clock interrupt again.
    if (Cmos::Read(Cmos::StatusC) & Cmos::UpdateEnded) secondTurned = true;
}

struct RtcReading {
    uint8_t second, minute, hour, day, month, year;
    bool operator==(const RtcReading&) const = default;
};

RtcReading ReadRaw() {
    // Wait out an update cycle (under 2 ms), bounded in case the clock is dead.
    for (int i = 0; i < 100000 && Cmos::Updating(); ++i) {
    }
    return RtcReading{Cmos::Read(Cmos::Seconds), Cmos::Read(Cmos::Minutes), Cmos::Read(Cmos::Hours),
                      Cmos::Read(Cmos::Day),     Cmos::Read(Cmos::Month),   Cmos::Read(Cmos::Year)};
}

int FromBcd(uint8_t v) { return (v & 0x0F) + (v >> 4) * 10; }

int Decoded(uint8_t v) { return (Cmos::Read(Cmos::StatusB) & Cmos::Binary) ? static_cast<int>(v) : FromBcd(v); }

} // namespace

uint64_t PcClock::Milliseconds() {
    uint64_t now = Ticks();
    if (now == lastRead_) {
        const uint64_t before = now;
        WaitForInterrupt();
        now = Ticks();
        CountPause(now - before);
    }
    lastRead_ = now;
    return now;
}

void PcClock::RestUntilNextSecond() {
    // The clock says when its second turns (the update-ended interrupt),
    // so the wait is one rest rather than a reading every millisecond. A
    // clock that never says so still ends the rest within a second.
    if (!interruptInstalled_) {
        Pic::SetHandler(Pic::ClockLine, ClockInterrupt);
        interruptInstalled_ = true;
    }
    const uint64_t start = Ticks();
    const uint64_t deadline = start + 1000;
    DisableInterrupts();
    secondTurned = false;
    Cmos::Read(Cmos::StatusC);
    Cmos::Write(Cmos::StatusB, Cmos::Read(Cmos::StatusB) | Cmos::UpdateEndedInterrupt);
    // A turn between the caller's reading and now would not interrupt: it
    // shows as a second other than the one last read.
    if (!Cmos::Updating() && Cmos::Read(Cmos::Seconds) != lastSecond_) secondTurned = true;
    while (!secondTurned && Ticks() < deadline) {
        RestUntil(deadline);
        DisableInterrupts();
    }
    const bool turned = secondTurned;
    Cmos::Write(Cmos::StatusB, Cmos::Read(Cmos::StatusB) & ~Cmos::UpdateEndedInterrupt);
    Cmos::Read(Cmos::StatusC);
    EnableInterrupts();
    const uint64_t end = Ticks();
    CountPause(end - start);
    lastRead_ = end;
    if (turned) {
        // For a test driver: the second the clock turned to, at which of the
        // machine's milliseconds. Both come from one start, so a pause can
        // be judged against the clock whatever the boot before it took.
        Serial::Event("second " + std::to_string(Decoded(ReadRaw().second)) + " " + std::to_string(end));
    }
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
    const uint8_t format = Cmos::Read(Cmos::StatusB);
    const bool binary = format & Cmos::Binary;
    const bool hours24 = format & Cmos::Hours24;
    const bool pm = a.hour & Cmos::Pm;
    a.hour &= static_cast<uint8_t>(~Cmos::Pm);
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
