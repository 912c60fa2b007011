// The text screen as plain text: what a machine mirrors to a transcript (the
// headless machine's output, the PC's serial port) and what tests read.
#pragma once
#include <string>

#include "platform/kit/TextScreen.h"

namespace Kit::System {

// The character a cell shows: NUL and other control bytes are blank cells.
inline char Glyph(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u < 0x20 || u == 0x7f) ? ' ' : c;
}

// One screen row as text, trailing blanks removed.
std::string RowText(const TextScreen& screen, int row);

// The whole screen as text: every row (as RowText gives it) and a line end.
std::string ScreenText(const TextScreen& screen);

// One screen row's colours: two hex digits (foreground, background) per cell.
std::string RowColors(const TextScreen& screen, int row);

} // namespace Kit::System
