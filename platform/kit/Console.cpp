#include "platform/kit/Console.h"

#include <cstddef>

#include "platform/kit/Exception.h"
#include "platform/kit/Machine.h"
#include "platform/kit/TextScreen.h"
#include "platform/kit/VFS.h"

namespace Kit::System {

namespace {

// How often a network card that does not signal its frames is looked at
// while the system waits for a key: neighbours get their ARP and ping
// answers within this time.
constexpr int NetworkPollMs = 10;

// Waits for the next key, running the platform's background work meanwhile.
// That work is the network's; it says how long the wait may last before its
// next round. Without a card, or with one whose frames end the wait as they
// arrive, the wait blocks until a key (or a frame) comes, so a machine idling
// at a prompt costs nothing; a card that must be polled bounds it.
Machine::KeyEvent NextKey() {
    Machine::Keyboard* keyboard = Machine::Current().keyboard;
    if (!keyboard) throw Exception("No keyboard attached");
    Screen().Refresh();
    // Between two operations the disk holds all that was done: it is marked
    // clean while the machine waits, so switching a PC off at a prompt (as
    // people do) needs no check at the next start. The next change marks it
    // in use again first.
    FileSystem::VFSManager::MarkVolumesClean();
    for (;;) {
        int wait = Machine::Idle();
        const Machine::FrameDevice* card = Machine::Current().network;
        if (card && !card->SignalsArrival() && (wait < 0 || wait > NetworkPollMs)) wait = NetworkPollMs;
        if (auto key = keyboard->Poll(wait)) return *key;
    }
}

// A line being typed at the cursor. The screen may scroll under it, so its
// start is kept as a row plus the screen's scroll count at that moment.
// A hidden line (a password) is edited the same way, cursor and all, but its
// cells are written as blanks: the typed characters never reach the screen,
// while the moving cursor shows that each key arrived.
class LineEditor {
public:
    explicit LineEditor(bool hidden)
        : screen_(Screen()), hidden_(hidden), startColumn_(screen_.CursorColumn()), startRow_(screen_.CursorRow()),
          scrolls_(screen_.ScrollCount()) {}

    // The line, or nullopt when a character was refused for want of room.
    std::optional<std::string> Run() {
        for (;;) {
            const Machine::KeyEvent key = NextKey();
            switch (key.key) {
            case ConsoleKey::Enter:
                Place(line_.size());
                screen_.Put('\n');
                screen_.Refresh();
                if (refused_) return std::nullopt;
                return line_;
            case ConsoleKey::Backspace:
                if (pos_ > 0) {
                    line_.erase(--pos_, 1);
                    Redraw(pos_, 1);
                }
                break;
            case ConsoleKey::LeftArrow:
                if (pos_ > 0) Move(pos_ - 1);
                break;
            case ConsoleKey::RightArrow:
                if (pos_ < line_.size()) Move(pos_ + 1);
                break;
            default:
                if (key.keyChar == '\0') break;
                if (line_.size() < MaxLength()) {
                    line_.insert(pos_, 1, key.keyChar);
                    ++pos_;
                    Redraw(pos_ - 1, 0);
                } else {
                    // The line is no longer what was typed, whatever is
                    // erased after this: it is refused as a whole at Enter.
                    refused_ = true;
                }
                break;
            }
        }
    }

private:
    // The line stays on the screen: it may fill every row but the one that
    // holds the cursor at its end.
    std::size_t MaxLength() const {
        return static_cast<std::size_t>((TextScreen::Rows - 1) * TextScreen::Columns - startColumn_);
    }

    void Place(std::size_t index) {
        const long long firstRow = startRow_ - static_cast<long long>(screen_.ScrollCount() - scrolls_);
        const long long linear = startColumn_ + static_cast<long long>(index);
        long long row = firstRow + linear / TextScreen::Columns;
        long long column = linear % TextScreen::Columns;
        if (row < 0) {
            row = 0;
            column = 0;
        }
        if (row >= TextScreen::Rows) {
            row = TextScreen::Rows - 1;
            column = TextScreen::Columns - 1;
        }
        screen_.SetCursor(static_cast<int>(column), static_cast<int>(row));
    }

    void Move(std::size_t pos) {
        pos_ = pos;
        Place(pos_);
        screen_.Refresh();
    }

    // Writes the line from index on, blanks `erased` cells after its end, and
    // puts the cursor back at the editing position.
    void Redraw(std::size_t from, std::size_t erased) {
        Place(from);
        for (std::size_t i = from; i < line_.size(); ++i) screen_.Put(hidden_ ? ' ' : line_[i]);
        for (std::size_t i = 0; i < erased; ++i) screen_.Put(' ');
        Place(pos_);
        screen_.Refresh();
    }

    TextScreen& screen_;
    bool hidden_;
    int startColumn_;
    int startRow_;
    uint64_t scrolls_;
    std::string line_;
    std::size_t pos_ = 0;
    bool refused_ = false;
};

} // namespace

void Console::Write(std::string_view text) {
    Screen().Write(text);
    Screen().Refresh();
}

void Console::Write(char c) {
    Screen().Put(c);
    Screen().Refresh();
}

void Console::WriteLine(std::string_view text) {
    Screen().Write(text);
    Screen().Put('\n');
    Screen().Refresh();
}

std::optional<std::string> Console::ReadLine() { return LineEditor(false).Run(); }

std::optional<std::string> Console::ReadLineHidden() { return LineEditor(true).Run(); }

ConsoleKeyInfo Console::ReadKey(bool echo) {
    const Machine::KeyEvent key = NextKey();
    if (echo && key.keyChar != '\0') Write(key.keyChar);
    return ConsoleKeyInfo{key.key, key.keyChar};
}

void Console::Clear() { Screen().Clear(); }

void Console::SetForegroundColor(ConsoleColor color) { Screen().SetForeground(color); }
void Console::SetBackgroundColor(ConsoleColor color) { Screen().SetBackground(color); }
ConsoleColor Console::ForegroundColor() { return Screen().Foreground(); }
ConsoleColor Console::BackgroundColor() { return Screen().Background(); }

void Console::ResetColor() {
    Screen().SetForeground(ConsoleColor::White);
    Screen().SetBackground(ConsoleColor::Black);
}

int Console::CursorLeft() { return Screen().CursorColumn(); }
int Console::CursorTop() { return Screen().CursorRow(); }

bool Console::SetCursorPosition(int column, int row) {
    if (!Screen().SetCursor(column, row)) return false;
    Screen().Refresh();
    return true;
}

void Console::Beep(int frequencyHz, int durationMs) {
    Screen().Refresh();
    if (Machine::Display* display = Machine::Current().display) display->Beep(frequencyHz, durationMs);
}

} // namespace Kit::System
