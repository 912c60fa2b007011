#include "src/Window/WindowStyle.h"

#include "platform/kit/Console.h"

using Kit::System::Console;
using Kit::System::ConsoleColor;

// A bar of exactly 80 cells for titles up to 79 characters; a longer title is
// written whole and runs on to the next row.
void WindowStyle::Set(const std::string& title) {
    const std::size_t fill = title.size() < 79 ? 79 - title.size() : 0;
    Console::SetBackgroundColor(ConsoleColor::White);
    Console::SetForegroundColor(ConsoleColor::Black);
    Console::WriteLine(" " + title + std::string(fill, ' '));
    Console::ResetColor();
}
