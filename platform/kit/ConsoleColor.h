// The sixteen colours of the text console, shared by the console and the
// screen model beneath it.
#pragma once
#include <cstdint>

namespace Kit::System {

enum class ConsoleColor : uint8_t {
    Black = 0, DarkBlue = 1, DarkGreen = 2, DarkCyan = 3, DarkRed = 4, DarkMagenta = 5,
    DarkYellow = 6, Gray = 7, DarkGray = 8, Blue = 9, Green = 10, Cyan = 11, Red = 12,
    Magenta = 13, Yellow = 14, White = 15,
};

} // namespace Kit::System
