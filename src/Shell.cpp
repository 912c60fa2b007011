// The shell's command table and dispatch: which line reaches which command.
// Only this file knows the handlers; the helpers they share (the error line,
// the pause, the usage printer) live in Command.cpp and know none of them.
#include <array>
#include <string>

#include "platform/kit/Console.h"
#include "src/Command.h"
#include "src/Filesystem/NorvixFilesystem.h"
#include "src/Kernel.h"
#include "src/Language.h"
#include "src/Network.h"
#include "src/OSInfo/OSInfo.h"
#include "src/Power.h"
#include "src/Text.h"
#include "src/Users.h"
#include "src/Utils.h"

using Kit::System::Console;

namespace {

void PrintPath() {
    Console::WriteLine(Kernel::path);
    Console::WriteLine();
}

// Prefix: the line as typed begins with a word (case counts, a leading blank
// defeats it) and the handler gets the whole line. Equality: the trimmed,
// A-Z lower-cased line equals a word and the handler gets nothing.
enum class Rule { Prefix, Equality };

// A handler takes the line (prefix rows) or nothing (equality rows); the row
// cannot pair a rule with a handler of the other kind.
struct Handler {
    using TakesLine = void (*)(const std::string& line);
    using TakesNothing = void (*)();
    TakesLine takesLine = nullptr;
    TakesNothing takesNothing = nullptr;
    bool withLine; // which of the two: pointers cannot be compared at compile time
    constexpr Handler(TakesLine handler) : takesLine(handler), withLine(true) {}
    constexpr Handler(TakesNothing handler) : takesNothing(handler), withLine(false) {}
};

struct Row {
    Rule rule;
    std::array<const char*, 3> words; // unused slots are null
    Handler handler;
    // How the handler takes its argument from the line it gets.
    enum class Argument { None, AfterWord, Words } argument;
};

using Arg = Row::Argument;

// The order matters: the first row that matches wins. AfterWord: the text
// after the command word and one more character, cut by Command::Argument.
// Words: the lower-cased line split at single blanks.
constexpr std::array<Row, 32> Table{{
    {Rule::Prefix, {"ping"}, Network::PING, Arg::Words},
    {Rule::Equality, {"clr", "clear"}, Utils::clearScreen, Arg::None},
    {Rule::Equality, {"shutdown"}, Power::Shutdown, Arg::None},
    {Rule::Equality, {"restart", "reboot"}, Power::Restart, Arg::None},
    {Rule::Equality, {"vol", "volumes", "volume"}, NorvixFilesystem::PrintVolumes, Arg::None},
    {Rule::Equality, {"ls", "dir"}, NorvixFilesystem::ls, Arg::None},
    {Rule::Prefix, {"cd"}, NorvixFilesystem::cd, Arg::AfterWord},
    {Rule::Equality, {"path"}, PrintPath, Arg::None},
    {Rule::Prefix, {"mkdir "}, NorvixFilesystem::mkdir, Arg::AfterWord},
    {Rule::Prefix, {"mkfile "}, NorvixFilesystem::mkfile, Arg::AfterWord},
    {Rule::Prefix, {"rmdir "}, NorvixFilesystem::rmdir, Arg::AfterWord},
    {Rule::Prefix, {"rmfile "}, NorvixFilesystem::rmfile, Arg::AfterWord},
    {Rule::Prefix, {"cp "}, NorvixFilesystem::cp, Arg::AfterWord},
    {Rule::Equality, {"logout", "exit"}, Kernel::Logout, Arg::None},
    {Rule::Equality, {"ip sh", "ip show"}, Network::PrintIP, Arg::None},
    {Rule::Equality, {"dns sh", "dns show"}, Network::PrintDNS, Arg::None},
    {Rule::Prefix, {"dns add"}, Network::AddDNS, Arg::AfterWord},
    {Rule::Equality, {"dns clear"}, Network::ClearDNS, Arg::None},
    {Rule::Prefix, {"dns remove"}, Network::RemoveDNS, Arg::AfterWord},
    {Rule::Equality, {"about"}, OSInfo::About, Arg::None},
    {Rule::Prefix, {"ip set"}, Network::SetIP, Arg::Words},
    {Rule::Prefix, {"language"}, Language::ChangeLanguage, Arg::AfterWord},
    {Rule::Equality, {"dhcp release"}, Network::DHCPRelease, Arg::None},
    {Rule::Equality, {"dhcp renew"}, Network::DHCPRenew, Arg::None},
    {Rule::Equality, {"dhcp"}, Network::DHCPCommand, Arg::None},
    {Rule::Equality, {"adduser"}, Users::Add, Arg::None},
    {Rule::Prefix, {"rmuser"}, Users::Remove, Arg::AfterWord},
    {Rule::Prefix, {"passwd"}, Users::ChangePassword, Arg::AfterWord},
    {Rule::Prefix, {"echo"}, Utils::echo, Arg::AfterWord},
    {Rule::Equality, {"sysinfo"}, OSInfo::sysInfo, Arg::None},
    {Rule::Prefix, {"edit"}, NorvixFilesystem::edit, Arg::AfterWord},
    {Rule::Equality, {"help"}, OSInfo::showHelp, Arg::None},
}};

// Every row pairs its rule with the matching kind of handler and argument.
constexpr bool RowsAgree() {
    for (const Row& row : Table) {
        const bool prefix = row.rule == Rule::Prefix;
        if (prefix != row.handler.withLine) return false;
        if (prefix == (row.argument == Arg::None)) return false;
    }
    return true;
}
static_assert(RowsAgree(), "a command row pairs its rule with the wrong kind of handler");

} // namespace

int Command::Match(const std::string& line) {
    const std::string normalised = Text::ToLower(Text::Trim(line));
    for (std::size_t i = 0; i < Table.size(); ++i) {
        for (const char* word : Table[i].words) {
            if (word == nullptr) break;
            bool hit = Table[i].rule == Rule::Prefix ? Text::StartsWith(line, word) : normalised == word;
            if (hit) return static_cast<int>(i) + 1;
        }
    }
    return 0;
}

void Command::Execute(const std::string& line) {
    const int test = Match(line);
    if (test == 0) return; // no command: nothing is printed
    const Handler& handler = Table[static_cast<std::size_t>(test) - 1].handler;
    if (handler.withLine) handler.takesLine(line);
    else handler.takesNothing();
}
