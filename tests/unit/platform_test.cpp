// The platform core: the screen model, the console's line input and keys,
// the kernel runner, the hardware queries, and the hosted machine's key
// readers, options and terminal renderer.
#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "platform/hosted/Headless.h"
#include "platform/hosted/Keys.h"
#include "platform/hosted/Options.h"
#include "platform/hosted/Render.h"
#include "platform/hosted/TerminalKeys.h"
#include "platform/kit/Console.h"
#include "platform/kit/Hardware.h"
#include "platform/kit/Kernel.h"
#include "platform/kit/Machine.h"
#include "platform/kit/TextScreen.h"
#include "tests/support/Clock.h"

namespace {

using Kit::Machine::KeyEvent;
using Kit::System::Console;
using Kit::System::ConsoleColor;
using Kit::System::ConsoleKey;
using Kit::System::TextScreen;

// Goes through Hosted::RowText. The tests below rely on it dropping trailing blanks ("Password: "
// reads back as "Password:") and showing a NUL cell as a space.
std::string Row(const TextScreen& s, int row) { return Hosted::RowText(s, row); }

// Remembers the rows the screen gives up, as the headless transcript does.
class RecordingDisplay : public Kit::Machine::Display {
public:
    // Text of each row handed to RowDiscarded, oldest first. The scroll and Clear tests compare
    // this list with what went off the screen.
    std::vector<std::string> discarded;
    // One (hz, ms) pair per Beep call, in call order.
    std::vector<std::pair<int, int>> beeps;
    // Ignored: the tests read the TextScreen cells directly rather than anything drawn.
    void Refresh(const TextScreen&) override {}
    void RowDiscarded(const TextScreen& s, int row) override { discarded.push_back(Row(s, row)); }
    void Beep(int hz, int ms) override { beeps.emplace_back(hz, ms); }
};

// ---------------------------------------------------------------- screen

TEST(TextScreen, EightiethCharacterMovesToTheNextRow) {
    // One row of the table: a run of 'x' followed by a single '\n', and where the cursor must
    // land.
    struct Case {
        int length;       // characters written, then a line break
        int cursorRow;    // where the next text starts
        bool emptyRowBelow;
    };
    // Worked cases: 80 x's fill row 0 and move the cursor to row 1 at once, so the '\n' goes on to
    // row 2 and leaves row 1 empty. 79 x's stop at column 79, and the '\n' lands on row 1. 160 x's
    // fill rows 0 and 1, wrap to row 2, and the '\n' reaches row 3.
    const Case cases[] = {{0, 1, false}, {79, 1, false}, {80, 2, true}, {81, 2, false}, {160, 3, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        TextScreen s;
        s.Write(std::string(static_cast<std::size_t>(c.length), 'x'));
        s.Put('\n');
        EXPECT_EQ(s.CursorRow(), c.cursorRow);
        EXPECT_EQ(s.CursorColumn(), 0);
        if (c.emptyRowBelow) {
            EXPECT_EQ(Row(s, c.cursorRow - 1), "");
        }
    }
    // Without a line break: the character written into column 79 moves the cursor to the start of
    // the next row straight away.
    TextScreen s;
    s.Write(std::string(79, 'x'));
    EXPECT_EQ(s.CursorColumn(), 79);
    s.Put('y');
    EXPECT_EQ(s.CursorColumn(), 0);
    EXPECT_EQ(s.CursorRow(), 1);
    EXPECT_EQ(s.At(79, 0).ch, 'y');
}

// Each "line i\n" takes one row, and the cursor then sits on the empty row 30. That needs 31 rows
// of a 25-row screen, so 6 rows scroll off.
TEST(TextScreen, ScrollsAtTheBottomAndReportsEachLostRow) {
    RecordingDisplay display;
    TextScreen s(&display);
    s.SetForeground(ConsoleColor::Red);
    for (int i = 0; i < 30; ++i) s.Write("line " + std::to_string(i) + "\n");
    // 30 lines and the cursor's empty row: six rows went off the top, in order.
    ASSERT_EQ(display.discarded.size(), 6u);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(display.discarded[static_cast<std::size_t>(i)], "line " + std::to_string(i));
    EXPECT_EQ(Row(s, 0), "line 6");
    EXPECT_EQ(Row(s, 23), "line 29");
    EXPECT_EQ(s.CursorRow(), 24);
    EXPECT_EQ(s.ScrollCount(), 6u);
    // A full last row scrolls at once: the cursor needs the row below it.
    s.Write(std::string(80, 'z'));
    EXPECT_EQ(Row(s, 23), std::string(80, 'z'));
    EXPECT_EQ(Row(s, 24), "");
    // The scrolled-in row is blank in the foreground set at the start (Red), not a default.
    EXPECT_EQ(s.At(0, 24).fg, ConsoleColor::Red); // new rows take the current colours
}

// Clear fills every cell with a blank in the current colours and homes the cursor. It reports each
// of the 25 rows it drops, empty ones included, to the display.
TEST(TextScreen, ClearUsesCurrentColoursAndShowsBrightBackgroundsDark) {
    RecordingDisplay display;
    TextScreen s(&display);
    s.Write("hello\nworld");
    s.SetForeground(ConsoleColor::Yellow);
    s.SetBackground(ConsoleColor::Blue); // bright: shown as dark blue
    s.Clear();
    // Background() gives back the colour as set (Blue), even though the cells hold the dark form.
    EXPECT_EQ(s.Background(), ConsoleColor::Blue);
    for (int r = 0; r < TextScreen::Rows; ++r) {
        for (int c = 0; c < TextScreen::Columns; ++c) {
            ASSERT_EQ(s.At(c, r).ch, ' ');
            ASSERT_EQ(s.At(c, r).fg, ConsoleColor::Yellow);
            ASSERT_EQ(s.At(c, r).bg, ConsoleColor::DarkBlue);
        }
    }
    EXPECT_EQ(s.CursorColumn(), 0);
    EXPECT_EQ(s.CursorRow(), 0);
    ASSERT_EQ(display.discarded.size(), 25u);
    EXPECT_EQ(display.discarded[0], "hello");
    EXPECT_EQ(display.discarded[1], "world");

    // Pairs of (background set, background stored in the cell): bright backgrounds become their
    // dark partner, and colours already dark stay as they are.
    const std::pair<ConsoleColor, ConsoleColor> shown[] = {
        {ConsoleColor::White, ConsoleColor::Gray},   {ConsoleColor::Yellow, ConsoleColor::DarkYellow},
        {ConsoleColor::Green, ConsoleColor::DarkGreen}, {ConsoleColor::DarkGray, ConsoleColor::Black},
        {ConsoleColor::DarkRed, ConsoleColor::DarkRed}, {ConsoleColor::Black, ConsoleColor::Black},
    };
    for (auto [set, cell] : shown) {
        s.SetBackground(set);
        s.SetForeground(ConsoleColor::White);
        // The cursor is homed each time so every iteration overwrites cell (0,0) with the colours
        // just set.
        s.SetCursor(0, 0);
        s.Put('a');
        EXPECT_EQ(s.At(0, 0).bg, cell) << static_cast<int>(set);
        EXPECT_EQ(s.At(0, 0).fg, ConsoleColor::White); // foregrounds stay bright
    }
}

// SetCursor reports whether the position fit on the 80x25 screen. A refused move must leave the
// cursor where it was, (3,4) here.
TEST(TextScreen, RefusesCursorPositionsOffTheScreen) {
    struct Case {
        int column, row;
        bool accepted;
    };
    // Edges on both sides: 79 and 24 are the last valid column and row, and 80, 25 and -1 are each
    // just outside.
    const Case cases[] = {{0, 0, true},   {79, 24, true}, {80, 0, false}, {0, 25, false}, {80, 25, false},
                          {-1, 0, false}, {0, -1, false}, {1000, 3, false}, {5, 12, true}};
    for (const auto& c : cases) {
        TextScreen s;
        s.SetCursor(3, 4);
        EXPECT_EQ(s.SetCursor(c.column, c.row), c.accepted) << c.column << "," << c.row;
        EXPECT_EQ(s.CursorColumn(), c.accepted ? c.column : 3);
        EXPECT_EQ(s.CursorRow(), c.accepted ? c.row : 4);
    }
}

// Control-character handling in Write: NUL is stored as a cell, '\b' only moves back, '\r' returns
// to column 0, and '\b' at column 0 stays put.
TEST(TextScreen, ControlCharactersAndNul) {
    TextScreen s;
    s.Write(std::string("ab\0c", 4));
    EXPECT_EQ(s.CursorColumn(), 4); // NUL takes a cell
    EXPECT_EQ(s.At(2, 0).ch, '\0');
    EXPECT_EQ(Row(s, 0), "ab c");
    s.Write("\bX"); // back one column without erasing, then overwrite
    EXPECT_EQ(Row(s, 0), "ab X");
    s.Write("\rY");
    EXPECT_EQ(Row(s, 0), "Yb X");
    s.SetCursor(0, 0);
    s.Write("\b"); // nothing left of column 0
    EXPECT_EQ(s.CursorColumn(), 0);
    EXPECT_EQ(s.CursorRow(), 0);
}

// ---------------------------------------------------------------- console

struct KeysRanOut : std::runtime_error {
    // Thrown by ScriptedKeyboard when its keys are used up, so a test can stop a read that never
    // sees Enter and then inspect the cursor mid-line.
    KeysRanOut() : std::runtime_error("keys ran out") {}
};

class ScriptedKeyboard : public Kit::Machine::Keyboard {
public:
    std::deque<KeyEvent> keys;
    // Each idle poll returns no key, which lets the idle-work tests count how often the wait loop
    // goes round.
    int idlePolls = 0; // answer "no key yet" this many times first
    // The timeout of every Poll call in order, idle ones included. A -1 here is the unlimited wait
    // the tests expect.
    std::vector<int> timeouts; // as each Poll was given
    std::optional<KeyEvent> Poll(int timeoutMs) override {
        timeouts.push_back(timeoutMs);
        if (idlePolls > 0) {
            --idlePolls;
            return std::nullopt;
        }
        // Reaching the end of the script means the code under test wanted more keys than were
        // given.
        if (keys.empty()) throw KeysRanOut();
        KeyEvent k = keys.front();
        keys.pop_front();
        return k;
    }
};

// Carries the reason passed to Stop out through the exception, so a test can check why the machine
// stopped.
struct PowerStopped : std::runtime_error {
    explicit PowerStopped(Kit::Machine::StopReason r) : std::runtime_error("stopped"), reason(r) {}
    Kit::Machine::StopReason reason;
};

class FakePower : public Kit::Machine::PowerControl {
public:
    int powerOffs = 0;
    // Returns after counting, so code that calls PowerOff must cope with it coming back (see the
    // Shutdown test).
    void PowerOff() override { ++powerOffs; } // a machine that ignores the request
    // Reboot and Stop are [[noreturn]], so the fake can only leave them by throwing. The
    // kernel-runner test catches this to see the halt.
    [[noreturn]] void Reboot() override { throw PowerStopped(Kit::Machine::StopReason::PoweredOff); }
    [[noreturn]] void Stop(Kit::Machine::StopReason r) override { throw PowerStopped(r); }
};

class FakeEntropy : public Kit::Machine::Entropy {
public:
    void Fill(std::span<uint8_t> out) override {
        // Every byte gets 0xA5, so a test can tell that the buffer came from this source.
        for (auto& b : out) b = 0xA5;
    }
};

// Keys for a text: each character, "\n" as Enter, and Hosted's names in braces.
std::deque<KeyEvent> Keys(const std::string& script) {
    // Keys are read from the script one byte per call of the lambda, which returns -1 once the
    // text is used up. Names the reader does not know throw std::invalid_argument (see the
    // hosted-key tests).
    std::size_t at = 0;
    Hosted::KeyScriptReader reader([&] { return at < script.size() ? static_cast<unsigned char>(script[at++]) : -1; });
    std::deque<KeyEvent> keys;
    while (auto k = reader.Next()) keys.push_back(*k);
    return keys;
}

class PlatformMachine : public ::testing::Test {
protected:
    // Every pointer the console and hardware queries use is wired to the fixture's fakes before
    // any Console call.
    void SetUp() override {
        board_.keyboard = &keyboard_;
        board_.display = &display_;
        board_.clock = &clock_;
        board_.power = &power_;
        board_.entropy = &entropy_;
        Kit::Machine::Install(board_);
        // Starts each test in the reset colours (white on black, as the colour test checks) with
        // the cursor at the top left.
        Console::ResetColor();
        Console::Clear();
        // Clear just reported all 25 rows to display_. Emptying the list leaves each test with
        // only the rows it caused.
        display_.discarded.clear();
    }
    void TearDown() override {
        // Static, so the board left installed outlives this fixture's members.
        static Kit::Machine::Board nothing; // leaves no dangling board behind
        Kit::Machine::Install(nothing);
    }
    // Reads the screen the Console writes to, through the same trimming as Row.
    static std::string ScreenRow(int row) { return Row(Kit::System::Screen(), row); }

    ScriptedKeyboard keyboard_;
    RecordingDisplay display_;
    // 2030-07-14 09:41:37 at 1234 ms after the start.
    TestClocks::FakeClock clock_{{2030, 7, 14, 9, 41, 36}, 1234};
    FakePower power_;
    FakeEntropy entropy_;
    // Installed in SetUp. Tests later change its network and ramMegabytes fields in place and
    // expect the console and hardware queries to see the change.
    Kit::Machine::Board board_;
};

TEST_F(PlatformMachine, LineInputEditsWithBackspaceLeftAndRight) {
    struct Case {
        const char* keys;
        const char* line;
    };
    // Each case ends with Enter. Keys with no character (Delete, Tab, arrows up and down, function
    // keys, Escape) neither edit nor enter anything.
    const Case cases[] = {
        {"abc\n", "abc"},
        {"abc{BKSP}{BKSP}x\n", "ax"},
        {"abc{LEFT}{LEFT}X\n", "aXbc"},          // typing inserts at the cursor
        {"ab{LEFT}{BKSP}\n", "b"},
        {"{BKSP}{LEFT}a{RIGHT}{RIGHT}b\n", "ab"}, // nothing to delete or pass
        {"abc{LEFT}{LEFT}{LEFT}{DEL}\n", "abc"}, // Delete is no editing key
        {"a{TAB}b{F1}{INS}{UP}{DOWN}{HOME}{END}{PGUP}{ESC}c\n", "abc"}, // no character, not entered
        {"a b  \n", "a b  "},
        {"\n", ""},
        {"xy{LEFT}{LEFT}{RIGHT}z\n", "xzy"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        Console::Clear();
        Console::Write("P> ");
        keyboard_.keys = Keys(c.keys);
        EXPECT_EQ(Console::ReadLine(), c.line);
        std::string shown = "P> " + std::string(c.line);
        // The screen must show the prompt followed by the returned line, with trailing blanks cut
        // as Row cuts them. For "a b  " that is "P> a b".
        EXPECT_EQ(ScreenRow(0), shown.substr(0, shown.find_last_not_of(' ') + 1));
        EXPECT_EQ(Console::CursorTop(), 1); // Enter moved to the next row
        EXPECT_EQ(Console::CursorLeft(), 0);
    }
}

TEST_F(PlatformMachine, LineInputAcrossRowsAndScrolling) {
    // Start near the bottom so that typing wraps and scrolls the screen; then
    // edit in the part that moved up.
    Console::SetCursorPosition(70, 24);
    std::string typed(20, 'a');
    for (std::size_t i = 0; i < typed.size(); ++i) typed[i] = static_cast<char>('a' + i);
    std::string script = typed + std::string(15, '#');
    script.resize(typed.size());
    // Trace: eleven LEFTs from the end (position 20) reach position 9, before 'j'. BKSP removes
    // 'i', and "XY" is inserted at position 8. The line becomes "abcdefghXYjklmnopqrst", 21
    // characters.
    script += "{LEFT}{LEFT}{LEFT}{LEFT}{LEFT}{LEFT}{LEFT}{LEFT}{LEFT}{LEFT}{LEFT}{BKSP}XY\n";
    keyboard_.keys = Keys(script);
    const auto line = Console::ReadLine();
    EXPECT_EQ(line, "abcdefghXYjklmnopqrst");
    // The first 10 characters stay on one row and the remaining 11 wrap. Enter then needs a row
    // below row 24 and scrolls once more, so the line sits on rows 22 and 23.
    EXPECT_EQ(ScreenRow(22).substr(70), "abcdefghXY");
    EXPECT_EQ(ScreenRow(23), "jklmnopqrst");
    EXPECT_EQ(Console::CursorTop(), 24);
    EXPECT_EQ(Console::CursorLeft(), 0);
}

TEST_F(PlatformMachine, LineTooLongForTheScreenIsRefusedWholeNeverCut) {
    // From column 3 the line may fill 24 rows but those 3 cells. A longer
    // one comes back as nothing, erased back to a fitting length or not; the
    // screen shows what was taken, as for the same keys without the refused.
    constexpr std::size_t fits = 24 * 80 - 3;
    const std::string full(fits, 'a');
    struct Case {
        std::string keys;
        std::optional<std::string> line;
        std::string sameScreenAs;
    };
    // Each case pairs keys with the line expected back and a second script that must leave the
    // same screen. This shows the characters refused past the limit are never echoed, yet the
    // editing keys still act on what was shown.
    const Case cases[] = {
        {full + "\n", full, full + "\n"},
        {full + "{BKSP}b\n", full.substr(1) + "b", full + "{BKSP}b\n"},
        {full + "b\n", std::nullopt, full + "\n"},
        {full + std::string(500, 'b') + "\n", std::nullopt, full + "\n"},
        {full + "b{BKSP}{BKSP}\n", std::nullopt, full + "{BKSP}{BKSP}\n"},
    };
    // Runs one read from a cleared screen and returns the line with a snapshot of every row plus
    // the final cursor position, so two snapshots can be compared whole.
    auto read = [&](bool hidden, const std::string& keys) {
        Console::Clear();
        Console::Write("P> ");
        keyboard_.keys = Keys(keys);
        auto line = hidden ? Console::ReadLineHidden() : Console::ReadLine();
        std::vector<std::string> rows;
        for (int r = 0; r < Kit::System::TextScreen::Rows; ++r) rows.push_back(ScreenRow(r));
        rows.push_back(std::to_string(Console::CursorLeft()) + "," + std::to_string(Console::CursorTop()));
        return std::make_pair(line, rows);
    };
    for (bool hidden : {false, true}) {
        for (const auto& c : cases) {
            // Only the keys after the common 1917 a's go into the trace, which keeps failure
            // messages short.
            SCOPED_TRACE(testing::Message() << hidden << " " << c.keys.substr(fits));
            const auto [line, screen] = read(hidden, c.keys);
            EXPECT_EQ(line, c.line);
            EXPECT_EQ(screen, read(hidden, c.sameScreenAs).second);
        }
    }
    // The next line is read afresh.
    Console::Clear();
    keyboard_.keys = Keys("ok\n");
    EXPECT_EQ(Console::ReadLine(), "ok");
}

TEST_F(PlatformMachine, RandomEditingKeepsScreenAndLineTogether) {
    // Whatever the editing, the screen shows exactly the returned line from
    // where the input began, even after the screen scrolled under it.
    std::mt19937 random(11);
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        Console::Clear();
        const int column = static_cast<int>(random() % 80), row = static_cast<int>(random() % 25);
        Console::SetCursorPosition(column, row);
        const uint64_t scrolls = Kit::System::Screen().ScrollCount();
        // model mirrors the editor: BKSP deletes before the position, LEFT and RIGHT stop at the
        // ends, and a letter is inserted at the position.
        std::string model, script;
        std::size_t pos = 0;
        for (int n = static_cast<int>(random() % 300); n > 0; --n) {
            switch (random() % 6) {
            case 0: script += "{BKSP}"; if (pos > 0) model.erase(--pos, 1); break;
            case 1: script += "{LEFT}"; if (pos > 0) --pos; break;
            case 2: script += "{RIGHT}"; if (pos < model.size()) ++pos; break;
            default: {
                const char c = static_cast<char>('a' + random() % 26);
                script += c;
                model.insert(pos++, 1, c);
            }
            }
        }
        keyboard_.keys = Keys(script + "\n");
        ASSERT_EQ(Console::ReadLine(), model);
        const auto& screen = Kit::System::Screen();
        // The row where input began has moved up by however many times the screen scrolled during
        // the read.
        const long long firstRow = row - static_cast<long long>(screen.ScrollCount() - scrolls);
        // The check runs one cell past the line as well, so the cell just after the last character
        // must be blank.
        for (std::size_t i = 0; i <= model.size(); ++i) {
            const long long linear = column + static_cast<long long>(i);
            const auto& cell = screen.At(static_cast<int>(linear % 80), static_cast<int>(firstRow + linear / 80));
            ASSERT_EQ(cell.ch, i < model.size() ? model[i] : ' ') << i;
        }
        EXPECT_EQ(Console::CursorLeft(), 0);
        // Enter puts the cursor on the row after the line's last cell, but never below row 24.
        // Example: column 78 and 5 characters give linear 83, so the cursor lands on firstRow + 2.
        EXPECT_EQ(Console::CursorTop(), std::min<long long>(24, firstRow + (column + static_cast<long long>(model.size())) / 80 + 1));
    }
}

TEST_F(PlatformMachine, HiddenLineMovesTheCursorOverBlanksOnly) {
    struct Case {
        std::string keys; // without Enter: the read is caught mid-line
        int column, row;  // where the cursor stands then
    };
    // "Password: " is 10 cells, so the column is 10 plus the hidden cursor position.
    // "se{LEFT}{LEFT}{BKSP}{RIGHT}" ends at position 1 (BKSP at position 0 deletes nothing), which
    // is column 11.
    const Case cases[] = {
        {"secret", 16, 0},
        {"secret{BKSP}{BKSP}", 14, 0},
        {"se{LEFT}{LEFT}{BKSP}{RIGHT}", 11, 0},   // nothing before the start to delete
        {"{BKSP}{LEFT}", 10, 0},
        {"a{TAB}{F1}b", 12, 0},                   // keys without a character take no cell
        {std::string(75, 'x'), 5, 1},             // wraps like a visible line
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        Console::Clear();
        Console::Write("Password: ");
        keyboard_.keys = Keys(c.keys);
        // No Enter in the script, so the read ends with KeysRanOut. The cursor is then checked
        // where the edit left it.
        EXPECT_THROW(Console::ReadLineHidden(), KeysRanOut);
        EXPECT_EQ(Console::CursorLeft(), c.column);
        EXPECT_EQ(Console::CursorTop(), c.row);
        EXPECT_EQ(ScreenRow(0), "Password:");
        EXPECT_EQ(ScreenRow(1), "");
    }
    // The line itself comes back whole, and Enter moves to the next row.
    Console::Clear();
    Console::Write("Password: ");
    // Trace: "se", LEFT to position 1, insert x ("sxe"), BKSP removes it, RIGHT to position 2,
    // then "cret" gives "secret".
    keyboard_.keys = Keys("se{LEFT}x{BKSP}{RIGHT}cret\n");
    EXPECT_EQ(Console::ReadLineHidden(), "secret");
    EXPECT_EQ(ScreenRow(0), "Password:");
    EXPECT_EQ(Console::CursorTop(), 1);
    EXPECT_EQ(Console::CursorLeft(), 0);
    // A hidden line at the bottom scrolls the screen as a visible one does.
    Console::SetCursorPosition(70, 24);
    // 70 + 15 = 85 cells: the hidden line wraps and scrolls like a visible one and ends at column
    // 5 of row 24.
    keyboard_.keys = Keys(std::string(15, 'y'));
    EXPECT_THROW(Console::ReadLineHidden(), KeysRanOut);
    EXPECT_EQ(Console::CursorLeft(), 5);
    EXPECT_EQ(Console::CursorTop(), 24);
    for (int r = 0; r < Kit::System::TextScreen::Rows; ++r) EXPECT_EQ(ScreenRow(r).find('y'), std::string::npos);
}

TEST_F(PlatformMachine, ReadKeyGivesCodesAndNulForKeysWithoutACharacter) {
    struct Case {
        const char* key;
        ConsoleKey code;
        char ch;
    };
    // KeyChar is '\0' for every key without a character, Enter and Backspace included. "{{" types
    // a plain '{'.
    const Case cases[] = {
        {"a", ConsoleKey::None, 'a'},          {" ", ConsoleKey::Spacebar, ' '},
        {"\n", ConsoleKey::Enter, '\0'},        {"{BKSP}", ConsoleKey::Backspace, '\0'},
        {"{ESC}", ConsoleKey::Escape, '\0'},    {"{TAB}", ConsoleKey::Tab, '\0'},
        {"{INS}", ConsoleKey::Insert, '\0'},    {"{F1}", ConsoleKey::F1, '\0'},
        {"{F2}", ConsoleKey::F2, '\0'},         {"{PGUP}", ConsoleKey::PageUp, '\0'},
        {"{PGDN}", ConsoleKey::PageDown, '\0'}, {"{END}", ConsoleKey::End, '\0'},
        {"{HOME}", ConsoleKey::Home, '\0'},     {"{LEFT}", ConsoleKey::LeftArrow, '\0'},
        {"{UP}", ConsoleKey::UpArrow, '\0'},    {"{RIGHT}", ConsoleKey::RightArrow, '\0'},
        {"{DOWN}", ConsoleKey::DownArrow, '\0'}, {"{DEL}", ConsoleKey::Delete, '\0'},
        {"{{", ConsoleKey::None, '{'},
    };
    // The numeric value each case's ConsoleKey must have, in case order.
    const int codes[] = {0, 32, 13, 8, 27, 9, 45, 112, 113, 33, 34, 35, 36, 37, 38, 39, 40, 46, 0};
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(static_cast<int>(c.code), codes[i++]);
        for (bool echo : {true, false}) {
            Console::Clear();
            keyboard_.keys = Keys(c.key);
            const auto info = Console::ReadKey(echo);
            EXPECT_EQ(info.Key, c.code);
            EXPECT_EQ(info.KeyChar, c.ch);
            // With echo on, only a key with a character is written to the screen.
            const bool printed = echo && c.ch != '\0';
            EXPECT_EQ(Console::CursorLeft(), printed ? 1 : 0);
            EXPECT_EQ(Kit::System::Screen().At(0, 0).ch, printed ? c.ch : ' ');
        }
    }
}

TEST_F(PlatformMachine, WaitingForKeysRunsIdleWork) {
    // Static so the captureless lambda passed to RegisterIdleHandler can reach it.
    static int ran = 0;
    ran = 0;
    Kit::Machine::RegisterIdleHandler([] { ++ran; });
    keyboard_.idlePolls = 3;
    keyboard_.keys = Keys("k");
    EXPECT_EQ(Console::ReadKey(false).KeyChar, 'k');
    // Three idle polls plus the one that returns the key make four, so the handler ran at least
    // once per poll.
    EXPECT_GE(ran, 4);
    // Without a network card nothing needs the processor meanwhile: the wait
    // has no limit. With one, the stack is served every few milliseconds.
    EXPECT_EQ(keyboard_.timeouts, std::vector<int>(4, -1));
    // A minimal card that never receives anything; having one on the board is what changes the
    // wait.
    struct Card : Kit::Machine::FrameDevice {
        std::array<uint8_t, 6> MacAddress() const override { return {}; }
        void Send(std::span<const uint8_t>) override {}
        std::optional<std::size_t> Receive(std::span<uint8_t>) override { return std::nullopt; }
    } card;
    board_.network = &card;
    keyboard_.timeouts.clear();
    keyboard_.idlePolls = 2;
    keyboard_.keys = Keys("k");
    EXPECT_EQ(Console::ReadKey(false).KeyChar, 'k');
    ASSERT_EQ(keyboard_.timeouts.size(), 3u);
    // Two idle polls and the one returning the key: each is bounded by a short limit instead of
    // -1.
    for (int t : keyboard_.timeouts) EXPECT_TRUE(t > 0 && t <= 20) << t;
    board_.network = nullptr;
}

TEST_F(PlatformMachine, WaitForKeysLastsAsLongAsTheBackgroundWorkAllows) {
    // A card whose frames end the wait themselves needs no timer: the wait
    // has no limit, unless the background work asks for its next round
    // within some time (the shortest request counts, for one round only).
    struct Card : Kit::Machine::FrameDevice {
        std::array<uint8_t, 6> MacAddress() const override { return {}; }
        void Send(std::span<const uint8_t>) override {}
        std::optional<std::size_t> Receive(std::span<uint8_t>) override { return std::nullopt; }
        bool SignalsArrival() const override { return true; }
    } card;
    board_.network = &card;
    // Static for the same reason as in the previous test: the captureless handler must reach it.
    static int round = 0;
    round = 0;
    Kit::Machine::RegisterIdleHandler([] {
        if (++round == 2) {
            Kit::Machine::RequestIdleRound(7);
            Kit::Machine::RequestIdleRound(3);
            Kit::Machine::RequestIdleRound(50);
        }
    });
    keyboard_.timeouts.clear();
    keyboard_.idlePolls = 3;
    keyboard_.keys = Keys("k");
    EXPECT_EQ(Console::ReadKey(false).KeyChar, 'k');
    // The handler runs before each poll, so the second round's requests bound the second poll by
    // 3, the smallest of 7, 3 and 50. Later polls go back to -1.
    EXPECT_EQ(keyboard_.timeouts, (std::vector<int>{-1, 3, -1, -1}));
    board_.network = nullptr;
}

TEST_F(PlatformMachine, ColoursBeepAndCursor) {
    Console::SetForegroundColor(ConsoleColor::Green);
    Console::SetBackgroundColor(ConsoleColor::White);
    Console::Write('g');
    EXPECT_EQ(Kit::System::Screen().At(0, 0).fg, ConsoleColor::Green);
    // A White background is stored as Gray, while BackgroundColor() still reports White.
    EXPECT_EQ(Kit::System::Screen().At(0, 0).bg, ConsoleColor::Gray);
    EXPECT_EQ(Console::BackgroundColor(), ConsoleColor::White);
    Console::ResetColor();
    EXPECT_EQ(Console::ForegroundColor(), ConsoleColor::White);
    EXPECT_EQ(Console::BackgroundColor(), ConsoleColor::Black);
    Console::Beep(800, 200);
    ASSERT_EQ(display_.beeps.size(), 1u);
    EXPECT_EQ(display_.beeps[0], std::make_pair(800, 200));
    // Both refused moves leave the cursor after the 'g', at column 1.
    EXPECT_FALSE(Console::SetCursorPosition(80, 3));
    EXPECT_FALSE(Console::SetCursorPosition(3, 25));
    EXPECT_EQ(Console::CursorLeft(), 1);
    EXPECT_TRUE(Console::SetCursorPosition(79, 24));
    EXPECT_EQ(Console::CursorTop(), 24);
}

// ---------------------------------------------------------------- kernel runner

class ScriptedKernel : public Kit::System::Kernel {
public:
    // The first failAfter - 1 calls to Run return normally; the call that reaches failAfter
    // throws.
    int beforeRuns = 0, runs = 0, failAfter = 3;
    bool standardError = true;
    void BeforeRun() override { ++beforeRuns; }
    void Run() override {
        Console::Write("run ");
        if (++runs < failAfter) return;
        if (standardError) throw std::runtime_error("disk on fire");
        // Not a std::exception, so the runner can show no message of its own for it.
        throw 42;
    }
};

TEST_F(PlatformMachine, EscapingExceptionPrintsTwoLinesAndHalts) {
    struct Case {
        bool standardError;
        const char* message;
    };
    const Case cases[] = {{true, "Exception: disk on fire"}, {false, "Exception: An unknown error occurred"}};
    for (const auto& c : cases) {
        Console::Clear();
        // The report must still be readable after a black foreground was left set.
        Console::SetForegroundColor(ConsoleColor::Black); // as during a password
        ScriptedKernel kernel;
        kernel.standardError = c.standardError;
        try {
            Kit::System::RunKernel(kernel);
            FAIL() << "RunKernel returned";
        } catch (const PowerStopped& stop) {
            EXPECT_EQ(stop.reason, Kit::Machine::StopReason::Halted);
        }
        // BeforeRun happens once, and Run is called again after each normal return until it
        // throws.
        EXPECT_EQ(kernel.beforeRuns, 1);
        EXPECT_EQ(kernel.runs, 3);
        // The report starts on a row of its own and can be read.
        EXPECT_EQ(ScreenRow(0), "run run run");
        EXPECT_EQ(ScreenRow(1), "Exception occurred while running kernel:");
        EXPECT_EQ(ScreenRow(2), c.message);
        EXPECT_EQ(Kit::System::Screen().At(0, 1).fg, ConsoleColor::White);
    }
}

// ---------------------------------------------------------------- hardware

TEST_F(PlatformMachine, HardwareQueriesReadTheBoard) {
    // Both values come from clock_ through the installed board.
    EXPECT_EQ(Kit::HAL::RTC::Second(), 37);
    EXPECT_EQ(Kit::HAL::Milliseconds(), 1234u);

    // The RAM size is read from the board at the time of the query, so setting it after Install
    // counts.
    board_.ramMegabytes = 3000;
    EXPECT_EQ(Kit::Core::CPU::GetAmountOfRAM(), 3000u);

    uint8_t salt[8] = {};
    Kit::HAL::GetRandomBytes(salt);
    // The bytes come from FakeEntropy's fill.
    EXPECT_EQ(salt[7], 0xA5);
}

TEST_F(PlatformMachine, PowerOffClearsTheScreenFirstAndMayReturn) {
    Console::WriteLine("shutdown");
    // Shutdown clears the screen and then calls PowerOff. The fake returns, and so does Shutdown.
    Kit::System::Power::Shutdown(); // the fake machine ignores it
    EXPECT_EQ(power_.powerOffs, 1);
    EXPECT_EQ(ScreenRow(0), "");
    EXPECT_EQ(Console::CursorTop(), 0);
    // The cleared row was handed to the display before it vanished.
    EXPECT_EQ(display_.discarded.front(), "shutdown");
}

// ---------------------------------------------------------------- hosted keys

std::string Describe(const std::vector<KeyEvent>& keys) {
    // Format: the key's number, then ":" and the character if it has one, each key followed by a
    // space. For example 'a' then F1 gives "0:a 112 ".
    std::string s;
    for (const auto& k : keys) {
        s += std::to_string(static_cast<int>(k.key));
        if (k.keyChar) s += std::string(":") + k.keyChar;
        s += ' ';
    }
    return s;
}

TEST(HostedKeys, ScriptNamesAndBraces) {
    struct Case {
        std::string script;
        std::string keys; // Describe() of the expected keys
    };
    const Case cases[] = {
        {"a{F1}{{b", "0:a 112 0:{ 0:b "},
        {"{pgdn}{PgUp}{DEL}{INS}{TAB}{HOME}{END}", "34 33 46 45 9 36 35 "},
        {"x\r\ny\n", "0:x 13 0:y 13 "}, // CR LF types one Enter
        {"}", "0:} "},
        {"\t\x7f\x1b", "9 8 27 "},
        {"{UP}{DOWN}{LEFT}{RIGHT}{BKSP}{ESC}{F2}", "38 40 37 39 8 27 113 "},
    };
    for (const auto& c : cases) {
        auto keys = Keys(c.script);
        EXPECT_EQ(Describe({keys.begin(), keys.end()}), c.keys) << c.script;
    }
    // Unknown names, an unclosed brace, a name with no closing brace and an empty name all throw.
    for (const char* bad : {"{F13}", "{", "{F1", "{ESCAPE_KEY}", "{}"}) {
        EXPECT_THROW(Keys(bad), std::invalid_argument) << bad;
    }
}

// Next pulls only the bytes of the key it returns: 'a' is one byte and "{F1}" is four, so the
// position moves from 1 to 5.
TEST(HostedKeys, ScriptIsNeverReadAhead) {
    const std::string script = "a{F1}bc";
    std::size_t at = 0;
    Hosted::KeyScriptReader reader([&] { return at < script.size() ? static_cast<unsigned char>(script[at++]) : -1; });
    reader.Next();
    EXPECT_EQ(at, 1u);
    reader.Next();
    EXPECT_EQ(at, 5u);
}

TEST(HostedKeys, TerminalSequences) {
    struct Case {
        std::string bytes;
        std::string keys;
    };
    const Case cases[] = {
        {"\x1b[A\x1b[B\x1b[C\x1b[D", "38 40 39 37 "},
        {"\x1bOA\x1bOD", "38 37 "},                               // application cursor keys
        {"\x1bOP\x1bOQ\x1b[11~\x1b[12~\x1b[[A\x1b[[B", "112 113 112 113 112 113 "},
        {"\x1b[1;5C\x1b[1;2P\x1bO2Q", "39 112 113 "},             // with modifiers
        {"\x1b[H\x1b[F\x1bOH\x1bOF\x1b[1~\x1b[4~\x1b[7~\x1b[8~", "36 35 36 35 36 35 36 35 "},
        {"\x1b[2~\x1b[3~\x1b[5~\x1b[6~", "45 46 33 34 "},
        {"\x7f\x08\r\n\t", "8 8 13 13 9 "},
        {"hi ", "0:h 0:i 32:  "},
        {"\x1b[99~\x1b[Zq", "0:q "},                                // unknown sequences vanish
        {"\x1bx\x1b" "A\x1b" "1\x1b \x1b~q", "0:q "},                // Alt with a character: no key ...
        {"\x1b\r\x1b\x7f\x1b\t", "13 8 9 "},                          // ... with Enter, Backspace, Tab: those
        {"\x1b\x1b[A", "27 38 "},                                  // Esc, then a sequence
        {"\x01\x80", ""},                                           // no key
    };
    for (const auto& c : cases) {
        // A fresh decoder per case, so a sequence cut short in one case cannot leak into the next.
        Hosted::TerminalKeyDecoder d;
        for (char b : c.bytes) d.Feed(static_cast<unsigned char>(b));
        // Every case ends on a complete sequence, so nothing may be left waiting.
        EXPECT_FALSE(d.Pending()) << c.bytes.substr(1);
        std::vector<KeyEvent> keys;
        while (auto k = d.Take()) keys.push_back(*k);
        EXPECT_EQ(Describe(keys), c.keys) << c.bytes.substr(1);
    }
    // A lone Esc is known only when nothing follows it in time.
    Hosted::TerminalKeyDecoder d;
    // After a lone Esc the decoder cannot tell yet whether a sequence follows, so it holds the
    // byte back.
    d.Feed(0x1b);
    EXPECT_TRUE(d.Pending());
    EXPECT_FALSE(d.Take());
    // The caller reports that nothing more came in time, and only then is Esc given out.
    d.Timeout();
    auto k = d.Take();
    ASSERT_TRUE(k);
    EXPECT_EQ(k->key, ConsoleKey::Escape);
}

// ---------------------------------------------------------------- options

TEST(HostedOptions, ParsesTheCommandLine) {
    // Every option the parser knows, each with a valid value.
    auto o = Hosted::ParseOptions({"--headless", "--disk", "d.img", "--colors", "--rtc-second", "58",
                                   "--ignore-poweroff", "--tap", "tap0", "--resolver", "10.0.0.53", "--ram", "512",
                                   "--disk-size-mb", "100", "--escape-wait", "2000"});
    EXPECT_TRUE(o.headless);
    EXPECT_EQ(o.disk, "d.img");
    EXPECT_TRUE(o.colors);
    EXPECT_EQ(o.rtcSecond, 58);
    EXPECT_TRUE(o.ignorePowerOff);
    EXPECT_EQ(o.tap, "tap0");
    // resolver is optional and holds the four parts of the dotted address.
    EXPECT_EQ(*o.resolver, (std::array<uint8_t, 4>{10, 0, 0, 53}));
    EXPECT_EQ(o.ramMegabytes, 512u);
    EXPECT_EQ(o.diskSizeMb, 100u);
    EXPECT_EQ(o.escapeWaitMs, 2000u);

    // With no arguments, the defaults apply: the disk file, a 250 ms escape wait, and no fixed RTC
    // second.
    auto d = Hosted::ParseOptions({});
    EXPECT_EQ(d.disk, "norvix.img");
    EXPECT_FALSE(d.headless);
    EXPECT_FALSE(d.rtcSecond);
    EXPECT_EQ(d.escapeWaitMs, 250u);

    // Each list is refused as a whole: values out of range (RTC second 60 or -1, RAM 0, escape
    // wait 0 or 60001), missing or malformed values, malformed addresses, an empty disk name, an
    // unknown flag and an over-long tap name.
    const std::vector<std::vector<std::string>> bad = {
        {"--rtc-second", "60"}, {"--rtc-second", "-1"}, {"--rtc-second"}, {"--ram", "0"},
        {"--ram", "12x"},       {"--resolver", "1.2.3"}, {"--resolver", "1.2.3.256"}, {"--resolver", "1..3.4"},
        {"--resolver", "1.2.3.4.5"}, {"--disk", ""},     {"--frobnicate"}, {"--tap", "a-very-long-tap-name"},
        {"--escape-wait", "0"}, {"--escape-wait", "60001"},
    };
    for (const auto& args : bad) EXPECT_THROW(Hosted::ParseOptions(args), std::invalid_argument) << args[0];
}

// ---------------------------------------------------------------- headless machine

std::string Drain(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    return text;
}

TEST(HeadlessMachine, VirtualClockTranscriptAndBeeps) {
    int out[2], err[2];
    ASSERT_EQ(pipe2(out, O_NONBLOCK), 0);
    ASSERT_EQ(pipe2(err, O_NONBLOCK), 0);
    Hosted::Options options;
    options.rtcSecond = 58;
    // The two write ends of the pipes receive the screen transcript and the beep log.
    Hosted::HeadlessMachine machine(options, -1, out[1], err[1]);

    // Each reading moves the clock on by a millisecond; the seconds follow.
    auto t = machine.Now();
    EXPECT_EQ(t.second, 58);
    int readings = 1;
    while (machine.Now().second != 0) ++readings;
    EXPECT_EQ(readings, 2000);
    EXPECT_EQ(machine.Now().minute, 1);
    const uint64_t before = machine.Milliseconds();
    EXPECT_EQ(machine.Milliseconds(), before + 1);
    machine.Beep(800, 200); // the tone's time passes on the virtual clock too
    // Trace: before is X, the next reading gives X+1, the beep adds 200, and the next reading adds
    // 1 more, which gives X+202.
    EXPECT_EQ(machine.Milliseconds(), before + 202);

    TextScreen screen(&machine);
    screen.Write("first\n\n");
    // "first\n\n" leaves the cursor on row 2, and 24 more line breaks need 27 rows. Two rows,
    // "first" and the empty one, scroll off into the transcript.
    for (int i = 0; i < 24; ++i) screen.Put('\n');
    EXPECT_EQ(Drain(out[0]), "first\n\n");
    // Beeps go to the second stream, one text line each.
    EXPECT_EQ(Drain(err[0]), "beep 800 200\n");
    for (int fd : {out[0], out[1], err[0], err[1]}) close(fd);
}

// ---------------------------------------------------------------- terminal renderer

// Just enough of an ANSI terminal to replay what the renderer sends: cursor
// moves, colours, clearing, and line feeds within a scroll region.
class MiniTerminal {
public:
    // One terminal cell; 39 and 49 are the terminal's default foreground and background.
    struct Shown {
        char ch = ' ';
        int fg = 39, bg = 49;
    };
    // 30 rows by 100 columns, larger than the 25x80 screen; only the screen's part is compared.
    std::vector<std::vector<Shown>> cells = std::vector<std::vector<Shown>>(30, std::vector<Shown>(100));
    // top and bottom bound the scroll region, inclusive and counted from 0.
    int row = 0, column = 0, fg = 39, bg = 49, top = 0, bottom = 29;

