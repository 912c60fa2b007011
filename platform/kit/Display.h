// The display a home gives the text screen model (Machine::Board::display).
// It stands apart from the board so that the screen model, which the board's
// installation reaches, needs nothing of the board.
#pragma once

namespace Kit::System {
class TextScreen;
}

namespace Kit::Machine {

// Where the text screen becomes visible. The screen model calls these after
// it changed; a display may redraw lazily.
class Display {
public:
    virtual ~Display() = default;
    virtual void Refresh(const System::TextScreen& screen) = 0;
    // A row leaves the screen: scrolled off the top, or wiped by a clear.
    virtual void RowDiscarded(const System::TextScreen& screen, int row) { (void)screen; (void)row; }
    virtual void Beep(int frequencyHz, int durationMs) = 0;
};

} // namespace Kit::Machine
