#include "src/OSInfo/OSInfo.h"

#include <array>
#include <utility>

#include "platform/kit/Console.h"
#include "platform/kit/Hardware.h"
#include "src/Language.h"
#include "src/Text.h"
#include "src/Window/WindowStyle.h"

using Kit::System::Console;
using Kit::System::ConsoleColor;

namespace {

// Two columns; the right one starts at index 40. Alphabetical down the left
// column, then down the right one.
constexpr std::array<std::pair<const char*, const char*>, 16> HelpList{{
    {"about", "ip show"},
    {"adduser", "language [name]"},
    {"cd [directory]", "ls"},
    {"clear", "mkdir [dir]"},
    {"cp [file]>[dest]", "mkfile [file]"},
    {"dhcp release", "passwd [user]"},
    {"dhcp renew", "path"},
    {"dns add [ipv4]", "ping [ipv4][domain]"},
    {"dns clear", "restart"},
    {"dns remove [id][ipv4]", "rmdir [-r][dir]"},
    {"dns show", "rmfile [file]"},
    {"echo \"[string]\"", "rmuser [user]"},
    {"edit [file]", "shutdown"},
    {"exit", "sysinfo"},
    {"help", "vol"},
    {"ip set [int][ipv4][subnet][gateway]", nullptr},
}};

} // namespace

void OSInfo::About() {
    const bool english = Language::language == 0;
    Console::Clear();
    WindowStyle::Set(english ? "ABOUT NORVIXOS" : "TENTANG NORVIXOS");
    Console::WriteLine();

    Console::SetForegroundColor(ConsoleColor::Yellow);
    Console::WriteLine("NorvixOS " + OS_VERSION + " Build " + OS_BUILD + " (" + OS_RELEASE + ")");
    Console::ResetColor();
    Console::WriteLine(OS_COPYRIGHT);
    Console::WriteLine();

    Console::WriteLine("Web page: not published yet");
    Console::WriteLine("Made in Indonesia");
    Console::WriteLine();

    if (english) {
        Console::WriteLine("NorvixOS is written from scratch in C++, platform layer included,");
        Console::WriteLine("and is built with a standard C++ compiler and its library.");
        Console::WriteLine("NorvixOS comes with ABSOLUTELY NO WARRANTY.");
    } else {
        Console::WriteLine("NorvixOS ditulis dari awal dengan C++, termasuk lapisan platformnya,");
        Console::WriteLine("dan dibangun dengan kompiler C++ standar beserta pustakanya.");
        Console::WriteLine("NorvixOS hadir dengan TIDAK ADA JAMINAN.");
    }
    Console::WriteLine();

    Console::Write(english ? "Author: " : "Pembuat: ");
    Console::SetForegroundColor(ConsoleColor::Green);
    Console::WriteLine("The NorvixOS developers");
    Console::WriteLine();
    Console::ResetColor();

    if (english) {
        Console::WriteLine(Text::PadRight("Kernel and command shell", 33) + "The NorvixOS developers");
        Console::WriteLine(Text::PadRight("Files, accounts and network", 33) + "The NorvixOS developers");
        Console::WriteLine("The platform layer was written for NorvixOS itself.");
        Console::WriteLine("Thanks to the testers of every NorvixOS build,");
        Console::WriteLine("whose reports made each command better,");
        Console::WriteLine("and to you for using it.");
    } else {
        Console::WriteLine(Text::PadRight("Kernel dan shell perintah", 33) + "Para pengembang NorvixOS");
        Console::WriteLine(Text::PadRight("Berkas, akun dan jaringan", 33) + "Para pengembang NorvixOS");
        Console::WriteLine("Lapisan platform ditulis khusus untuk NorvixOS.");
        Console::WriteLine("Terima kasih kepada para penguji setiap build NorvixOS,");
        Console::WriteLine("yang laporannya membuat setiap perintah lebih baik,");
        Console::WriteLine("dan kepada Anda yang memakainya.");
    }
    Console::WriteLine();
    Console::WriteLine(english ? "Press any key to exit." : "Tekan apa saja untuk keluar.");

    Console::ReadKey(true);
    Console::Clear();
}

void OSInfo::sysInfo() {
    const bool english = Language::language == 0;
    Console::WriteLine();
    Console::WriteLine(english ? "Software Info" : "Informasi Perangkat Lunak");
    Console::WriteLine(english ? "   OS Name    : NorvixOS" : "   Nama OS    : NorvixOS");
    Console::WriteLine(std::string(english ? "   OS Version : " : "   Versi OS   : ") + OS_VERSION + " Build " + OS_BUILD);
    Console::WriteLine(std::string(english ? "   Release    : " : "   Rilis      : ") + OS_RELEASE);
    Console::WriteLine();
    Console::WriteLine(english ? "Hardware Info" : "Informasi Perangkat Keras");
    Console::WriteLine("   Total RAM  : " + Text::Decimal(Kit::Core::CPU::GetAmountOfRAM()) + "MB");
    Console::WriteLine();
}

void OSInfo::showHelp() {
    const bool english = Language::language == 0;
    Console::WriteLine();
    Console::WriteLine(english ? "All commands:" : "Seluruh perintah:");
    for (const auto& [left, right] : HelpList)
        Console::WriteLine(right ? Text::PadRight(left, 40) + right : std::string(left));
    Console::WriteLine();
    if (english) {
        Console::WriteLine("For more information, you can type the command without using arguments");
    } else {
        Console::WriteLine("Untuk informasi lebih lanjut, Anda dapat mengetikkan perintah diatas");
        Console::WriteLine("tanpa menggunakan argumen");
    }
    Console::WriteLine();
}