    void Feed(const std::string& s) {
        for (std::size_t i = 0; i < s.size(); ++i) {
            const char c = s[i];
            if (c == '\x1b') {
                // Only CSI sequences are accepted; any other escape fails the test.
                ASSERT_EQ(s[i + 1], '[');
                std::size_t j = i + 2;
                std::string params;
                while (j < s.size() && !(s[j] >= 0x40 && s[j] <= 0x7e)) params += s[j++];
                Control(params, s[j]);
                i = j;
            } else if (c == '\n') {
                // A line feed on the region's last row scrolls only the rows from top to bottom.
                if (row == bottom) {
                    // The new row is blank in the current colours.
                    cells.erase(cells.begin() + top);
                    cells.insert(cells.begin() + bottom, std::vector<Shown>(100, Shown{' ', fg, bg}));
                } else {
                    ++row;
                }
            } else if (c == '\r') {
                column = 0;
            } else {
                // A raw control byte reaching the terminal fails the test, so the renderer has to
                // replace those in the screen.
                ASSERT_GE(static_cast<unsigned char>(c), 0x20);
                cells[row][column] = Shown{c, fg, bg};
                // No automatic wrap: writing past column 99 keeps overwriting the last cell.
                if (column < 99) ++column;
            }
        }
    }

private:
    // Splits on ';', with a missing number read as 0. "1;25" gives {1, 25}, and "" gives {0}, so
    // n[0] always exists.
    static std::vector<int> Numbers(const std::string& p) {
        std::vector<int> n;
        int v = 0;
        bool any = false;
        for (char c : p + ";") {
            if (c == ';') {
                n.push_back(any ? v : 0);
                v = 0;
                any = false;
            } else if (c >= '0' && c <= '9') {
                v = v * 10 + (c - '0');
                any = true;
            }
        }
        return n;
    }
    void Control(const std::string& params, char final) {
        // Private-mode sequences (those starting with '?') change no cells and are skipped.
        if (!params.empty() && params[0] == '?') return;
        auto n = Numbers(params);
        switch (final) {
        // Positions are 1-based, and a missing or 0 value counts as 1.
        case 'H': row = std::max(n[0], 1) - 1; column = std::max(n.size() > 1 ? n[1] : 1, 1) - 1; break;
        // Erasing leaves blanks in the current colours; only the whole
        // screen and the rest of a row are erased.
        case 'J': ASSERT_EQ(n[0], 2); for (auto& r : cells) for (auto& cell : r) cell = Shown{' ', fg, bg}; break;
        // Only the erase from the cursor to the end of the row is accepted.
        case 'K': ASSERT_EQ(n[0], 0); for (int c = column; c < 100; ++c) cells[row][c] = Shown{' ', fg, bg}; break;
        case 'G': column = std::max(n[0], 1) - 1; break;
        // Relative moves clamp to the grid's edges instead of wrapping.
        case 'C': column = std::min(column + std::max(n[0], 1), 99); break;
        case 'D': column = std::max(column - std::max(n[0], 1), 0); break;
        // With no parameters the region is reset to the whole 30-row grid.
        case 'r': top = params.empty() ? 0 : n[0] - 1; bottom = params.empty() ? 29 : n[1] - 1; break;
        case 'm':
            // 0 resets both colours. Other values outside the listed foreground and background
            // ranges are ignored.
            for (int v : n) {
                if (v == 0) { fg = 39; bg = 49; }
                else if ((v >= 30 && v <= 37) || (v >= 90 && v <= 97)) fg = v;
                else if (v >= 40 && v <= 47) bg = v;
            }
            break;
        // Any command not modelled here fails the test, so the renderer is held to this small set.
        default: FAIL() << "unexpected control " << final;
        }
    }
};

// For every cell, the model's colours go through ColorCode, and the "fg;bg" string is split into
// the two numbers the terminal must hold.
void ExpectTerminalShows(const MiniTerminal& t, const TextScreen& s) {
    for (int r = 0; r < TextScreen::Rows; ++r) {
        for (int c = 0; c < TextScreen::Columns; ++c) {
            const auto& cell = s.At(c, r);
            const std::string code = Hosted::TerminalRenderer::ColorCode(cell.fg, cell.bg);
            const int fg = std::stoi(code.substr(0, code.find(';')));
            const int bg = std::stoi(code.substr(code.find(';') + 1));
            const auto& shown = t.cells[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)];
            // Characters are compared after TerminalGlyph, the same mapping the renderer uses for
            // NUL, control and high bytes.
            ASSERT_EQ(shown.ch, Hosted::TerminalGlyph(cell.ch)) << "row " << r << " column " << c;
            ASSERT_EQ(shown.fg, fg) << "row " << r << " column " << c;
            ASSERT_EQ(shown.bg, bg) << "row " << r << " column " << c;
        }
    }
    // The terminal's cursor must end where the screen's cursor is.
    EXPECT_EQ(t.row, s.CursorRow());
    EXPECT_EQ(t.column, s.CursorColumn());
}

