/*
 * Two screens built from the version constants. Both pick their texts from Language::language,
 * reading 0 as English and any other value as Indonesian. About clears the console, draws a titled
 * frame, writes its text and blocks for one key before clearing again. sysInfo writes into the
 * running console output without clearing or waiting, ending with the RAM figure from the
 * platform.
 */
#include "src/OSInfo/Screens.h"

#include <string>

#include "platform/kit/Console.h"
#include "platform/kit/Hardware.h"
#include "src/Language.h"
#include "src/OSInfo/OSInfo.h"
#include "src/Text.h"
#include "src/Window/WindowStyle.h"

using Kit::System::Console;
using Kit::System::ConsoleColor;

void Screens::About() {
    // The language is read once at entry, so every line of one screen uses the same language.
    const bool english = Language::language == 0;
    Console::Clear();
    WindowStyle::Set(english ? "ABOUT NORVIXOS" : "TENTANG NORVIXOS");
    Console::WriteLine();

    Console::SetForegroundColor(ConsoleColor::Yellow);
    Console::WriteLine("NorvixOS " + OSInfo::OS_VERSION + " Build " + OSInfo::OS_BUILD + " (" + OSInfo::OS_RELEASE + ")");
    Console::ResetColor();
    Console::WriteLine(OSInfo::OS_COPYRIGHT);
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
    // The green covers the author line and the blank line after it; the reset comes only then.
    Console::SetForegroundColor(ConsoleColor::Green);
    Console::WriteLine("The NorvixOS developers");
    Console::WriteLine();
    Console::ResetColor();

    if (english) {
        // Padding the first column to 33 cells lines up the second column of both rows, in either
        // language.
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

    // The screen stays until a key arrives, and the following clear leaves the caller a blank
    // console.
    Console::ReadKey(true);
    Console::Clear();
}

// Unlike About, this does not clear or wait, so its lines follow whatever the shell printed
// before.
void Screens::sysInfo() {
    const bool english = Language::language == 0;
    Console::WriteLine();
    Console::WriteLine(english ? "Software Info" : "Informasi Perangkat Lunak");
    Console::WriteLine(english ? "   OS Name    : NorvixOS" : "   Nama OS    : NorvixOS");
    Console::WriteLine(std::string(english ? "   OS Version : " : "   Versi OS   : ") + OSInfo::OS_VERSION + " Build " + OSInfo::OS_BUILD);
    Console::WriteLine(std::string(english ? "   Release    : " : "   Rilis      : ") + OSInfo::OS_RELEASE);
    Console::WriteLine();
    Console::WriteLine(english ? "Hardware Info" : "Informasi Perangkat Keras");
    // This line is the same in both languages. The platform's figure is printed as a decimal with
    // an MB suffix.
    Console::WriteLine("   Total RAM  : " + Text::Decimal(Kit::Core::CPU::GetAmountOfRAM()) + "MB");
    Console::WriteLine();
}
