#include "src/Filesystem/NorvixFilesystem.h"

#include <exception>
#include <new>
#include <string>
#include <vector>

#include "platform/kit/Console.h"
#include "platform/kit/Hardware.h"
#include "src/Command.h"
#include "src/Editor.h"
#include "src/Filesystem/PathRules.h"
#include "src/Kernel.h"
#include "src/Language.h"
#include "src/OSInfo/OSInfo.h"
#include "src/Text.h"
#include "src/Users.h"
#include "src/Window/WindowStyle.h"

using Kit::System::Console;
namespace Fs = Kit::FileSystem;

namespace {

constexpr std::size_t NameField = 35;   // ls: the name column
constexpr std::size_t VolumeField = 14; // vol: the volume column

// Names longer than the column keep their first 31 characters and "...".
std::string ShownName(const std::string& name) {
    return name.size() <= NameField ? name : name.substr(0, 31) + "...";
}

void AccessDenied() { Command::errorMessage(Tr("-system: access denied", "-system: akses ditolak")); }

void Success(const char* english, const char* indonesian) {
    Console::WriteLine(Tr(english, indonesian));
    Console::WriteLine();
}

void UnsupportedFileSystemScreen() {
    // Without a disk there is no file system to blame: the screen says so
    // first. A FAT volume that was refused keeps its reason above the
    // screen (the clear took the line the start printed).
    if (!Kit::HAL::HasDisk()) Console::WriteLine(" No hard disk was found.");
    else if (!NorvixFilesystem::Task().FirstRefusal().empty())
        Console::WriteLine(NorvixFilesystem::Task().FirstRefusal());
    WindowStyle::Set("FILE SYSTEM IS NOT SUPPORTED");
    Console::WriteLine(" Sorry, your file system is not supported to NorvixOS " + OSInfo::OS_VERSION + ".");
    Console::WriteLine(" NorvixOS supports three different file systems which are FAT12,");
    Console::WriteLine(" FAT16, and FAT32.");
    Console::WriteLine();
    Console::WriteLine(" Until now, we can't convert the file system automatically, so you need");
    Console::WriteLine(" to convert the file system to FAT32 manually with other software");
    Console::WriteLine(" before running NorvixOS.");
    Console::WriteLine();
    Console::WriteLine(" If you using virtualization like VMWare or Virtualbox, you can use hardisk");
    Console::WriteLine(" images ready to use from https://norvixos.example/download");
    Console::WriteLine();
    Console::WriteLine(" Press any key to exit setup");
}

} // namespace

Kit::FileSystem::KitVFS& NorvixFilesystem::Task() {
    static Kit::FileSystem::KitVFS task;
    return task;
}

void NorvixFilesystem::Init() {
    Console::WriteLine("Registering virtual file system...");
    Fs::KitVFS& task = Task();
    Fs::VFSManager::RegisterVFS(task, false);
    Console::Clear();
    try {
        // Writing the boot log is also the test that volume 0: is a FAT
        // volume this system can write to.
        Fs::File::WriteAllText("0:\\boot.log", "Booted successful.");
        return;
    } catch (...) {
    }
    UnsupportedFileSystemScreen();
    Console::ReadKey(true);
    Kit::System::Power::Shutdown();
    // The machine ignored the power-off: the start-up goes on.
}

void NorvixFilesystem::PrintVolumes() {
    Console::WriteLine();
    if (Language::language == 0) {
        Console::WriteLine("Volume        Type       Size");
        Console::WriteLine(std::string(29, '='));
    } else {
        Console::WriteLine("Volume        Tipe       Ukuran");
        Console::WriteLine(std::string(31, '='));
    }
    // Every volume is listed as FAT32, whatever its FAT variant: kept so on
    // purpose, it is what this listing has always shown.
    for (const auto& volume : Task().GetVolumes())
        Console::WriteLine(Text::PadRight(volume.Name, VolumeField) + "FAT32      " +
                           Text::Decimal(static_cast<long long>(volume.Size)) + "MB");
    Console::WriteLine();
}