TEST(TerminalRenderer, ColourCodes) {
    using C = ConsoleColor;
    // Bright foregrounds use the 90s codes and dark ones the 30s. Backgrounds always use the 40s,
    // so Yellow and DarkYellow share 43.
    const std::tuple<C, C, const char*> cases[] = {
        {C::White, C::Black, "97;40"},     {C::Gray, C::Black, "37;40"},   {C::Black, C::White, "30;47"},
        {C::Green, C::Black, "92;40"},     {C::Red, C::DarkBlue, "91;44"}, {C::DarkYellow, C::Yellow, "33;43"},
        {C::DarkCyan, C::Cyan, "36;46"},   {C::Blue, C::DarkMagenta, "94;45"},
    };
    for (auto [fg, bg, code] : cases) EXPECT_EQ(Hosted::TerminalRenderer::ColorCode(fg, bg), code);
}

TEST(TerminalRenderer, TerminalAlwaysShowsTheScreen) {
    // Random writes, colours, cursor moves, clears and long scrolls; after
    // each batch the replayed terminal must match the model cell for cell.
    std::mt19937 random(7);
    TextScreen s;
    Hosted::TerminalRenderer renderer;
    MiniTerminal terminal;
    // Restricts scrolling to the 25 rows the screen has, so line feeds at row 24 scroll the same
    // rows as the model.
    terminal.Feed("\x1b[1;25r");
    for (int batch = 0; batch < 300; ++batch) {
        const int steps = static_cast<int>(random() % 6) + 1;
        for (int i = 0; i < steps; ++i) {
            switch (random() % 10) {
            case 0: s.SetForeground(static_cast<ConsoleColor>(random() % 16)); break;
            case 1: s.SetBackground(static_cast<ConsoleColor>(random() % 16)); break;
            case 2: s.SetCursor(static_cast<int>(random() % 80), static_cast<int>(random() % 25)); break;
            // Clears happen in only one of eight picks, so screens have time to fill up between
            // them.
            case 3: if (random() % 8 == 0) s.Clear(); break;
            case 4: for (int n = static_cast<int>(random() % 40); n > 0; --n) s.Put('\n'); break;
            // random() % 32 can give NUL, and 128 + random() % 128 gives bytes with the high bit
            // set.
            case 5: s.Put(static_cast<char>(random() % 2 ? random() % 32 : 128 + random() % 128)); break; // NUL, control, high bytes
            default: s.Write(std::string(random() % 120, static_cast<char>('A' + random() % 26))); s.Put('\n'); break;
            }
        }
        std::string out;
        renderer.Render(s, out);
        terminal.Feed(out);
        // A failed ASSERT inside the helper stops this test too, and the batch number shows where.
        ASSERT_NO_FATAL_FAILURE(ExpectTerminalShows(terminal, s)) << "batch " << batch;
    }
    // Nothing changed: nothing to send.
    std::string out;
    renderer.Render(s, out);
    // Render sends only differences, so an unchanged screen produces an empty string.
    EXPECT_EQ(out, "");
}

