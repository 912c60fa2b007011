#include "platform/hosted/Render.h"

namespace Hosted {

using Kit::System::ConsoleColor;
using Kit::System::TextScreen;

std::string TerminalRenderer::ColorCode(ConsoleColor fg, ConsoleColor bg) {
    // Console colours count blue, green, red; ANSI colours red, green, blue.
    static const int ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    const int f = static_cast<int>(fg) & 15;
    const int b = static_cast<int>(bg) & 7;
    return std::to_string(f < 8 ? 30 + ansi[f] : 90 + ansi[f - 8]) + ";" + std::to_string(40 + ansi[b]);
}

namespace {
void MoveTo(std::string& out, int column, int row) {
    out += "\x1b[";
    out += std::to_string(row + 1);
    out += ';';
    out += std::to_string(column + 1);
    out += 'H';
}
} // namespace

void TerminalRenderer::Render(const TextScreen& screen, std::string& out) {
    const std::size_t start = out.size();
    if (!known_) {
        out += "\x1b[0m\x1b[2J";
        for (auto& row : shown_) row.fill(Shown{});
        known_ = true;
    } else if (screen.ScrollCount() != scrolls_) {
        const uint64_t lines = screen.ScrollCount() - scrolls_;
        if (lines < static_cast<uint64_t>(TextScreen::Rows)) {
            // Let the terminal move the rows up (its scroll region is the
            // screen's 25 rows); only the new bottom rows are drawn.
            out += "\x1b[0m";
            MoveTo(out, 0, TextScreen::Rows - 1);
            out.append(static_cast<std::size_t>(lines), '\n');
            const int n = static_cast<int>(lines);
            for (int r = 0; r + n < TextScreen::Rows; ++r) shown_[r] = shown_[r + n];
            for (int r = TextScreen::Rows - n; r < TextScreen::Rows; ++r) shown_[r].fill(Shown{});
        } else {
            for (auto& row : shown_) row.fill(Shown{});
        }
        cursorRow_ = -1;
    }
    scrolls_ = screen.ScrollCount();

    int fg = -1, bg = -1;       // colours the terminal is set to
    int atColumn = -1, atRow = -1; // where the terminal's cursor stands
    bool hidden = false;
    for (int r = 0; r < TextScreen::Rows; ++r) {
        for (int c = 0; c < TextScreen::Columns; ++c) {
            const auto& cell = screen.At(c, r);
            const char glyph = TerminalGlyph(cell.ch);
            const int cf = static_cast<int>(cell.fg) & 15;
            const int cb = static_cast<int>(cell.bg) & 7;
            Shown& s = shown_[r][c];
            if (s.ch == glyph && s.fg == cf && s.bg == cb) continue;
            if (!hidden) {
                out += "\x1b[?25l";
                hidden = true;
            }
            if (atRow != r || atColumn != c) MoveTo(out, c, r);
            if (cf != fg || cb != bg) {
                out += "\x1b[0;";
                out += ColorCode(cell.fg, cell.bg);
                out += 'm';
                fg = cf;
                bg = cb;
            }
            out += glyph;
            s = Shown{glyph, static_cast<int8_t>(cf), static_cast<int8_t>(cb)};
            atRow = r;
            atColumn = c + 1;
        }
    }
    const bool moved = screen.CursorColumn() != cursorColumn_ || screen.CursorRow() != cursorRow_;
    if (hidden || moved || out.size() != start) {
        MoveTo(out, screen.CursorColumn(), screen.CursorRow());
        out += "\x1b[?25h";
        cursorColumn_ = screen.CursorColumn();
        cursorRow_ = screen.CursorRow();
    }
}

} // namespace Hosted