void NorvixFilesystem::ls() {
    const bool english = Language::language == 0;
    try {
        Console::WriteLine();
        if (english) {
            Console::WriteLine("File Name                          Type     Size");
            Console::WriteLine(std::string(48, '='));
        } else {
            Console::WriteLine("Nama File                          Tipe     Ukuran");
            Console::WriteLine(std::string(50, '='));
        }
        const std::string path = Kernel::path;
        for (const auto& name : Fs::Directory::GetDirectories(path))
            Console::WriteLine(Text::PadRight(ShownName(name), NameField) + "DIR");
        // Each file's length comes with the listing: asked file by file, it
        // is a lookup each, and in a directory too large for the memory kept
        // for lookups each one reads the whole directory again.
        for (const auto& file : Fs::Directory::GetFileEntries(path)) {
            Console::Write(Text::PadRight(ShownName(file.Name), NameField) + "FILE     ");
            Console::WriteLine(Text::Decimal(static_cast<long long>(file.Size)) + "kb");
        }
    } catch (const std::bad_alloc&) {
        // The one failure that is not about the directory: named as it is.
        Command::errorMessage(english ? "-system: not enough memory to list this directory"
                                      : "-system: memori tidak cukup untuk menampilkan direktori ini");
    } catch (...) {
        Command::errorMessage(english ? "-system: you don't have permission to access this directory"
                                      : "-system: anda tidak memiliki izin untuk mengakses direktori ini");
    }
    Console::WriteLine();
}

void NorvixFilesystem::cd(const CommandLine& command) {
    if (command.bare) {
        command.PrintUsage();
        return;
    }
    try {
        const std::string& argument = command.argument;
        const bool root = Kernel::user == "root";

        if (argument == "\\" || argument == "/") {
            Kernel::path = root ? std::string("0:\\") : Users::GetUserPath(Kernel::user);
            return;
        }
        const std::string trimmed = Text::Trim(argument);
        if (trimmed == ".." || trimmed == ".") {
            // Root stops at the volume root, every other account at its home.
            const std::string limit = root ? std::string("0:\\") : Users::GetUserPath(Kernel::user);
            if (Kernel::path != limit) Kernel::path = PathRules::Parent(Kernel::path);
            return;
        }
        if (trimmed.empty()) return;

        const std::string target = Kernel::path + argument;
        if (Fs::Directory::Exists(target)) {
            if (PathRules::TouchesSystemDirectory(target))
                AccessDenied();
            else
                Kernel::path = target + "\\";
        } else if (Fs::File::Exists(target)) {
            Command::errorMessage(Tr("-system: this is a file", "-system: ini adalah file"));
        } else {
            Command::errorMessage(Tr("-system: directory is not exist", "-system: direktori tidak ada"));
        }
    } catch (...) {
        IncompleteCommandError();
    }
}

void NorvixFilesystem::mkdir(const CommandLine& command) {
    if (command.bare) {
        command.PrintUsage();
        return;
    }
    const std::string& name = command.argument;
    try {
        Fs::VFSManager::CreateDirectory(Kernel::path + name);
        Success("Directory created successfully", "Direktori berhasil dibuat");
    } catch (...) {
        Command::errorMessage(Tr("-system: directory is exist", "-system: direktori sudah ada"));
    }
}

void NorvixFilesystem::mkfile(const CommandLine& command) {
    if (command.bare) {
        command.PrintUsage();
        return;
    }
    const std::string& name = command.argument;
    try {
        const std::string target = Kernel::path + name;
        if (Fs::File::Exists(target)) {
            Command::errorMessage(Tr("-system: file is exist", "-system: file sudah ada"));
            return;
        }
        Fs::VFSManager::CreateFile(target);
        Success("File created successfully", "File berhasil dibuat");
    } catch (...) {
        AccessDenied();
    }
}

