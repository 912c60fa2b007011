// The shell's pure rules: command-table matching, the text helpers, the
// key-and-value reader and writer, and the message catalogue.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/fat/Format.h"
#include "platform/kit/Console.h"
#include "platform/kit/Exception.h"
#include "platform/kit/Machine.h"
#include "platform/kit/TextScreen.h"
#include "platform/kit/VFS.h"
#include "src/Command.h"
#include "src/KeyValue.h"
#include "src/Language.h"
#include "src/OSInfo/OSInfo.h"
#include "src/Screen/BootScreen.h"
#include "src/Shell.h"
#include "src/Text.h"
#include "src/Window/WindowStyle.h"
#include "tests/support/Clock.h"
#include "tests/support/Disks.h"

namespace {

struct MatchCase {
    const char* line;
    const char* command; // "": no command
};

TEST(ShellCommandTable, MatchesByPrefixOrEquality) {
    const MatchCase cases[] = {
        // equality: trimmed, A-Z lower-cased, whole line
        {"help", "help"}, {"HELP", "help"}, {"  Help  ", "help"}, {"help\t", "help"}, {"help me", ""}, {"helpme", ""},
        {" ls ", "ls"}, {"LS", "ls"}, {"dir", "ls"}, {"clr", "clear"}, {"Clear", "clear"}, {"clearx", ""},
        {"shutdown", "shutdown"}, {"restart", "restart"}, {"reboot", "restart"}, {"vol", "vol"}, {"volumes", "vol"},
        {"volume", "vol"}, {"path", "path"}, {"exit", "logout"}, {"LOGOUT", "logout"}, {"about", "about"},
        {"sysinfo", "sysinfo"}, {"adduser", "adduser"}, {"adduser bob", ""}, {"dhcp", "dhcp"},
        {"dhcp release", "dhcp release"}, {"dhcp renew", "dhcp renew"}, {"dns clear", "dns clear"},
        // an inner blank must be exactly one blank
        {"ip sh", "ip show"}, {"IP SHOW", "ip show"}, {"ip  show", ""}, {"dhcp  release", ""}, {"dns sh", "dns show"},
        {"dns show", "dns show"},
        // prefix: as typed, case counts, a leading blank defeats it
        {"ping 1.1.1.1", "ping"}, {"pingpong", "ping"}, {"ping", "ping"}, {"cd", "cd"}, {"cdrom", "cd"}, {" cd x", ""},
        {"CD x", ""}, {"echo \"a\"", "echo"}, {"echoes", "echo"}, {"Echo", ""}, {"languages", "language"},
        {"language", "language"}, {"editor", "edit"}, {"passwdx", "passwd"}, {"rmuser", "rmuser"},
        {"ip set", "ip set"}, {"ip set eth0 dhcp", "ip set"}, {"dns add", "dns add"}, {"dns add 1.1.1.1", "dns add"},
        {"dns remove", "dns remove"}, {"DNS ADD 1.1.1.1", ""},
        // the five words that carry their trailing blank
        {"mkdir", ""}, {"mkdir ", "mkdir"}, {"mkdir a", "mkdir"}, {"mkfile", ""}, {"mkfile a", "mkfile"},
        {"rmdir", ""}, {"rmdir -r a", "rmdir"}, {"rmfile", ""}, {"rmfile a", "rmfile"}, {"cp", ""}, {"cp ", "cp"},
        {"cp a>b", "cp"},
        // nothing at all
        {"", ""}, {"   ", ""}, {"\t", ""}, {"hello", ""}, {"pathx", ""},
    };
    for (const auto& c : cases) {
        const Shell::Row* row = Shell::Find(c.line);
        EXPECT_EQ(row ? Shell::Name(*row) : std::string_view(), c.command) << "line: \"" << c.line << "\"";
    }
}

TEST(ShellCommandTable, EachCommandIsHandedItsArgumentAsCut) {
    // After the word: the command word (without its blank) and one more
    // character, whatever it is, go; the rest stays as typed. Words: the
    // lower-cased line split at single blanks. Bare: the trimmed line is the
    // word alone, which is when a command prints its usage.
    struct Case {
        const char* line;
        const char* argument;
        std::vector<std::string> words;
        bool bare;
    };
    const Case cases[] = {
        {"cd home", "home", {}, false},       {"cd..", ".", {}, false},          {"cd...", "..", {}, false},
        {"cdhome", "ome", {}, false},         {"cd/", "", {}, false},            {"cd", "", {}, true},
        {"cd   ", "  ", {}, true},            {"mkdir  a b ", " a b ", {}, false}, {"mkdir ", "", {}, true},
        {"rmdir -r x", "-r x", {}, false},    {"cp a>\\b", "a>\\b", {}, false},   {"rmuser  john", " john", {}, false},
        {"passwdroot", "oot", {}, false},     {"rmuser", "", {}, true},          {"dns add 8.8.8.8", "8.8.8.8", {}, false},
        {"dns add", "", {}, true},            {"dns remove 0", "0", {}, false},  {"language id", "id", {}, false},
        {"language ", "", {}, true},          {"echo \"x\"", "\"x\"", {}, false}, {"edit a.txt", "a.txt", {}, false},
        {"ping Example.COM", "", {"ping", "example.com"}, false},
        {"ping  x", "", {"ping", "", "x"}, false},
        {"ip set eth0 DHCP", "", {"ip", "set", "eth0", "dhcp"}, false},
        {"ping", "", {"ping"}, true},
        {"dhcp", "", {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const Shell::Row* row = Shell::Find(c.line);
        ASSERT_NE(row, nullptr);
        const CommandLine line = Shell::CutLine(*row, c.line);
        EXPECT_EQ(line.argument, c.argument);
        EXPECT_EQ(line.words, c.words);
        EXPECT_EQ(line.bare, c.bare);
    }
}

TEST(ShellCommandTable, UsageBlocksAndHelpEntriesComeFromTheRows) {
    // The sixteen commands with a usage block, each with both languages in
    // the same sections; every command but the bare dhcp in the help list.
    std::vector<std::string> withUsage, listed;
    for (const Shell::Row& row : Shell::Rows()) {
        const std::string name(Shell::Name(row));
        if (row.usage) {
            withUsage.push_back(name);
            EXPECT_EQ(row.usage->english.size(), row.usage->indonesian.size()) << name;
            EXPECT_GE(row.usage->english.size(), 3u) << name;
        }
        if (row.help) listed.push_back(name);
    }
    EXPECT_EQ(withUsage, (std::vector<std::string>{"ping", "cd", "mkdir", "mkfile", "rmdir", "rmfile", "cp", "dns add",
                                                   "dns remove", "ip set", "language", "dhcp", "rmuser", "passwd",
                                                   "echo", "edit"}));
    EXPECT_EQ(listed.size(), 31u);
    EXPECT_EQ(std::find(listed.begin(), listed.end(), "dhcp"), listed.end());
}

TEST(ShellText, TrimLowerSplitReplaceDecimal) {
    EXPECT_EQ(Text::Trim(" \t\r\n\v\fa b \r"), "a b");
    EXPECT_EQ(Text::Trim("\xa0x\xa0"), "\xa0x\xa0"); // only ASCII white space
    EXPECT_EQ(Text::ToLower("AbZ@[`\xc3\x80"), "abz@[`\xc3\x80");

    const std::vector<std::pair<std::string, std::vector<std::string>>> splits{
        {"", {""}}, {"a", {"a"}}, {"\"\"", {"", "", ""}}, {"x\"hi\"y", {"x", "hi", "y"}}, {"\"", {"", ""}},
    };
    for (const auto& [text, parts] : splits) EXPECT_EQ(Text::Split(text, "\""), parts) << text;

    EXPECT_EQ(Text::ReplaceAll("0:\\", "0:", ""), "\\");
    EXPECT_EQ(Text::ReplaceAll("0:\\usr\\0:x\\", "0:", ""), "\\usr\\x\\");
    EXPECT_EQ(Text::Decimal(0), "0");
    EXPECT_EQ(Text::Decimal(4096), "4096");
    EXPECT_EQ(Text::Decimal(-12), "-12");
    EXPECT_EQ(Text::Decimal(4294967295LL), "4294967295");
}

struct FindCase {
    const char* text;
    const char* key;
    char separator;
    std::optional<std::string> value;
};

TEST(ShellKeyValue, ReadingRule) {
    const FindCase cases[] = {
        {"hostname>a\nhostname>b", "hostname", '>', "b"},          // the last record wins
        {"hostname>a>b", "hostname", '>', std::nullopt},           // separator twice: no record
        {"hostname>a\nhostname>b>c", "hostname", '>', "a"},        // a broken later record is skipped
        {"language>0\r", "language", '>', "0\r"},                  // nothing trimmed
        {"language> 0 ", "language", '>', " 0 "},
        {"language>0\n", "language", '>', "0"},                    // a trailing LF reads as none
        {"Language>0", "language", '>', std::nullopt},             // keys are exact
        {" language>0", "language", '>', std::nullopt},
        {"language>", "language", '>', ""},
        {"", "language", '>', std::nullopt},
        {"hostname>x\n\ngarbage\nother>y", "hostname", '>', "x"},
        {"ipv4=10.0.0.2\ngateway=a=b", "ipv4", '=', "10.0.0.2"},
        {"ipv4=10.0.0.2\ngateway=a=b", "gateway", '=', std::nullopt},
        {"ipv4>1", "ipv4", '=', std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(KeyValue::Find(c.text, c.key, c.separator), c.value) << c.text;
}

TEST(ShellKeyValue, WritingRuleKeepsEmptyValuesAndNoFinalLineFeed) {
    EXPECT_EQ(KeyValue::Compose({{"hostname", ""}, {"rootpassword", ""}, {"language", "0"}}, '>'),
              "hostname>\nrootpassword>\nlanguage>0");
    EXPECT_EQ(KeyValue::Compose({{"dhcp", "yes"}}, '='), "dhcp=yes");
}

TEST(ShellLanguage, CatalogueByLanguageAndExactKey) {
    struct Case {
        const char* key;
        const char* english;
        const char* indonesian;
    };
    const Case cases[] = {
        {"pinging", "Pinging ", "Melakukan ping ke "},
        {"packetsent", "    Packets: Sent = ", "    Paket: Dikirim = "},
        {"msttl", "ms TTL=115", "ms TTL=115"},
        {"maximum", "ms, Maximum <", "ms, Maksimum <"},
        {"notfoundping2", ". Please check the name and try again", ". Periksa dan coba lagi"},
        {"restartconfirm", "Are you sure want to restart? (Y/N): ", "Anda yakin ingin memulai ulang? (Y/N): "},
        {"shutdownconfirm", "Are you sure want to shutdown? (Y/N): ", "Anda yakin ingin shutdown? (Y/N): "},
        {"incompletecommand", "-system: incomplete command", "-system: perintah tidak lengkap"},
        {"Pinging", "", ""},
        {"unknown", "", ""},
        {"", "", ""},
    };
    const int saved = Language::language;
    for (const auto& c : cases) {
        Language::language = 0;
        EXPECT_EQ(Language::Print(c.key), c.english) << c.key;
        Language::language = 1;
        EXPECT_EQ(Language::Print(c.key), c.indonesian) << c.key;
        Language::language = 7; // any value but 0 is Indonesian
        EXPECT_EQ(Language::Print(c.key), c.indonesian) << c.key;
    }
    Language::language = saved;
}

TEST(ShellConstants, WellKnownPathsJoinWithOneMoreBackslash) {
    // Files of the configuration directory are joined with another backslash
    // and user files with one: only the configuration directory ends in one.
    EXPECT_EQ(OSInfo::Path::CONF_DIRECTORY, "0:\\NorvixOS\\conf\\");
    EXPECT_EQ(OSInfo::Path::USER_CONF_DIRECTORY, "0:\\NorvixOS\\conf\\users");
    EXPECT_EQ(OSInfo::Path::NORVIXOS_DIRECTORY, "0:\\NorvixOS");
    EXPECT_EQ(OSInfo::Path::VERSION_FILE, "0:\\NorvixOS\\version.bin");
    EXPECT_EQ(OSInfo::Path::NETWORK_CONF_FILE, "0:\\NorvixOS\\conf\\network.conf");
    EXPECT_EQ(OSInfo::OS_VERSION + "/" + OSInfo::OS_BUILD + "/" + OSInfo::OS_RELEASE, "1.6/156/2021-03-23");
}

// A machine of its own for the console tests: a virtual clock that moves on
// 10 ms at every reading, and a display that counts beeps.
class FakeDisplay : public Kit::Machine::Display {
public:
    int beeps = 0;
    void Refresh(const Kit::System::TextScreen&) override {}
    void Beep(int, int) override { ++beeps; }
};

using Kit::System::Console;
using Kit::System::ConsoleColor;

class ShellConsole : public ::testing::Test {
protected:
    void SetUp() override {
        board_.clock = &clock_;
        board_.display = &display_;
        Kit::Machine::Install(board_);
        Console::ResetColor();
        Console::Clear();
    }
    // The board dies with the fixture: leave an empty one installed.
    void TearDown() override {
        static Kit::Machine::Board empty;
        Kit::Machine::Install(empty);
    }
    static const Kit::System::Cell& At(int column, int row) { return Kit::System::Screen().At(column, row); }
    static std::string RowText(int row) {
        std::string text;
        for (int c = 0; c < 80; ++c) text += At(c, row).ch;
        return text.substr(0, text.find_last_not_of(' ') + 1);
    }
    static bool DefaultColours() {
        return Console::ForegroundColor() == ConsoleColor::White && Console::BackgroundColor() == ConsoleColor::Black;
    }

    TestClocks::FakeClock clock_{{}, 0, 0, 10}; // 10 ms later at every date reading
    FakeDisplay display_;
    Kit::Machine::Board board_;
};

TEST_F(ShellConsole, TitleBarFillsTheRowUpTo79Characters) {
    for (std::size_t length : {0u, 1u, 78u, 79u, 80u, 100u}) {
        SCOPED_TRACE(length);
        Console::Clear();
        const std::string title(length, 'T');
        WindowStyle::Set(title);
        const std::string expected = " " + title + std::string(length < 79 ? 79 - length : 0, ' ');
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const auto& cell = At(static_cast<int>(i % 80), static_cast<int>(i / 80));
            ASSERT_EQ(cell.ch, expected[i]) << i;
            ASSERT_EQ(cell.fg, ConsoleColor::Black) << i;
            ASSERT_EQ(cell.bg, ConsoleColor::Gray) << i; // white shows as its dark counterpart
        }
        // The 80th character already moved the cursor on: the row under a
        // full bar stays empty and the next text starts on the third row.
        EXPECT_EQ(Console::CursorTop(), 2);
        EXPECT_EQ(Console::CursorLeft(), 0);
        EXPECT_EQ(RowText(1), expected.size() > 80 ? expected.substr(80) : "");
        EXPECT_TRUE(DefaultColours());
    }
}

TEST_F(ShellConsole, WaitEndsAfterTheSecondsOrAtTheTurnOfTheMinute) {
    struct Case {
        int start, seconds, endSecond;
        uint64_t minMs, maxMs; // virtual time spent
    };
    const Case cases[] = {
        {10, 2, 12, 1990, 2010}, {0, 4, 4, 3990, 4010}, {55, 4, 59, 3990, 4010},
        {59, 2, 0, 990, 1010},   {58, 4, 0, 1990, 2010}, {56, 4, 0, 3990, 4010}, {57, 5, 0, 2990, 3010},
    };
    // A clock that can rest is read about once a second, not spun on; one
    // that cannot (a virtual clock) is read until its seconds move.
    for (bool canRest : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << "start " << c.start << " wait " << c.seconds << " rest " << canRest);
            clock_.start.second = c.start;
            clock_.ms = 0;
            clock_.canRest = canRest;
            clock_.rests = 0;
            Command::Wait(c.seconds);
            EXPECT_GE(clock_.ms, c.minMs);
            EXPECT_LE(clock_.ms, c.maxMs);
            EXPECT_EQ(static_cast<int>((c.start + clock_.ms / 1000) % 60), c.endSecond);
            if (canRest) {
                EXPECT_LE(clock_.rests, c.seconds);
            }
        }
    }
}

TEST_F(ShellConsole, PromptIsGreenWithHostPathAndSign) {
    struct Case {
        const char* user;
        const char* host;
        const char* path;
        const char* prompt;
    };
    const Case cases[] = {
        {"root", "norvix", "0:\\", "root@norvix:\\# "},
        {"Root", "norvix", "0:\\", "Root@norvix:\\$ "},
        {"john", "norvix", "0:\\usr\\john\\", "john@norvix:\\usr\\john\\$ "},
        {"john", "norvix", "0:\\usr\\john\\0:\\", "john@norvix:\\usr\\john\\\\$ "},
        {"root", "", "0:\\", "root@:\\# "},
    };
    const std::string savedHost = Command::hostname;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prompt);
        Console::Clear();
        Command::hostname = c.host;
        Command::beforeCommand(c.user, c.path);
        const std::string prompt = c.prompt;
        EXPECT_EQ(RowText(0) + " ", prompt);
        EXPECT_EQ(Console::CursorLeft(), static_cast<int>(prompt.size()));
        for (std::size_t i = 0; i < prompt.size(); ++i) EXPECT_EQ(At(static_cast<int>(i), 0).fg, ConsoleColor::Green) << i;
        EXPECT_TRUE(DefaultColours());
    }
    Command::hostname = savedHost;
}

