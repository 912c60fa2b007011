// The shell's command table, its dispatch and its help screen: which line
// reaches which command, and what the command is handed. Only this file knows
// the handlers; the helpers they share (the error line, the pause, the usage
// printer) live in Command.cpp and know none of them.
#include "src/Shell.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/kit/Console.h"
#include "src/Command.h"
#include "src/Filesystem/NorvixFilesystem.h"
#include "src/Kernel.h"
#include "src/Language.h"
#include "src/LanguageCommand.h"
#include "src/Network.h"
#include "src/OSInfo/Screens.h"
#include "src/Power.h"
#include "src/Session.h"
#include "src/Text.h"
#include "src/Users.h"
#include "src/Utils.h"

using Kit::System::Console;

namespace Shell {

namespace {

// The handler of the path row, which is an equality row, so it takes nothing; Kernel::path is read
// on each call and is never cached here.
void PrintPath() {
    Console::WriteLine(Kernel::path);
    Console::WriteLine();
}

// The usage blocks, in the order of the table.

const UsageBlock PingUsage{
    .english{
        {"USAGE:", {"ping [destination]"}},
        {"WHERE:", {"destination      ip address or dns"}},
        {"EXAMPLES:",
         {"# ping 192.168.1.1     ... send icmp to ip destination",
          "# ping example.com     ... send icmp to dns destination"}},
    },
    .indonesian{
        {"PENGGUNAAN:", {"ping [tujuan]"}},
        {"DIMANA:", {"tujuan                    alamat ip atau domain"}},
        {"CONTOH:",
         {"# ping 192.168.1.1     ... kirim icmp ke tujuan ip",
          "# ping example.com     ... kirim icmp ke tujuan dns"}},
    },
};

// cd is a prefix row that cuts AfterWord, so "cd home" hands the handler "home": the name "cd" is
// 2 characters, one more is skipped, and substr(3) of "cd home" is "home".
const UsageBlock CdUsage{
    .english{
        {"USAGE:", {"cd [directory] [..] [/]"}},
        {"WHERE:", {"directory       directory name"}},
        {"OPTIONS:",
         {"..              back to top directory",
          "/               back to user root directory"}},
        {"EXAMPLES:",
         {"# cd home   ... enter home directory",
          "# cd /      ... enter root directory",
          "# cd..      ... back to top directory"}},
    },
    .indonesian{
        {"PENGGUNAAN:", {"cd [direktori] [..] [/]"}},
        {"DIMANA:", {"direktori       nama direktori"}},
        {"OPSI:",
         {"..              kembali ke direktori sebelumnya",
          "/               kembali ke direktori awal"}},
        {"CONTOH:",
         {"# cd home   ... masuk ke direktori home",
          "# cd /      ... masuk ke direktori awal",
          "# cd..      ... kembali ke direktori sebelumnya"}},
    },
};

// The row's word is "mkdir " with its blank, so "mkdir Documents" hands over "Documents", while
// this block is shown for "mkdir " followed only by blanks: the prefix matches, and the trimmed
// line equals the name "mkdir", so the line is bare.
const UsageBlock MkdirUsage{
    .english{
        {"USAGE:", {"mkdir [directory]"}},
        {"WHERE:", {"directory      directory name"}},
        {"EXAMPLES:",
         {"# mkdir Documents    ... create directory",
          "# mkdir My Documents ... directory with space"}},
    },
    .indonesian{
        {"PENGGUNAAN:", {"mkdir [direktori]"}},
        {"DIMANA:", {"direktori      nama direktori"}},
        {"CONTOH:",
         {"# mkdir Documents    ... buat direktori baru",
          "# mkdir My Documents ... direktori dengan spasi"}},
    },
};

// The argument is everything after "mkfile ", blanks included, which is how "mkfile my
// document.txt" hands over the single name "my document.txt".
const UsageBlock MkfileUsage{
    .english{
        {"USAGE:", {"mkfile [filename]"}},
        {"WHERE:", {"filename      file name"}},
        {"EXAMPLES:",
         {"# mkfile document.txt    ... create file",
          "# mkfile my document.txt ... file with space"}},
    },
    .indonesian{
        {"PENGGUNAAN:", {"mkfile [filename]"}},
        {"DIMANA:", {"filename      nama file"}},
        {"CONTOH:",
         {"# mkfile document.txt    ... buat file baru",
          "# mkfile my document.txt ... file dengan spasi"}},
    },
};

// The cut does not read options: "rmdir -r MyFiles" hands over "-r MyFiles", and the handler must
// find the flag itself.
const UsageBlock RmdirUsage{
    .english{
        {"USAGE:", {"rmdir [-r] [directory]"}},
        {"WHERE:", {"directory      directory name"}},
        {"OPTIONS:", {"-r             recursive delete"}},
        {"EXAMPLES:",
         {"# rmdir Documents    ... delete empty directory",
          "# rmdir -r MyFiles   ... delete directory with files",
          "# rmdir My Documents ... directory with space"}},
    },
    .indonesian{
        {"PENGGUNAAN:", {"rmdir [-r] [direktori]"}},
        {"DIMANA:", {"direktori      nama direktori"}},
        {"OPSI:", {"-r             penghapusan rekursif"}},
        {"CONTOH:",
         {"# rmdir Documents    ... hapus direktori kosong",
          "# rmdir -r MyFiles   ... hapus direktori yang berisi",
          "# rmdir My Documents ... direktori dengan spasi"}},
    },
};

const UsageBlock RmfileUsage{
    .english{
        {"USAGE:", {"rmfile [filename]"}},
        {"WHERE:", {"filename       file name"}},
        {"EXAMPLES:", {"# rmfile document.txt  ... delete file"}},
    },
    .indonesian{
        {"PENGGUNAAN:", {"rmfile [filename]"}},
        {"DIMANA:", {"filename       nama file"}},
        {"CONTOH:", {"# rmfile document.txt  ... menghapus file"}},
    },
};

// The cut does not split at '>': "cp document.txt>\home\my" hands over "document.txt>\home\my"
// whole.
const UsageBlock CpUsage{
    .english{
        {"USAGE:", {"cp [filename]>[destination]"}},
        {"WHERE:",
         {"filename         file name",
          "destination      directory path"}},
        {"EXAMPLES:", {"# cp document.txt>\\home\\my  ... copy file"}},
    },
    .indonesian{
        {"PENGGUNAAN:", {"cp [filename]>[tujuan]"}},
        {"DIMANA:",
         {"filename         nama file",
          "tujuan           lokasi tujuan"}},
        {"CONTOH:", {"# cp document.txt>\\home\\my   ... menyalin file"}},
    },
};

const UsageBlock DnsAddUsage{
    .english{
        {"USAGE:", {"dns add [ipv4]"}},
        {"WHERE:", {"ipv4              ipv4 nameserver"}},
        {"EXAMPLES:", {"# dns add 8.8.8.8 ... add dns entry"}},
    },
    .indonesian{
        {"PENGGUNAAN:", {"dns add [ipv4]"}},
        {"DIMANA:", {"ipv4              ipv4 nameserver"}},
        {"CONTOH:", {"# dns add 8.8.8.8 ... menambahkan dns entri"}},
    },
};

const UsageBlock DnsRemoveUsage{
    .english{
        {"USAGE:", {"dns remove [id] [ipv4]"}},
        {"WHERE:",
         {"id                id dns on dns table",
          "ipv4              ipv4 nameserver"}},
        {"EXAMPLES:",
         {"# dns remove 0        ... remove dns with id",
          "# dns remove 8.8.8.8  ... remove dns with ip"}},
    },
    .indonesian{
        {"PENGGUNAAN:", {"dns remove [id] [ipv4]"}},
        {"DIMANA:",
         {"id                id dns pada tabel",
          "ipv4              ipv4 nameserver"}},
        {"CONTOH:",
         {"# dns remove 0        ... hapus dns dengan id",
          "# dns remove 8.8.8.8  ... hapus dns dengan ip"}},
    },
};

// Its row cuts by Words and is marked wideHelp, so its long help entry gets a line of its own; "ip
// set eth0 dhcp" reaches the handler as the words ip, set, eth0 and dhcp, the command words
// included.
const UsageBlock IpSetUsage{
    .english{
        {"USAGE:",
         {"ip set [interface] [ipv4] [subnet/prefix] [gateway (opsional)]",
          "ip set [interface] dhcp"}},
        {"WHERE:",
         {"interface        network interface",
          "ipv4             network ip address",
          "subnet           subnet mask",
          "gateway          default gateway (optional)"}},
        {"OPTIONS:", {"dhcp             enable dhcp client"}},
        {"EXAMPLES:",
         {"# ip set eth0 10.10.10.10 255.255.255.0 10.10.10.1 ... with gateway",
          "# ip set eth0 10.10.10.1 255.255.255.0             ... without gateway",
          "# ip set eth0 10.10.10.1 /24 192.168.1.1           ... subnet with prefix",
          "# ip set eth0 dhcp                                 ... enable dhcp client"}},
    },
    .indonesian{
        {"PENGGUNAAN:",
         {"ip set [interface] [ipv4] [subnet/prefix] [gateway (opsional)]",
          "ip set [interface] dhcp"}},
        {"DIMANA:",
         {"interface        interface jaringan",
          "ipv4             alamat ip address",
          "subnet           subnet mask",
          "gateway          default gateway (opsional)"}},
        {"OPSI:", {"dhcp             aktifkan dhcp client"}},
        {"CONTOH:",
         {"# ip set eth0 10.10.10.10 255.255.255.0 10.10.10.1 ... dengan gateway",
          "# ip set eth0 10.10.10.1 255.255.255.0             ... tanpa gateway",
          "# ip set eth0 10.10.10.1 /24 192.168.1.1           ... subnet dengan prefix",
          "# ip set eth0 dhcp                                 ... mengaktifkan dhcp client"}},
    },
};

// "language id" hands over "id": the name is 8 characters, and substr(9) skips the blank after it.
const UsageBlock LanguageUsage{
    .english{
        {"USAGE:", {"language [name]"}},
        {"WHERE:", {"name            language name"}},
        {"LANGUAGE:",
         {"id              Indonesia",
          "en              English"}},
        {"EXAMPLES:", {"# language id   ... change to Indonesia language"}},
    },
    .indonesian{
        {"PENGGUNAAN:", {"language [nama]"}},
        {"DIMANA:", {"nama            nama bahasa"}},
        {"BAHASA:",
         {"id              Indonesia",
          "en              Inggris"}},
        {"CONTOH:", {"# language id   ... ubah ke Bahasa Indonesia"}},
    },
};

// The dhcp row is an equality row that has this block but no help entry: RowsAgree forces its
// handler to take the line, CutLine marks every equality line bare, and the row is left out of the
// help list.
const UsageBlock DhcpUsage{
    .english{
        {"USAGE:", {"dhcp [renew] [release]"}},
        {"WHERE:",
         {"renew           renew dhcp lease",
          "release         release dhcp lease"}},
        {"EXAMPLES:",
         {"# dhcp renew    ... renew dhcp lease",
          "# dhcp release  ... release dhcp lease"}},
    },
    .indonesian{
        {"PENGGUNAAN:", {"dhcp [renew] [release]"}},
        {"DIMANA:",
         {"renew           perbarui sewa dhcp",
          "release         lepas sewa dhcp"}},
        {"CONTOH:",
         {"# dhcp renew    ... perbarui sewa dhcp",
          "# dhcp release  ... lepas sewa dhcp"}},
    },
};

// Users::Remove checks for root before it looks at bare, so only root is shown this block; any
// other account gets the permission error instead.
const UsageBlock RmuserUsage{
    .english{
        {"USAGE:", {"rmuser [user]"}},
        {"WHERE:", {"user           username"}},
        {"EXAMPLES:", {"# rmuser john  ... remove user"}},
    },
    .indonesian{
        {"PENGGUNAAN:", {"rmuser [user]"}},
        {"DIMANA:", {"user           username"}},
        {"CONTOH:", {"# rmuser john  ... hapus user"}},
    },
};

// Users::ChangePassword tests bare first, so any account that types the command alone sees this
// block.
const UsageBlock PasswdUsage{
    .english{
        {"USAGE:", {"passwd [user]"}},
        {"WHERE:", {"user           username"}},
        {"EXAMPLES:",
         {"# passwd john  ... change password",
          "# passwd root  ... change password"}},
    },
    .indonesian{
        {"PENGGUNAAN:", {"passwd [user]"}},
        {"DIMANA:", {"user           username"}},
        {"CONTOH:",
         {"# passwd john  ... ganti kata sandi",
          "# passwd root  ... ganti kata sandi"}},
    },
};

const UsageBlock EchoUsage{
    .english{
        {"USAGE:", {"echo \"[string]\""}},
        {"WHERE:", {"string           text to display"}},
        {"EXAMPLES:", {"# echo \"hello\" ... display hello on screen"}},
    },
    .indonesian{
        {"PENGGUNAAN:", {"echo \"[string]\""}},
        {"DIMANA:", {"string           teks untuk ditampilkan"}},
        {"CONTOH:", {"# echo \"hello\" ... menampilkan hello di layar"}},
    },
    .extraEmptyLine = true,
};

// The row's word "edit" has no trailing blank, so the cut skips 4 + 1 characters and "edit
// network.conf" hands over "network.conf".
const UsageBlock EditUsage{
    .english{
        {"USAGE:", {"edit [filename]"}},
        {"WHERE:", {"filename       file name to edit"}},
        {"EXAMPLES:", {"# edit network.conf  ... edit file"}},
    },
    .indonesian{
        {"PENGGUNAAN:", {"edit [filename]"}},
        {"DIMANA:", {"filename       nama file untuk diedit"}},
        {"CONTOH:", {"# edit network.conf  ... edit file"}},
    },
    .extraEmptyLine = true,
};

// The order matters: the first row that matches wins.
constexpr std::array<Row, 32> Table{{
    {Rule::Prefix, {"ping"}, Cut::Words, Network::PING, &PingUsage, "ping [ipv4][domain]"},
    {Rule::Equality, {"clear", "clr"}, Cut::None, Utils::clearScreen, nullptr, "clear"},
    {Rule::Equality, {"shutdown"}, Cut::None, Power::Shutdown, nullptr, "shutdown"},
    {Rule::Equality, {"restart", "reboot"}, Cut::None, Power::Restart, nullptr, "restart"},
    {Rule::Equality, {"vol", "volumes", "volume"}, Cut::None, NorvixFilesystem::PrintVolumes, nullptr, "vol"},
    {Rule::Equality, {"ls", "dir"}, Cut::None, NorvixFilesystem::ls, nullptr, "ls"},
    {Rule::Prefix, {"cd"}, Cut::AfterWord, NorvixFilesystem::cd, &CdUsage, "cd [directory]"},
    {Rule::Equality, {"path"}, Cut::None, PrintPath, nullptr, "path"},
    {Rule::Prefix, {"mkdir "}, Cut::AfterWord, NorvixFilesystem::mkdir, &MkdirUsage, "mkdir [dir]"},
    {Rule::Prefix, {"mkfile "}, Cut::AfterWord, NorvixFilesystem::mkfile, &MkfileUsage, "mkfile [file]"},
    {Rule::Prefix, {"rmdir "}, Cut::AfterWord, NorvixFilesystem::rmdir, &RmdirUsage, "rmdir [-r][dir]"},
    {Rule::Prefix, {"rmfile "}, Cut::AfterWord, NorvixFilesystem::rmfile, &RmfileUsage, "rmfile [file]"},
    {Rule::Prefix, {"cp "}, Cut::AfterWord, NorvixFilesystem::cp, &CpUsage, "cp [file]>[dest]"},
    {Rule::Equality, {"logout", "exit"}, Cut::None, Session::Logout, nullptr, "exit"},
    {Rule::Equality, {"ip show", "ip sh"}, Cut::None, Network::PrintIP, nullptr, "ip show"},
    {Rule::Equality, {"dns show", "dns sh"}, Cut::None, Network::PrintDNS, nullptr, "dns show"},
    {Rule::Prefix, {"dns add"}, Cut::AfterWord, Network::AddDNS, &DnsAddUsage, "dns add [ipv4]"},
    {Rule::Equality, {"dns clear"}, Cut::None, Network::ClearDNS, nullptr, "dns clear"},
    {Rule::Prefix, {"dns remove"}, Cut::AfterWord, Network::RemoveDNS, &DnsRemoveUsage, "dns remove [id][ipv4]"},
    {Rule::Equality, {"about"}, Cut::None, Screens::About, nullptr, "about"},
    {Rule::Prefix, {"ip set"}, Cut::Words, Network::SetIP, &IpSetUsage, "ip set [int][ipv4][subnet][gateway]", true},
    {Rule::Prefix, {"language"}, Cut::AfterWord, LanguageCommand::ChangeLanguage, &LanguageUsage, "language [name]"},
    {Rule::Equality, {"dhcp release"}, Cut::None, Network::DHCPRelease, nullptr, "dhcp release"},
    {Rule::Equality, {"dhcp renew"}, Cut::None, Network::DHCPRenew, nullptr, "dhcp renew"},
    {Rule::Equality, {"dhcp"}, Cut::None, Network::DHCPCommand, &DhcpUsage, nullptr},
    {Rule::Equality, {"adduser"}, Cut::None, Users::Add, nullptr, "adduser"},
    {Rule::Prefix, {"rmuser"}, Cut::AfterWord, Users::Remove, &RmuserUsage, "rmuser [user]"},
    {Rule::Prefix, {"passwd"}, Cut::AfterWord, Users::ChangePassword, &PasswdUsage, "passwd [user]"},
    {Rule::Prefix, {"echo"}, Cut::AfterWord, Utils::echo, &EchoUsage, "echo \"[string]\""},
    {Rule::Equality, {"sysinfo"}, Cut::None, Screens::sysInfo, nullptr, "sysinfo"},
    {Rule::Prefix, {"edit"}, Cut::AfterWord, NorvixFilesystem::edit, &EditUsage, "edit [file]"},
    {Rule::Equality, {"help"}, Cut::None, Help, nullptr, "help"},
}};

// Prefix rows cut the line for a handler that takes it; equality rows cut
// nothing; a command with a usage block is handed the line to print it by.
constexpr bool RowsAgree() {
    // Evaluated at compile time through the static_assert below; each row is checked on its own,
    // and one wrong row fails the whole build.
    for (const Row& row : Table) {
        const bool prefix = row.rule == Rule::Prefix;
        // A prefix row must cut something and an equality row nothing: a prefix row with
        // Cut::None, or an equality row with AfterWord, fails here.
        if (prefix != (row.cut != Cut::None)) return false;
        // A prefix row's handler must take the line, since the text after the word reaches it only
        // through CutLine.
        if (prefix && !row.handler.withLine) return false;
        // CutLine copies the usage block into the CommandLine, and it is printed through that, so
        // a handler that takes nothing could never show it.
        if (row.usage != nullptr && !row.handler.withLine) return false;
        // Matches stops at the first null and Name builds a string_view from words[0], so every
        // row needs its first word.
        if (row.words[0] == nullptr) return false;
    }
    return true;
}
// A row that breaks these pairings stops the build instead of misbehaving at the prompt.
static_assert(RowsAgree(), "a command row pairs its rule, cut, handler and usage wrongly");

// Prefix rows test the raw line and equality rows the normalised one: "  LS  " normalises to "ls"
// and runs ls, while "  ping x" starts with a blank and matches no prefix row.
bool Matches(const Row& row, const std::string& line, const std::string& normalised) {
    for (const char* word : row.words) {
        // Words fill the array from the front; the first null ends the list, so no slot after it
        // is read.
        if (word == nullptr) break;
        if (row.rule == Rule::Prefix ? Text::StartsWith(line, word) : normalised == word) return true;
    }
    return false;
}

} // namespace

// The table has static storage, so the span stays valid for the whole run.
std::span<const Row> Rows() { return Table; }

const Row* Find(const std::string& line) {
    // Trimmed and lower-cased once per line rather than once per row; the raw line is still passed
    // for the prefix rows.
    const std::string normalised = Text::ToLower(Text::Trim(line));
    // Rows are tried in table order and the search stops at the first match, so a later row whose
    // word an earlier prefix row already covers is never reached for those lines.
    for (const Row& row : Table)
        if (Matches(row, line, normalised)) return &row;
    return nullptr;
}

// Only trailing blanks are dropped: "mkdir " gives "mkdir", while "dns add" stays whole. The view
// points into the row's literal, so it lives as long as the program.
std::string_view Name(const Row& row) {
    std::string_view word = row.words[0];
    while (!word.empty() && word.back() == ' ') word.remove_suffix(1);
    return word;
}

CommandLine CutLine(const Row& row, const std::string& line) {
    CommandLine cut;
    cut.usage = row.usage;
    const std::string_view word = Name(row);
    // Every equality line is bare; a prefix line is bare when, trimmed, it is exactly the name:
    // "echo   " is bare and "echo hi" is not. The comparison is case-sensitive, like the prefix
    // test that led here.
    cut.bare = row.rule == Rule::Equality || Text::Trim(line) == word;
    switch (row.cut) {
    case Cut::AfterWord: {
        // The one extra character skips the blank after the name: "rmuser john" gives 6 + 1 = 7
        // and the argument "john"; with two blanks, "rmuser  john" gives " john".
        const std::size_t count = word.size() + 1;
        // A line no longer than count, such as "rmuser " at 7 characters, leaves the argument
        // empty; the argument is never trimmed, so trailing blanks stay in it.
        if (line.size() > count) cut.argument = line.substr(count);
        break;
    }
    // The whole line is lower-cased and split at each single blank, so "ping Example.com" gives
    // ping and example.com, and two blanks in a row leave an empty word between them.
    case Cut::Words: cut.words = Text::Split(Text::ToLower(line), " "); break;
    case Cut::None: break;
    }
    return cut;
}

void Execute(const std::string& line) {
    const Row* row = Find(line);
    if (row == nullptr) return; // no command: nothing is printed
    // withLine picks which pointer to call; the line is cut only for handlers that take it.
    if (row->handler.withLine) row->handler.takesLine(CutLine(*row, line));
    else row->handler.takesNothing();
}

void Help() {
    // Language 0 is English; any other value prints the Indonesian text.
    const bool english = Language::language == 0;
    Console::WriteLine();
    Console::WriteLine(english ? "All commands:" : "Seluruh perintah:");
    // The commands' entries in alphabetical order, down the left column and
    // then down the right one (its first column is 40 wide); wide entries
    // below, each on a line of its own.
    std::vector<std::string_view> entries, wide;
    // Rows with a null help entry, such as dhcp, are left out; wide entries keep their table order
    // and are not sorted.
    for (const Shell::Row& row : Shell::Rows())
        if (row.help) (row.wideHelp ? wide : entries).push_back(row.help);
    // Sorted by the bytes of the entry text, so "about" comes first and "vol" last.
    std::sort(entries.begin(), entries.end());
    // When the count is odd, the left column gets the extra entry. In this table 31 rows have a
    // help entry and one of them is wide, which leaves 30 entries and 15 rows: the left column
    // holds entries 0 to 14 and the right column 15 to 29.
    const std::size_t rows = (entries.size() + 1) / 2;
    for (std::size_t i = 0; i < rows; ++i)
        Console::WriteLine(i + rows < entries.size() ? Text::PadRight(entries[i], 40) + std::string(entries[i + rows])
                                                     : std::string(entries[i]));
    for (std::string_view entry : wide) Console::WriteLine(std::string(entry));
    Console::WriteLine();
    // The Indonesian hint takes two lines, the English one takes one.
    if (english) {
        Console::WriteLine("For more information, you can type the command without using arguments");
    } else {
        Console::WriteLine("Untuk informasi lebih lanjut, Anda dapat mengetikkan perintah diatas");
        Console::WriteLine("tanpa menggunakan argumen");
    }
    Console::WriteLine();
}

} // namespace Shell
