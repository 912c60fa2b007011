#include "platform/hosted/Render.h"

#include <cstring>

namespace Hosted {

using Kit::System::Cell;
using Kit::System::ConsoleColor;
using Kit::System::TextScreen;

namespace {

constexpr int Columns = TextScreen::Columns;
constexpr int Rows = TextScreen::Rows;

// Console colours count blue, green, red; ANSI colours red, green, blue.
constexpr int Ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

int Fg(const Cell& c) { return static_cast<int>(c.fg) & 15; }
int Bg(const Cell& c) { return static_cast<int>(c.bg) & 7; }
bool Blank(const Cell& c) { return TerminalGlyph(c.ch) == ' '; }

int FgCode(int f) { return f < 8 ? 30 + Ansi[f] : 90 + Ansi[f - 8]; }
int BgCode(int b) { return 40 + Ansi[b]; }

// Two cells the terminal shows alike.
bool Same(const Cell& a, const Cell& b) {
    return TerminalGlyph(a.ch) == TerminalGlyph(b.ch) && Fg(a) == Fg(b) && Bg(a) == Bg(b);
}

bool SameColors(const Cell& a, const Cell& b) { return Fg(a) == Fg(b) && Bg(a) == Bg(b); }

Cell BlankLike(const Cell& c) { return Cell{' ', static_cast<ConsoleColor>(Fg(c)), static_cast<ConsoleColor>(Bg(c))}; }

void Number(std::string& out, int n) { out += std::to_string(n); }

// The colours of the screen's most common blank cell: what a full erase
// leaves, so that the fewest cells are drawn after it.
Cell CommonBlank(const TextScreen& screen) {
    int counts[16 * 8] = {};
    for (int r = 0; r < Rows; ++r)
        for (int c = 0; c < Columns; ++c) {
            const Cell& cell = screen.At(c, r);
            if (Blank(cell)) ++counts[Fg(cell) * 8 + Bg(cell)];
        }
    int best = 15 * 8; // white on black when nothing is blank
    for (int i = 0; i < 16 * 8; ++i)
        if (counts[i] > counts[best]) best = i;
    return Cell{' ', static_cast<ConsoleColor>(best / 8), static_cast<ConsoleColor>(best % 8)};
}

// The whole screen is blank in the colours of `blank` (a cleared screen).
bool AllBlank(const TextScreen& screen, const Cell& blank) {
    for (int r = 0; r < Rows; ++r)
        for (int c = 0; c < Columns; ++c) {
            const Cell& cell = screen.At(c, r);
            if (!Blank(cell) || !SameColors(cell, blank)) return false;
        }
    return true;
}

const std::array<Cell, Columns>& RowOf(const TextScreen& screen, int row) { return screen.RowCells(row); }

} // namespace

std::string TerminalRenderer::ColorCode(ConsoleColor fg, ConsoleColor bg) {
    const int f = static_cast<int>(fg) & 15;
    const int b = static_cast<int>(bg) & 7;
    return std::to_string(FgCode(f)) + ";" + std::to_string(BgCode(b));
}

void TerminalRenderer::Fill(const Cell& blank) {
    for (auto& row : shown_) row.fill(BlankLike(blank));
}

void TerminalRenderer::SetColors(const Cell& cell, std::string& out) {
    const int f = Fg(cell), b = Bg(cell);
    if (f == fg_ && b == bg_) return;
    out += "\x1b[";
    if (f != fg_) Number(out, FgCode(f));
    if (f != fg_ && b != bg_) out += ';';
    if (b != bg_) Number(out, BgCode(b));
    out += 'm';
    fg_ = f;
    bg_ = b;
}

void TerminalRenderer::MoveTo(int column, int row, std::string& out, bool last) {
    if (row_ == row && column_ == column) return;
    if (row_ == row) {
        if (column == 0) {
            out += '\r';
        } else if (column_ >= 0) {
            const int n = column > column_ ? column - column_ : column_ - column;
            out += "\x1b[";
            if (n > 1) Number(out, n);
            out += column > column_ ? 'C' : 'D';
        } else {
            out += "\x1b[";
            Number(out, column + 1);
            out += 'G';
        }
    } else if (row_ >= 0 && row == row_ + 1 && column == 0) {
        // Down one row above the bottom: no scroll.
        out += "\r\n";
    } else {
        // A jump elsewhere: the cursor is hidden until it is back in place.
        if (!hidden_ && !last) {
            out += "\x1b[?25l";
            hidden_ = true;
        }
        out += "\x1b[";
        Number(out, row + 1);
        out += ';';
        Number(out, column + 1);
        out += 'H';
    }
    row_ = row;
    column_ = column;
}

void TerminalRenderer::Draw(const Cell& cell, int column, int row, const Row& want, std::string& out) {
    // A short run of cells in the current colours is cheaper written again
    // than skipped with a cursor move.
    bool rewrite = row_ == row && column_ >= 0 && column_ < column && column - column_ <= 4;
    for (int c = column_; rewrite && c < column; ++c) rewrite = Fg(want[c]) == fg_ && Bg(want[c]) == bg_;
    if (rewrite) {
        for (int c = column_; c < column; ++c) {
            out += TerminalGlyph(want[c].ch);
            shown_[row][c] = want[c];
        }
        column_ = column;
    }
    MoveTo(column, row, out);
    SetColors(cell, out);
    out += TerminalGlyph(cell.ch);
    shown_[row][column] = cell;
    // Without automatic wrapping the cursor stays on the last column.
    column_ = column + 1 < Columns ? column + 1 : -1;
}

void TerminalRenderer::EraseToEnd(const Cell& blank, int from, int row, std::string& out) {
    MoveTo(from, row, out);
    SetColors(blank, out);
    out += "\x1b[K";
    for (int c = from; c < Columns; ++c) shown_[row][c] = BlankLike(blank);
}

void TerminalRenderer::DrawRow(const Row& want, int row, std::string& out) {
    Row& shown = shown_[row];
    if (std::memcmp(want.data(), shown.data(), sizeof want) == 0) return;
    // The row's tail of blanks in one colour: erased, not written.
    int tail = Columns;
    const Cell& last = want[Columns - 1];
    if (Blank(last)) {
        tail = Columns - 1;
        while (tail > 0 && Blank(want[tail - 1]) && SameColors(want[tail - 1], last)) --tail;
    }
    for (int c = 0; c < tail; ++c)
        if (!Same(shown[c], want[c])) Draw(want[c], c, row, want, out);
    int from = tail;
    while (from < Columns && Same(shown[from], want[from])) ++from;
    if (from == Columns) return;
    if (Columns - from > 3) {
        EraseToEnd(last, from, row, out);
        return;
    }
    for (int c = from; c < Columns; ++c)
        if (!Same(shown[c], want[c])) Draw(want[c], c, row, want, out);
}

void TerminalRenderer::Render(const TextScreen& screen, std::string& out) {
    if (!known_ || screen.ScrollCount() - scrolls_ >= static_cast<uint64_t>(Rows)) {
        // Nothing shown is worth keeping: erase it all in the commonest
        // blank's colours, then draw what differs.
        if (!known_) {
            out += "\x1b[0m";
            fg_ = bg_ = -1;
            row_ = column_ = -1;
            hidden_ = false;
        }
        const Cell blank = CommonBlank(screen);
        SetColors(blank, out);
        out += "\x1b[2J";
        Fill(blank);
        known_ = true;
    } else if (screen.ScrollCount() != scrolls_) {
        const int lines = static_cast<int>(screen.ScrollCount() - scrolls_);
        // The rows that stay are brought up to date where they are now, so
        // that text written before the line break is drawn once, in its
        // place; then a line feed at the bottom row lets the terminal move
        // everything up, filling the new rows in the colours now set.
        for (int r = lines; r < Rows; ++r) DrawRow(RowOf(screen, r - lines), r, out);
        const Cell blank = BlankLike(screen.At(Columns - 1, Rows - 1));
        SetColors(blank, out);
        if (row_ != Rows - 1) MoveTo(column_ >= 0 ? column_ : 0, Rows - 1, out);
        out.append(static_cast<std::size_t>(lines), '\n');
        for (int r = 0; r + lines < Rows; ++r) shown_[r] = shown_[r + lines];
        for (int r = Rows - lines; r < Rows; ++r) shown_[r].fill(BlankLike(blank));
        // A line feed may also return the carriage (the terminal's output
        // settings decide): the column is not known.
        column_ = -1;
    }
    scrolls_ = screen.ScrollCount();

    // A cleared screen: one erase.
    if (std::memcmp(&RowOf(screen, 0), &shown_[0], sizeof(Row)) != 0) {
        const Cell blank = BlankLike(screen.At(0, 0));
        if (Blank(screen.At(0, 0)) && AllBlank(screen, blank)) {
            SetColors(blank, out);
            out += "\x1b[2J";
            Fill(blank);
        }
    }
    for (int r = 0; r < Rows; ++r) DrawRow(RowOf(screen, r), r, out);

    MoveTo(screen.CursorColumn(), screen.CursorRow(), out, true);
    if (hidden_) {
        out += "\x1b[?25h";
        hidden_ = false;
    }
}

} // namespace Hosted