TEST_F(ShellConsole, ErrorLineIsRedThenEmptyRowAndBeep) {
    Command::errorMessage("-system: x");
    EXPECT_EQ(RowText(0), "-system: x");
    EXPECT_EQ(At(0, 0).fg, ConsoleColor::Red);
    EXPECT_EQ(RowText(1), "");
    EXPECT_EQ(Console::CursorTop(), 2);
    EXPECT_EQ(display_.beeps, 1);
    EXPECT_TRUE(DefaultColours());
}

TEST_F(ShellConsole, BootBannerLogoCellsAndColours) {
    // '#' a coloured cell; W white, Y yellow, by column from the first.
    const char* const logo[5] = {
        "  ##....##  ########  ######..  ##....##  ######  ##....##  ########  ######",
        "  ###...##  ##....##  ##....##  ##....##  ..##..  .##..##.  ##....##  ##....",
        "  ##.##.##  ##....##  ######..  ##....##  ..##..  ...##...  ##....##  ######",
        "  ##...###  ##....##  ##..##..  .##..##.  ..##..  .##..##.  ##....##  ....##",
        "  ##....##  ########  ##....##  ...##...  ######  ##....##  ########  ######",
    };
    clock_.start.second = 20;
    clock_.ms = 0;
    BootScreen::Display();
    for (int row = 0; row < 7; ++row) EXPECT_EQ(RowText(row), "") << row;
    for (int row = 0; row < 5; ++row) {
        const std::string pattern = logo[row];
        for (int col = 0; col < 80; ++col) {
            const auto& cell = At(col, 7 + row);
            const bool coloured = col < static_cast<int>(pattern.size()) && pattern[col] == '#';
            const ConsoleColor expected =
                !coloured ? ConsoleColor::Black : (col >= 60 ? ConsoleColor::DarkYellow : ConsoleColor::Gray);
            ASSERT_EQ(cell.bg, expected) << "row " << row << " column " << col;
            ASSERT_EQ(cell.ch, ' ');
        }
    }
    for (int row = 12; row < 15; ++row) EXPECT_EQ(RowText(row), "") << row;
    EXPECT_EQ(RowText(15), "                 TALMERIN OPERATING SYSTEM");
    EXPECT_EQ(RowText(16).substr(0, 9).find_first_not_of(' '), 8u);
    EXPECT_EQ(RowText(17).substr(0, 29).find_first_not_of(' '), 28u);
    EXPECT_EQ(Console::CursorTop(), 18);
    EXPECT_EQ(Console::CursorLeft(), 0);
    EXPECT_TRUE(DefaultColours());
    EXPECT_GE(clock_.ms, 3990u); // the 4-second pause on the clock's seconds
    EXPECT_LE(clock_.ms, 4010u);
}

