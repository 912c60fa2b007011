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
// bring it up to date with the screen. The 80x25 screen sits in the
// terminal's top left corner, in a scroll region of its 25 rows, with
// automatic wrapping off.
//
// The terminal does the bulk work itself: rows scroll up by a line feed at
// the bottom row, blank runs are erased (to the end of a row, or the whole
// screen) rather than written out, and only cells that changed are drawn,
// each once. Erasing and scrolling fill with the current colours, so the
// colours are always set before either.
class TerminalRenderer {
public:
    // Appends to out what the terminal needs to show screen.
    void Render(const Kit::System::TextScreen& screen, std::string& out);
    // The terminal's content is unknown (first draw, resize): draw it all.
    void Invalidate() { known_ = false; }

    // SGR parameters for a console colour pair (exposed for tests).
    static std::string ColorCode(Kit::System::ConsoleColor fg, Kit::System::ConsoleColor bg);

private:
    using Cell = Kit::System::Cell;
    using Row = std::array<Cell, Kit::System::TextScreen::Columns>;

    // A row of the terminal brought up to date with a row of the screen.
    void DrawRow(const Row& want, int row, std::string& out);
    // Makes the cells from column `from` on blank in the colours of `blank`.
    void EraseToEnd(const Cell& blank, int from, int row, std::string& out);
    void Draw(const Cell& cell, int column, int row, const Row& want, std::string& out);
    void MoveTo(int column, int row, std::string& out, bool last = false);
    void SetColors(const Cell& cell, std::string& out);
    void Fill(const Cell& blank);

    // What the terminal shows: cells in the screen's terms (glyph as sent,
    // colours as the console numbers them), kept row for row.
    std::array<Row, Kit::System::TextScreen::Rows> shown_{};
    bool known_ = false;
    uint64_t scrolls_ = 0;
    // The terminal's cursor (-1: not known) and its colours (-1: not known).
    int column_ = -1;
    int row_ = -1;
    int fg_ = -1;
    int bg_ = -1;
    bool hidden_ = false;
};

} // namespace Hosted
