// The command shell: the welcome screen, the host name, the prompt, the
// command table (Shell.cpp), and the helpers every command shares: the error
// line, the pause and the usage printer (Command.cpp, which knows no command).
#pragma once
#include <string>
#include <string_view>
#include <vector>

class Command {
public:
    static std::string hostname;

    static void WelcomeScreen();
    static void Init();
    static void beforeCommand(const std::string& user, const std::string& path);
    // Runs the first command of the table that the line matches; a line that
    // matches none is ignored.
    static void Execute(const std::string& line);

    // The command the line reaches, by its word ("help", "ip show", "mkdir"),
    // or "" when it reaches none.
    static std::string_view Match(const std::string& line);

    // The text in red, an empty line, colours reset, a beep.
    static void errorMessage(const std::string& text);
    // Waits on the real-time clock's seconds; ends at the turn of a minute.
    static void Wait(int seconds);
};

// A usage block: sections of a header line, content lines (written with four
// leading blanks) and one empty line, in the default colours.
struct UsageSection {
    std::string header;
    std::vector<std::string> lines;
};
// A command's usage block in both languages. extraEmptyLine puts one more
// empty line between the incomplete-command line and the block (echo, edit).
struct UsageBlock {
    std::vector<UsageSection> english;
    std::vector<UsageSection> indonesian;
    bool extraEmptyLine = false;
};
// The incomplete-command error line of the current language (red, beep).
void IncompleteCommandError();
// The incomplete-command error line, then the block in the same language.
void PrintIncompleteCommand(const UsageBlock& usage);

// What the shell hands a command that takes more than its word: the line as
// the command's row cuts it.
struct CommandLine {
    // The line without the command word and the one character after it,
    // whatever that is (rows cut "after the word").
    std::string argument;
    // The lower-cased line split at single blanks, the command's own words
    // included (rows cut "into words").
    std::vector<std::string> words;
    // The line, trimmed, is the command word alone.
    bool bare = false;
    // The command's usage block, when it has one.
    const UsageBlock* usage = nullptr;

    // The incomplete-command error line, then the command's usage block.
    void PrintUsage() const;
};