// The console machine with a freshly formatted disk registered as 0:, for the
// readers and the writer of the system configuration file in states that a
// signed-in session cannot reach from the keyboard.
using TestDisks::MemoryDisk;

namespace FS = Kit::FileSystem;
const std::string Conf = "0:\\NorvixOS\\conf\\system.conf";

class ShellConf : public ShellConsole {
protected:
    void SetUp() override {
        FS::Fat::FormatBlankDisk(disk_, 77);
        board_.disks = {&disk_};
        ShellConsole::SetUp();
        vfs_ = std::make_unique<FS::KitVFS>();
        FS::VFSManager::RegisterVFS(*vfs_, true);
        FS::VFSManager::CreateDirectory("0:\\NorvixOS\\conf");
        Console::Clear();
        savedHost_ = Command::hostname;
        savedLanguage_ = Language::language;
    }
    void TearDown() override {
        Command::hostname = savedHost_;
        Language::language = savedLanguage_;
        ShellConsole::TearDown();
    }

    MemoryDisk disk_{40 * 2048};
    std::unique_ptr<FS::KitVFS> vfs_;
    std::string savedHost_;
    int savedLanguage_ = 0;
};

TEST_F(ShellConf, ReadersOverwriteOnlyFromAReadableRecord) {
    struct Case {
        const char* conf;
        const char* hostname; // after Command::Init, starting from "before"
        int language;         // after Language::Init, starting from 1
    };
    const Case cases[] = {
        {"hostname>norvix\nrootpassword>x\nlanguage>0", "norvix", 0},
        // no readable record: the value of the previous sign-in stays
        {"", "before", 1},
        {"rootpassword>x", "before", 1},
        {"hostname>a>b\nlanguage>0>", "before", 1},
        {"Hostname>a\n hostname>b\nLanguage>0\nlanguage >0", "before", 1},
        // the last record decides; values are taken untrimmed
        {"hostname>a\nhostname>b\nlanguage>1\nlanguage>0", "b", 0},
        {"hostname> x \r\nlanguage>0\r", " x \r", 1},
        {"language>0\nhostname>\n", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.conf);
        FS::File::WriteAllText(Conf, c.conf);
        Command::hostname = "before";
        Language::language = 1;
        Command::Init();
        Language::Init();
        EXPECT_EQ(Command::hostname, c.hostname);
        EXPECT_EQ(Language::language, c.language);
    }
    // Neither reader guards against a missing file: the failure reaches the halt.
    FS::VFSManager::DeleteFile(Conf);
    EXPECT_THROW(Command::Init(), Kit::Exception);
    EXPECT_THROW(Language::Init(), Kit::Exception);
}

