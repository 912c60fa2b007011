// How the hosted machine shows the text screen: the glyph of a cell, the
// transcript rows of the headless machine, and the ANSI terminal renderer.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "platform/kit/TextScreen.h"

namespace Hosted {

// The character a cell shows: NUL and other control bytes are blank cells.
inline char Glyph(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u < 0x20 || u == 0x7f) ? ' ' : c;
}

// The character a terminal is sent for a cell: bytes beyond ASCII would be
// taken for parts of UTF-8 characters and shift the columns, so they show as '?'.
inline char TerminalGlyph(char c) { return static_cast<unsigned char>(c) >= 0x80 ? '?' : Glyph(c); }

// One screen row as text, trailing blanks removed.
std::string RowText(const Kit::System::TextScreen& screen, int row);

// The whole screen as text: every row (as RowText gives it) and a line end.
std::string ScreenText(const Kit::System::TextScreen& screen);

// One screen row's colours: two hex digits (foreground, background) per cell.
std::string RowColors(const Kit::System::TextScreen& screen, int row);

// Keeps track of what an ANSI terminal shows and produces the bytes that
// bring it up to date with the screen: only changed cells are drawn, and
// scrolling is done by the terminal itself. The 80x25 screen sits in the
// terminal's top left corner.
class TerminalRenderer {
public:
    // Appends to out what the terminal needs to show screen.
    void Render(const Kit::System::TextScreen& screen, std::string& out);
    // The terminal's content is unknown (first draw, resize): draw it all.
    void Invalidate() { known_ = false; }

    // SGR parameters for a console colour pair (exposed for tests).
    static std::string ColorCode(Kit::System::ConsoleColor fg, Kit::System::ConsoleColor bg);

private:
    struct Shown {
        char ch = ' ';
        int8_t fg = -1; // -1: unknown, always redrawn
        int8_t bg = -1;
    };
    std::array<std::array<Shown, Kit::System::TextScreen::Columns>, Kit::System::TextScreen::Rows> shown_{};
    bool known_ = false;
    uint64_t scrolls_ = 0;
    int cursorColumn_ = -1;
    int cursorRow_ = -1;
};

} // namespace Hosted
