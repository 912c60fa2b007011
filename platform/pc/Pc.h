// What the PC's own pieces share: the serial ports, the panic screen, the
// start-up steps and the devices as the board sees them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace Pc {

// A line built without the heap, for reports made when it may be broken.
class FixedLine {
public:
    FixedLine& Append(const char* text) {
        while (*text && length_ < sizeof(text_) - 1) text_[length_++] = *text++;
        text_[length_] = '\0';
        return *this;
    }
    FixedLine& AppendHex(uint32_t value) {
        static const char digits[] = "0123456789ABCDEF";
        char buffer[9];
        for (int i = 7; i >= 0; --i, value >>= 4) buffer[i] = digits[value & 15];
        buffer[8] = '\0';
        return Append(buffer);
    }
    FixedLine& AppendDecimal(uint32_t value) {
        char buffer[11];
        int i = 10;
        buffer[i] = '\0';
        do {
            buffer[--i] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value);
        return Append(buffer + i);
    }
    const char* Text() const { return text_; }

private:
    char text_[96] = {};
    std::size_t length_ = 0;
};

// COM1 mirrors the screen's transcript (rows as they leave the screen, the
// final screen when the machine stops); COM2 carries machine events ("wait"
// when the keyboard is asked for a key it does not have, "beep F MS",
// "halt", "poweroff"...). A port that is not there is left alone.
namespace Serial {
void Initialize();
void Transcript(std::string_view text);
void Event(std::string_view text, std::string_view more = {});
} // namespace Serial

// Clears the screen, shows the lines and stops the machine for good.
[[noreturn]] void ShowPanic(const char* const* lines, int count);
// Stops the processor for good (interrupts off).
[[noreturn]] void HaltForever();

// Milliseconds since the timer started, and waiting on it.
uint64_t Ticks();
void SleepMs(uint32_t ms);
// Halts until an interrupt or the deadline (in Ticks), whichever comes
// first, with the timer quiet in between. Called with interrupts off, after
// the caller saw nothing to do; returns with them on.
void RestUntil(uint64_t deadlineMs);
// A device's interrupt says there is work for the system (a frame came):
// a wait for a key ends early so that it is seen to.
void SignalWork();
bool WorkSignalled();
bool TakeWork();
// Milliseconds the system spent polling the clock in a wait loop.
uint64_t PausedMs();

} // namespace Pc
