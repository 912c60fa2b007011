// The command shell: the welcome screen, the host name, the prompt, the
// command table, and the error line and pause every command shares.
#pragma once
#include <string>
#include <string_view>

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
