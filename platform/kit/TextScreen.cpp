/*
 * Keeps the 80x25 cell grid and the cursor of the machine's one screen: characters go in through
 * Put, and rows move up through NewLine and ScrollUp. The attached display, when there is one, is
 * told of each row before it is lost and of each Refresh. Clear is the only step here that
 * refreshes by itself.
 */
#include "platform/kit/TextScreen.h"

#include "platform/kit/Display.h"

namespace Kit::System {

namespace {
bool Inside(int column, int row) {
    return column >= 0 && column < TextScreen::Columns && row >= 0 && row < TextScreen::Rows;
}
} // namespace

Cell TextScreen::Blank() const { return Cell{' ', fg_, ShownBackground()}; }

void TextScreen::Put(char c) {
    switch (c) {
    case '\n':
        NewLine();
        return;
    case '\r':
        column_ = 0;
        return;
    case '\b':
        if (column_ > 0) --column_;
        return;
    default:
        break;
    }
    // column_ is always below Columns here, because reaching it wraps at once below.
    cells_[row_][column_] = Cell{c, fg_, ShownBackground()};
    // The 80th character of a row takes the cursor straight to the next row,
    // so a full row followed by a line break leaves an empty row below it.
    if (++column_ == Columns) NewLine();
}

void TextScreen::Write(std::string_view text) {
    for (char c : text) Put(c);
}

void TextScreen::NewLine() {
    column_ = 0;
    if (row_ + 1 < Rows) {
        ++row_;
    } else {
        ScrollUp();
    }
}

void TextScreen::ScrollUp() {
    // The display sees row 0 before the shift overwrites it; the new bottom row takes the current
    // colours.
    if (display_) display_->RowDiscarded(*this, 0);
    for (int r = 1; r < Rows; ++r) cells_[r - 1] = cells_[r];
    cells_[Rows - 1].fill(Blank());
    ++scrolls_;
}

void TextScreen::Clear() {
    if (display_) {
        for (int r = 0; r < Rows; ++r) display_->RowDiscarded(*this, r);
    }
    const Cell blank = Blank();
    for (auto& row : cells_) row.fill(blank);
    column_ = 0;
    row_ = 0;
    Refresh();
}

// An out-of-range position is refused and leaves the cursor where it was.
bool TextScreen::SetCursor(int column, int row) {
    if (!Inside(column, row)) return false;
    column_ = column;
    row_ = row;
    return true;
}

void TextScreen::Refresh() {
    if (display_) display_->Refresh(*this);
}

TextScreen& Screen() {
    static TextScreen screen;
    return screen;
}

} // namespace Kit::System
