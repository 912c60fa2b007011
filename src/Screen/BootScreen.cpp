#include "src/Screen/BootScreen.h"

#include <array>
#include <string>
#include <string_view>

#include "platform/kit/Console.h"
#include "src/Command.h"

using Kit::System::Console;
using Kit::System::ConsoleColor;

namespace {

struct Letter {
    ConsoleColor color;
    std::array<std::string_view, 5> rows; // '#' a coloured cell, '.' a black one
};

// NORVIX in white, OS in yellow.
constexpr std::array<Letter, 8> Logo{{
    {ConsoleColor::White, {"##....##", "###...##", "##.##.##", "##...###", "##....##"}},
    {ConsoleColor::White, {"########", "##....##", "##....##", "##....##", "########"}},
    {ConsoleColor::White, {"######..", "##....##", "######..", "##..##..", "##....##"}},
    {ConsoleColor::White, {"##....##", "##....##", "##....##", ".##..##.", "...##..."}},
    {ConsoleColor::White, {"######", "..##..", "..##..", "..##..", "######"}},
    {ConsoleColor::White, {"##....##", ".##..##.", "...##...", ".##..##.", "##....##"}},
    {ConsoleColor::Yellow, {"########", "##....##", "##....##", "##....##", "########"}},
    {ConsoleColor::Yellow, {"######", "##....", "######", "....##", "######"}},
}};

// The colour of every cell of one logo row: a 2-cell margin, then the letters
// with 2 cells between any two of them.
std::string RowColours(int row) {
    std::string cells = "..";
    for (std::size_t i = 0; i < Logo.size(); ++i) {
        if (i > 0) cells += "..";
        for (char c : Logo[i].rows[row]) cells += c == '#' ? static_cast<char>(Logo[i].color) : '\0';
    }
    for (char& c : cells)
        if (c == '.') c = '\0';
    return cells; // each char is a ConsoleColor value; 0 is black
}

// Writes the row as runs of blanks, one background colour per run, up to its
// last coloured cell; the black cells after it keep what the clear left.
void DrawLogoRow(int row, bool last) {
    const std::string cells = RowColours(row);
    const std::size_t end = cells.find_last_not_of('\0') + 1;
    std::size_t start = 0;
    while (start < end) {
        std::size_t stop = start;
        while (stop < end && cells[stop] == cells[start]) ++stop;
        Console::SetBackgroundColor(static_cast<ConsoleColor>(cells[start]));
        Console::Write(std::string(stop - start, ' '));
        start = stop;
    }
    if (last) Console::ResetColor();
    Console::WriteLine();
}

} // namespace

// English only: the language setting has not been read yet at this point.
void BootScreen::Display() {
    Console::Clear();
    for (int i = 0; i < 7; ++i) Console::WriteLine();
    for (int row = 0; row < 5; ++row) DrawLogoRow(row, row == 4);
    for (int i = 0; i < 3; ++i) Console::WriteLine();
    // The banner's own name, not the system's: kept so on purpose.
    Console::WriteLine("                 TALMERIN OPERATING SYSTEM");
    Console::WriteLine("        A small bilingual console system, one person at a time");
    Console::WriteLine("                            Web site: not published yet");
    Command::Wait(4);
}
