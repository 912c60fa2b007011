// What the PC's own pieces share: a line built without the heap, and the
// panic screen.
#pragma once
#include <cstddef>
#include <cstdint>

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

// Clears the screen, shows the lines and stops the machine for good.
[[noreturn]] void ShowPanic(const char* const* lines, int count);
// Stops the processor for good (interrupts off).
[[noreturn]] void HaltForever();

} // namespace Pc