TEST(TerminalRenderer, ScrollingSendsOnlyTheNewRow) {
    TextScreen s;
    Hosted::TerminalRenderer renderer;
    // 40 rows of 67 characters: the screen has scrolled and every row is full of text.
    for (int i = 0; i < 40; ++i) s.Write("row " + std::to_string(i) + " " + std::string(60, '.') + "\n");
    std::string out;
    renderer.Render(s, out);
    s.Write("one more line\n");
    out.clear();
    renderer.Render(s, out);
    EXPECT_NE(out.find("line"), std::string::npos);
    // Redrawing the 24 shifted rows would cost well over 200 bytes, so the renderer must scroll
    // the terminal instead.
    EXPECT_LT(out.size(), 200u) << "a scroll redrew the whole screen";
}

TEST(TerminalRenderer, ScrollsAndErasesWithTheTerminalsOwnSequences) {
    // What a terminal is sent for the common changes: each costs about what
    // it shows, and the colours an erase or a scroll fills with are set first.
    TextScreen s;
    Hosted::TerminalRenderer renderer;
    MiniTerminal terminal;
    terminal.Feed("\x1b[1;25r");
    std::string out;
    auto render = [&] {
        out.clear();
        renderer.Render(s, out);
        terminal.Feed(out);
        ExpectTerminalShows(terminal, s);
    };
    // 30 lines leave the cursor on the last row, so the next line feed scrolls.
    for (int i = 0; i < 30; ++i) s.Write("filler " + std::to_string(i) + "\n");
    render();

    // A listing row at the bottom, written in two pieces, then its line end:
    // the text once, short skips over the padding, one line feed.
    s.Write("report-00001.txt" + std::string(19, ' ') + "FILE     ");
    render();
    // The budget: the 16 name characters, a cursor move of about 5 bytes over the 19 blanks,
    // "FILE", and about 4 bytes to skip the trailing blanks.
    EXPECT_LE(out.size(), 16u + 5 + 4 + 4) << out; // text, skip, "FILE", skip
    s.Write("42kb\n");
    render();
    // "42kb", then the line feed and perhaps one more byte.
    EXPECT_LE(out.size(), 4u + 1 + 1) << out;
    EXPECT_EQ(out.find("    "), std::string::npos) << "blanks written out: " << out;

    // A scroll in colours: the new row takes the colours set before the line feed.
    s.SetForeground(ConsoleColor::Yellow);
    s.SetBackground(ConsoleColor::DarkBlue);
    s.Write("coloured\n");
    render();
    ASSERT_NE(out.find("44m"), std::string::npos) << out;
    // The background code must come before the last line feed, because the terminal fills a
    // scrolled-in row with the colours in force.
    EXPECT_LT(out.find("44m"), out.rfind('\n')) << out;

    // A cleared screen is one erase, after its colour.
    s.Clear();
    render();
    ASSERT_NE(out.find("\x1b[2J"), std::string::npos) << out;
    // The budget leaves room for the colour codes, the erase and a cursor move only.
    EXPECT_LT(out.size(), 24u) << out;

    // A shortened row: the rest of it erased, not written over.
    s.SetCursor(0, 3);
    s.Write(std::string(70, 'x'));
    render();
    s.SetCursor(5, 3);
    // Blanks from column 5 to 69 cut the row back to "xxxxx".
    s.Write(std::string(65, ' '));
    render();
    EXPECT_NE(out.find("\x1b[K"), std::string::npos) << out;
    // One erase to the end of the row is much cheaper than writing 65 blanks.
    EXPECT_LT(out.size(), 30u) << out;

    // Nothing changed: nothing sent.
    render();
    // Nothing changed since the last render, so nothing is sent.
    EXPECT_EQ(out, "");
}

} // namespace
