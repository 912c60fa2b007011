/*
 * Renders screen cells as text for transcripts and tests, mapping each character through Glyph.
 */
#include "platform/kit/Transcript.h"

namespace Kit::System {

std::string RowText(const TextScreen& screen, int row) {
    std::string text;
    text.reserve(TextScreen::Columns);
    for (int c = 0; c < TextScreen::Columns; ++c) text += Glyph(screen.At(c, row).ch);
    // On an all-blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the row becomes
    // empty.
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

std::string ScreenText(const TextScreen& screen) {
    std::string text;
    for (int r = 0; r < TextScreen::Rows; ++r) text += RowText(screen, r) + "\n";
    return text;
}

std::string RowColors(const TextScreen& screen, int row) {
    static const char hex[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * TextScreen::Columns);
    for (int c = 0; c < TextScreen::Columns; ++c) {
        const auto& cell = screen.At(c, row);
        // Only the low four bits of each colour are used, so a value of 12 writes 'c'.
        text += hex[static_cast<int>(cell.fg) & 15];
        text += hex[static_cast<int>(cell.bg) & 15];
    }
    return text;
}

} // namespace Kit::System
