// The 80x25 text screen model: cells of a character and a colour attribute,
// a cursor that wraps after the 80th column and scrolls at the bottom.
#pragma once
#include <array>
#include <cstdint>
#include <string_view>

#include "platform/kit/ConsoleColor.h"

namespace Kit::Machine {
class Display;
}

namespace Kit::System {

struct Cell {
    char ch = ' ';
    ConsoleColor fg = ConsoleColor::White;
    ConsoleColor bg = ConsoleColor::Black;
};

class TextScreen {
public:
    static constexpr int Columns = 80;
    static constexpr int Rows = 25;

    explicit TextScreen(Machine::Display* display = nullptr) : display_(display) {}
    void AttachDisplay(Machine::Display* display) { display_ = display; }

    // Puts one character at the cursor. '\n' moves to the start of the next
    // row; '\r' to the start of this row; '\b' one column back without erasing.
    // Every other byte, NUL included, takes a cell.
    void Put(char c);
    void Write(std::string_view text);
    void Clear();

    bool SetCursor(int column, int row);
    int CursorColumn() const { return column_; }
    int CursorRow() const { return row_; }

    void SetForeground(ConsoleColor c) { fg_ = c; }
    // Bright backgrounds show as their dark counterparts.
    void SetBackground(ConsoleColor c) { bg_ = c; }
    ConsoleColor Foreground() const { return fg_; }
    ConsoleColor Background() const { return bg_; }
    // The background as the cells show it.
    ConsoleColor ShownBackground() const { return static_cast<ConsoleColor>(static_cast<int>(bg_) & 7); }

    const Cell& At(int column, int row) const { return cells_[row][column]; }
    const std::array<Cell, Columns>& RowCells(int row) const { return cells_[row]; }

    // How many rows have scrolled off the top since the screen was made; a
    // display uses it to scroll instead of redrawing everything.
    uint64_t ScrollCount() const { return scrolls_; }

    // Tells the display that cells changed (batched by callers).
    void Refresh();

private:
    void NewLine();
    void ScrollUp();
    // An empty cell in the current colours (clearing and scrolling use it).
    Cell Blank() const;

    std::array<std::array<Cell, Columns>, Rows> cells_{};
    int column_ = 0;
    int row_ = 0;
    ConsoleColor fg_ = ConsoleColor::White;
    ConsoleColor bg_ = ConsoleColor::Black;
    uint64_t scrolls_ = 0;
    Machine::Display* display_;
};

// The one screen of the machine.
TextScreen& Screen();

} // namespace Kit::System
