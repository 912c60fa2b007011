// The text console the system writes to and reads keys from: an 80x25 screen
// with sixteen colours, a line input and a single-key read.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/kit/ConsoleColor.h"

namespace Kit::System {

// Key codes of the keyboard driver. Keys not listed come as None with their
// character (letters, digits, punctuation, the blank).
enum class ConsoleKey : int {
    None = 0, Backspace = 8, Tab = 9, Enter = 13, Escape = 27, Spacebar = 32,
    PageUp = 33, PageDown = 34, End = 35, Home = 36, LeftArrow = 37, UpArrow = 38,
    RightArrow = 39, DownArrow = 40, Insert = 45, Delete = 46, F1 = 112, F2 = 113,
    F3 = 114, F4 = 115, F5 = 116, F6 = 117, F7 = 118, F8 = 119, F9 = 120, F10 = 121,
    F11 = 122, F12 = 123,
};

struct ConsoleKeyInfo {
    ConsoleKey Key;
    char KeyChar; // '\0' for a key that carries no character
};

class Console {
public:
    static constexpr int Columns = 80;
    static constexpr int Rows = 25;

    static void Write(std::string_view text);
    static void Write(char c);
    static void WriteLine(std::string_view text = {});

    // Reads one line, echoing what is typed; Backspace, Left and Right edit.
    // Only keys that carry a character are entered. Enter moves to the next
    // row; the line comes back without its end. The line must stay on the
    // screen: once it fills every row but the cursor's, further characters
    // are refused, and the line comes back as nullopt, never cut short (what
    // the user meant is not known).
    static std::optional<std::string> ReadLine();
    // The same, but nothing typed reaches the screen (passwords): the cursor
    // moves over blank cells as the line is typed and edited.
    static std::optional<std::string> ReadLineHidden();
    // Blocks for one key. With echo, a key that carries a character prints it.
    static ConsoleKeyInfo ReadKey(bool echo = true);

    // Blanks the screen in the current background colour; cursor home.
    static void Clear();
    static void SetForegroundColor(ConsoleColor color);
    static void SetBackgroundColor(ConsoleColor color);
    static ConsoleColor ForegroundColor();
    static ConsoleColor BackgroundColor();
    // White on black.
    static void ResetColor();

    static int CursorLeft();
    static int CursorTop();
    // Refuses (returns false, cursor unchanged) columns outside 0..79 and rows
    // outside 0..24.
    static bool SetCursorPosition(int column, int row);

    // Sounds a tone and returns when it has ended.
    static void Beep(int frequencyHz = 800, int durationMs = 200);
};

} // namespace Kit::System
