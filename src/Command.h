// The command shell's frame: the welcome screen, the host name, the prompt,
// and the helpers every command shares: the error line, the pause and the
// usage printer. It knows no command; the command table is Shell's.
#pragma once
#include <string>
#include <vector>

class Command {
public:
    static std::string hostname;

    static void WelcomeScreen();
    static void Init();
    static void beforeCommand(const std::string& user, const std::string& path);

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
// The error line for an answer to a prompt that was too long for the
// console's line reader (red, beep): nothing of it is used.
void LineTooLongError();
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
