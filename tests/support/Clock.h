// A clock for tests that moves only when the test or a reading moves it.
// Milliseconds() first moves on by msPerReading (the headless machine moves a
// millisecond at every read); Now() first moves on by msPerDateReading, then
// tells start (the date at millisecond 0) plus the whole seconds gone by.
#pragma once
#include <cstdint>

#include "platform/kit/Machine.h"

namespace TestClocks {

class FakeClock : public Kit::Machine::Clock {
public:
    explicit FakeClock(Kit::Machine::DateTime start = {}, uint64_t ms = 0, uint64_t msPerReading = 0,
                       uint64_t msPerDateReading = 0)
        : start(start), ms(ms), msPerReading(msPerReading), msPerDateReading(msPerDateReading) {}

    Kit::Machine::DateTime start{};
    uint64_t ms = 0;
    uint64_t msPerReading = 0;
    uint64_t msPerDateReading = 0;
    bool canRest = false; // RestUntilNextSecond moves on to the next second
    int rests = 0;

    uint64_t Milliseconds() override { return ms += msPerReading; }
    Kit::Machine::DateTime Now() override {
        ms += msPerDateReading;
        const uint64_t total = (static_cast<uint64_t>(start.hour) * 60 + start.minute) * 60 + start.second + ms / 1000;
        Kit::Machine::DateTime t = start;
        t.second = static_cast<int>(total % 60);
        t.minute = static_cast<int>(total / 60 % 60);
        t.hour = static_cast<int>(total / 3600 % 24);
        return t;
    }
    void RestUntilNextSecond() override {
        ++rests;
        if (canRest) ms = (ms / 1000 + 1) * 1000;
    }
};

} // namespace TestClocks
