// The machine's screen as the unit tests read it: its non-blank rows, each
// without trailing blanks and ended by a line feed.
#pragma once
#include <string>

#include "platform/kit/TextScreen.h"

namespace TestSupport {

inline std::string ScreenText() {
    std::string text;
    for (int row = 0; row < Kit::System::TextScreen::Rows; ++row) {
        std::string line;
        for (int col = 0; col < Kit::System::TextScreen::Columns; ++col) line += Kit::System::Screen().At(col, row).ch;
        while (!line.empty() && line.back() == ' ') line.pop_back();
        if (!line.empty()) text += line + "\n";
    }
    return text;
}

} // namespace TestSupport