TEST_F(ShellConf, LanguageCommandRewritesOrLeavesTheFileAlone) {
    struct Case {
        const char* before; // nullptr: no file; "/": a directory in its place
        int language;
        const char* line;
        const char* after;  // nullptr: as before
        const char* row;    // the first row printed
        ConsoleColor colour;
    };
    const Case cases[] = {
        // no root password record: none is made (an empty one would open root)
        {"", 0, "language en", "hostname>\nlanguage>0",
         "Language changed to English (restart to take effect)", ConsoleColor::Green},
        {"language>0\nx>y\nrootpassword>a\nrootpassword>b", 1, "language id", "hostname>\nrootpassword>b\nlanguage>1",
         "Bahasa diubah ke Indonesia (mulai ulang untuk menerapkan)", ConsoleColor::Green},
        {"hostname>h", 0, "language fr", nullptr, "-system: language not found", ConsoleColor::Red},
        // an unreadable file: the incomplete-command line, nothing written
        {nullptr, 0, "language en", nullptr, "-system: incomplete command", ConsoleColor::Red},
        {nullptr, 1, "language id", nullptr, "-system: perintah tidak lengkap", ConsoleColor::Red},
        {"/", 0, "language id", nullptr, "-system: incomplete command", ConsoleColor::Red},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line + std::string(" on ") + (c.before ? c.before : "(none)"));
        if (FS::File::Exists(Conf)) FS::VFSManager::DeleteFile(Conf);
        if (FS::Directory::Exists(Conf)) FS::VFSManager::DeleteDirectory(Conf, true);
        const bool directory = c.before && std::string(c.before) == "/";
        if (directory) FS::VFSManager::CreateDirectory(Conf);
        else if (c.before) FS::File::WriteAllText(Conf, c.before);
        Console::Clear();
        display_.beeps = 0;
        Language::language = c.language;

        Shell::Execute(c.line);

        EXPECT_EQ(RowText(0), c.row);
        EXPECT_EQ(At(0, 0).fg, c.colour);
        EXPECT_EQ(RowText(1), "");
        EXPECT_EQ(Console::CursorTop(), 2);
        EXPECT_EQ(display_.beeps, c.colour == ConsoleColor::Red ? 1 : 0);
        EXPECT_EQ(Language::language, c.language); // only the file changes
        if (directory) {
            EXPECT_TRUE(FS::Directory::Exists(Conf));
        } else if (c.before == nullptr) {
            EXPECT_FALSE(FS::File::Exists(Conf));
        } else {
            EXPECT_EQ(FS::File::ReadAllText(Conf), c.after ? c.after : c.before);
        }
    }
}

} // namespace
