#include "Command.h"

#include <array>

#include "Filesystem/NorvixFilesystem.h"
#include "Kernel.h"
#include "KeyValue.h"
#include "Language.h"
#include "Network.h"
#include "OSInfo/OSInfo.h"
#include "Power.h"
#include "Text.h"
#include "Users.h"
#include "Utils.h"
#include "platform/kit/Console.h"
#include "platform/kit/Hardware.h"
#include "platform/kit/VFS.h"

using Kit::System::Console;
using Kit::System::ConsoleColor;

std::string Command::hostname;

namespace {

// Prefix: the line as typed begins with a word (case counts, a leading blank
// defeats it) and the handler gets the whole line. Equality: the trimmed,
// A-Z lower-cased line equals a word and the handler gets nothing.
enum class Rule { Prefix, Equality };

struct TableEntry {
    Rule rule;
    std::array<const char*, 3> words; // unused slots are null
};

// The order matters: the first test that matches wins.
constexpr std::array<TableEntry, 32> kTable{{
    {Rule::Prefix, {"ping"}},                          // 1
    {Rule::Equality, {"clr", "clear"}},                // 2
    {Rule::Equality, {"shutdown"}},                    // 3
    {Rule::Equality, {"restart", "reboot"}},           // 4
    {Rule::Equality, {"vol", "volumes", "volume"}},    // 5
    {Rule::Equality, {"ls", "dir"}},                   // 6
    {Rule::Prefix, {"cd"}},                            // 7
    {Rule::Equality, {"path"}},                        // 8
    {Rule::Prefix, {"mkdir "}},                        // 9
    {Rule::Prefix, {"mkfile "}},                       // 10
    {Rule::Prefix, {"rmdir "}},                        // 11
    {Rule::Prefix, {"rmfile "}},                       // 12
    {Rule::Prefix, {"cp "}},                           // 13
    {Rule::Equality, {"logout", "exit"}},              // 14
    {Rule::Equality, {"ip sh", "ip show"}},            // 15
    {Rule::Equality, {"dns sh", "dns show"}},          // 16
    {Rule::Prefix, {"dns add"}},                       // 17
    {Rule::Equality, {"dns clear"}},                   // 18
    {Rule::Prefix, {"dns remove"}},                    // 19
    {Rule::Equality, {"about"}},                       // 20
    {Rule::Prefix, {"ip set"}},                        // 21
    {Rule::Prefix, {"language"}},                      // 22
    {Rule::Equality, {"dhcp release"}},                // 23
    {Rule::Equality, {"dhcp renew"}},                  // 24
    {Rule::Equality, {"dhcp"}},                        // 25
    {Rule::Equality, {"adduser"}},                     // 26
    {Rule::Prefix, {"rmuser"}},                        // 27
    {Rule::Prefix, {"passwd"}},                        // 28
    {Rule::Prefix, {"echo"}},                          // 29
    {Rule::Equality, {"sysinfo"}},                     // 30
    {Rule::Prefix, {"edit"}},                          // 31
    {Rule::Equality, {"help"}},                        // 32
}};

void PrintPath() {
    Console::WriteLine(Kernel::path);
    Console::WriteLine();
}

} // namespace

int Command::Match(const std::string& line) {
    const std::string normalised = Text::ToLower(Text::Trim(line));
    for (std::size_t i = 0; i < kTable.size(); ++i) {
        for (const char* word : kTable[i].words) {
            if (word == nullptr) break;
            bool hit = kTable[i].rule == Rule::Prefix ? Text::StartsWith(line, word) : normalised == word;
            if (hit) return static_cast<int>(i) + 1;
        }
    }
    return 0;
}

void Command::Execute(const std::string& line) {
    switch (Match(line)) {
    case 1: Network::PING(line); break;
    case 2: Utils::clearScreen(); break;
    case 3: Power::Shutdown(); break;
    case 4: Power::Restart(); break;
    case 5: NorvixFilesystem::PrintVolumes(); break;
    case 6: NorvixFilesystem::ls(); break;
    case 7: NorvixFilesystem::cd(line); break;
    case 8: PrintPath(); break;
    case 9: NorvixFilesystem::mkdir(line); break;
    case 10: NorvixFilesystem::mkfile(line); break;
    case 11: NorvixFilesystem::rmdir(line); break;
    case 12: NorvixFilesystem::rmfile(line); break;
    case 13: NorvixFilesystem::cp(line); break;
    case 14: Kernel::Logout(); break;
    case 15: Network::PrintIP(); break;
    case 16: Network::PrintDNS(); break;
    case 17: Network::AddDNS(line); break;
    case 18: Network::ClearDNS(); break;
    case 19: Network::RemoveDNS(line); break;
    case 20: OSInfo::About(); break;
    case 21: Network::SetIP(line); break;
    case 22: Language::ChangeLanguage(line); break;
    case 23: Network::DHCPRelease(); break;
    case 24: Network::DHCPRenew(); break;
    case 25: Network::DHCPCommand(); break;
    case 26: Users::Add(); break;
    case 27: Users::Remove(line); break;
    case 28: Users::ChangePassword(line); break;
    case 29: Utils::echo(line); break;
    case 30: OSInfo::sysInfo(); break;
    case 31: NorvixFilesystem::edit(line); break;
    case 32: OSInfo::showHelp(); break;
    default: break; // no command: nothing is printed
    }
}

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