void NorvixFilesystem::rmdir(const CommandLine& command) {
    if (command.bare) {
        command.PrintUsage();
        return;
    }
    std::string name = command.argument;
    try {
        // The flag is a word of its own: "-r" then a blank. "-r" alone names
        // no directory; "-rtemp" is a name.
        bool recursive = false;
        if (name == "-r") {
            AccessDenied();
            return;
        }
        if (Text::StartsWith(name, "-r ")) {
            recursive = true;
            name = name.substr(3);
        }
        // A name of separators only would be the current directory itself.
        if (name.find_first_not_of("\\/") == std::string::npos) {
            AccessDenied();
            return;
        }
        const std::string target = Kernel::path + name;
        if (!Fs::Directory::Exists(target)) {
            Command::errorMessage(Tr("-system: directory not exist", "-system: direktori tidak ada"));
            return;
        }
        // Not the system directory, nor anything in it: without its
        // configuration the system could not start again.
        if (PathRules::TouchesSystemDirectory(target)) {
            AccessDenied();
            return;
        }
        Fs::VFSManager::DeleteDirectory(target, recursive);
        Success("Directory deleted successfully", "Direktori berhasil dihapus");
    } catch (...) {
        AccessDenied();
    }
}

void NorvixFilesystem::rmfile(const CommandLine& command) {
    if (command.bare) {
        command.PrintUsage();
        return;
    }
    const std::string& name = command.argument;
    try {
        const std::string target = Kernel::path + name;
        if (!Fs::File::Exists(target)) {
            Command::errorMessage(Tr("-system: File not exist", "-system: File tidak ada"));
            return;
        }
        if (PathRules::TouchesSystemDirectory(target)) {
            AccessDenied();
            return;
        }
        Fs::VFSManager::DeleteFile(target);
        Success("File deleted successfully", "File berhasil dihapus");
    } catch (...) {
        AccessDenied();
    }
}

void NorvixFilesystem::cp(const CommandLine& command) {
    if (command.bare) {
        command.PrintUsage();
        return;
    }
    const std::string& argument = command.argument;
    try {
        const std::vector<std::string> parts = Text::Split(argument, ">");
        if (parts.size() != 2) {
            IncompleteCommandError();
            return;
        }
        const std::string& source = parts[0];
        const std::string& destination = parts[1];
        if (destination.empty()) {
            AccessDenied();
            return;
        }
        const std::string destinationPath =
            destination[0] == '\\' ? "0:" + destination : Kernel::path + destination;
        // Every account but root copies only within its own home.
        if (Kernel::user != "root" && !PathRules::IsWithin(destinationPath, Users::GetUserPath(Kernel::user))) {
            AccessDenied();
            return;
        }
        if (!Fs::Directory::Exists(destinationPath)) {
            Command::errorMessage(Tr("-system: destination is not exist", "-system: tujuan tidak ada"));
            return;
        }
        if (PathRules::TouchesSystemDirectory(destinationPath)) {
            AccessDenied();
            return;
        }
        const std::string sourcePath = Kernel::path + source;
        if (!Fs::File::Exists(sourcePath)) {
            Command::errorMessage(Tr("-system: file is not exist", "-system: file tidak ada"));
            return;
        }
        Fs::File::Copy(sourcePath, destinationPath);
        // An ordinary line despite its prefix: no red, no beep.
        Success("-system: file copied successfully", "-system: file berhasil disalin");
    } catch (...) {
        AccessDenied();
    }
}

void NorvixFilesystem::edit(const CommandLine& command) {
    if (command.bare) {
        command.PrintUsage();
        return;
    }
    const std::string& name = command.argument;
    // "unknwon" is the line's spelling as users have always seen it: kept so
    // on purpose.
    try {
        Editor editor;
        editor.Start(name, Kernel::path);
    } catch (const std::exception& failure) {
        Command::errorMessage(std::string("-system: unknwon error: ") + failure.what());
        Console::WriteLine();
    } catch (...) {
        Command::errorMessage("-system: unknwon error: ");
        Console::WriteLine();
    }
}
