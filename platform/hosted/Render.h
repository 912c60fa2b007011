// How the hosted machine shows the text screen: the glyph of a cell, the
// transcript rows of the headless machine, and the ANSI terminal renderer.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "platform/kit/TextScreen.h"
#include "platform/kit/Transcript.h"

namespace Hosted {

using Kit::System::Glyph;
using Kit::System::RowColors;
using Kit::System::RowText;
using Kit::System::ScreenText;

// The character a terminal is sent for a cell: bytes beyond ASCII would be
// taken for parts of UTF-8 characters and shift the columns, so they show as '?'.
inline char TerminalGlyph(char c) { return static_cast<unsigned char>(c) >= 0x80 ? '?' : Glyph(c); }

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
