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
    static void Execute(const std::string& line);

    // The number (1 to 32) of the first command-table test that the line
    // matches, or 0 when it matches none. Execute dispatches on it.
    static int Match(const std::string& line);
    // A prefix command's argument: the line without its command word (given
    // without a trailing blank) and the one character after it, whatever it
    // is; empty when the line holds no more.
    static std::string Argument(const std::string& line, std::string_view word);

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
void PrintUsage(const std::vector<UsageSection>& sections);
// The incomplete-command error line of the current language (red, beep).
void IncompleteCommandError();
// The incomplete-command error line of the current language, then the block.
// extraEmptyLine puts one more empty line between them (echo, edit).
void PrintIncompleteCommand(const std::vector<UsageSection>& english,
                            const std::vector<UsageSection>& indonesian,
                            bool extraEmptyLine = false);
