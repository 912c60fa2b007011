// The command table: one row per command, in the order the shell tests a
// line against them; the first row that matches runs. A row is everything a
// command is bound by: its words, its rule, how its argument is cut from the
// line, its usage block and its line in the help list. Execute and the help
// screen read it.
#pragma once
#include <array>
#include <span>
#include <string>
#include <string_view>

#include "src/Command.h"

namespace Shell {

// Prefix: the line as typed begins with the word (case counts, a leading
// blank defeats it). Equality: the line, trimmed and with A to Z lower-cased,
// equals the word.
enum class Rule { Prefix, Equality };

// What the handler is handed (CommandLine): nothing cut (equality rows), the
// text after the word and one more character, or the line's words.
enum class Cut { None, AfterWord, Words };

// A handler takes nothing, or the line as its row cut it.
struct Handler {
    using TakesNothing = void (*)();
    using TakesLine = void (*)(const CommandLine& line);
    TakesNothing takesNothing = nullptr;
    TakesLine takesLine = nullptr;
    bool withLine; // which of the two: pointers cannot be compared at compile time
    constexpr Handler(TakesNothing handler) : takesNothing(handler), withLine(false) {}
    constexpr Handler(TakesLine handler) : takesLine(handler), withLine(true) {}
};

struct Row {
    Rule rule;
    // The first names the command; any of them matches. Unused slots are
    // null. The prefix words of mkdir, mkfile, rmdir, rmfile and cp carry
    // their trailing blank, so the bare word matches nothing.
    std::array<const char*, 3> words;
    Cut cut;
    Handler handler;
    const UsageBlock* usage; // or null
    // Its entry in the help list (null: not listed); a wide one gets a line
    // of its own below the two columns.
    const char* help;
    bool wideHelp = false;
};

// Runs the first command of the table that the line matches; a line that
// matches none is ignored.
void Execute(const std::string& line);
// The help screen: the rows' help lines.
void Help();

// The rows, in the order they are tested.
std::span<const Row> Rows();
// The first row the line matches, or null.
const Row* Find(const std::string& line);
// The command's name: its first word without a trailing blank.
std::string_view Name(const Row& row);
// What the row hands its handler for the line.
CommandLine CutLine(const Row& row, const std::string& line);

} // namespace Shell
