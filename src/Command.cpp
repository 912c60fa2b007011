#include "src/Command.h"

#include "platform/kit/Console.h"
#include "platform/kit/Hardware.h"
#include "platform/kit/VFS.h"
#include "src/KeyValue.h"
#include "src/Language.h"
#include "src/OSInfo/OSInfo.h"
#include "src/Text.h"

using Kit::System::Console;
using Kit::System::ConsoleColor;

std::string Command::hostname;

void Command::WelcomeScreen() {
    const bool english = Language::language == 0;
    Console::Clear();
    Console::WriteLine("NorvixOS " + OSInfo::OS_VERSION);
    Console::WriteLine();
    Console::WriteLine("NorvixOS " + OSInfo::OS_VERSION + " Build " + OSInfo::OS_BUILD + " (" + OSInfo::OS_RELEASE + ")");
    Console::WriteLine(OSInfo::OS_COPYRIGHT);
    Console::WriteLine();
    Console::WriteLine(english ? "Type 'help' to show all commands" : "Ketik 'help' untuk menampilkan seluruh perintah");
    Console::WriteLine();
}

void Command::Init() {
    // Without a host name record the previous one stays (empty after power-on).
    if (auto value = KeyValue::Find(Kit::FileSystem::File::ReadAllText(OSInfo::Path::SystemConfFile()), "hostname", '>'))
        hostname = *value;
}

void Command::beforeCommand(const std::string& user, const std::string& path) {
    Console::SetForegroundColor(ConsoleColor::Green);
    // The volume prefix is left out: root's "0:\" shows as a single backslash.
    Console::Write(user + "@" + hostname + ":" + Text::ReplaceAll(path, "0:", "") + (user == "root" ? "# " : "$ "));
    Console::ResetColor();
}

void Command::errorMessage(const std::string& text) {
    Console::SetForegroundColor(ConsoleColor::Red);
    Console::WriteLine(text);
    Console::WriteLine();
    Console::ResetColor();
    Console::Beep(800, 200);
}

void Command::Wait(int seconds) {
    // A pause that would cross the turn of a minute ends at the minute.
    int target = Kit::HAL::RTC::Second() + seconds;
    if (target > 59) target = 0;
    // Between readings the machine rests instead of spinning: the seconds
    // can only change when the clock ticks.
    while (Kit::HAL::RTC::Second() != target) Kit::HAL::RTC::RestUntilNextSecond();
}

namespace {

void PrintSections(const std::vector<UsageSection>& sections) {
    for (const auto& section : sections) {
        Console::WriteLine(section.header);
        for (const auto& line : section.lines) Console::WriteLine("    " + line);
        Console::WriteLine();
    }
}

} // namespace

// The text lives once, in the message catalogue.
void IncompleteCommandError() { Command::errorMessage(Language::Print("incompletecommand")); }

void LineTooLongError() { Command::errorMessage(Tr("-system: line too long", "-system: baris terlalu panjang")); }

// The error line and the block are chosen at one moment: always one language.
void PrintIncompleteCommand(const UsageBlock& usage) {
    const bool english = Language::language == 0;
    IncompleteCommandError();
    if (usage.extraEmptyLine) Console::WriteLine();
    PrintSections(english ? usage.english : usage.indonesian);
}

void CommandLine::PrintUsage() const {
    if (usage) PrintIncompleteCommand(*usage);
    else IncompleteCommandError();
}
