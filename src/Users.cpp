#include "src/Users.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "platform/kit/Console.h"
#include "platform/kit/VFS.h"
#include "src/Command.h"
#include "src/Crypto/PasswordHash.h"
#include "src/Kernel.h"
#include "src/KeyValue.h"
#include "src/Language.h"
#include "src/OSInfo/OSInfo.h"
#include "src/Text.h"

using Kit::System::Console;
using Kit::System::ConsoleColor;
namespace FS = Kit::FileSystem;

namespace {

const char* const PERMISSION_EN = "-system: you don't have permission to execute this command";
const char* const PERMISSION_ID = "-system: anda tidak memiliki izin untuk menjalankan perintah ini";

std::string HomeDirectory(const std::string& user) { return "0:\\usr\\" + user; }

void PermissionError() { Command::errorMessage(Tr(PERMISSION_EN, PERMISSION_ID)); }

void NotExistError() { Command::errorMessage(Tr("-system: user is not exist", "-system: pengguna tidak ada")); }

void SuccessUpdated() {
    Console::WriteLine(Tr("Password updated succesfully.", "Kata sandi berhasil diperbarui."));
    Console::WriteLine();
}

// Writes the prompt and reads a line that never reaches the screen. A line
// too long to read whole is refused with its error line (nullopt): a
// password is never stored cut short.
std::optional<std::string> ReadPassword(const std::string& prompt) {
    Console::Write(prompt);
    std::optional<std::string> line = Console::ReadLineHidden();
    if (!line) LineTooLongError();
    return line;
}

// The passwd dialogue for root: the empty entry, a single blank and differing
// entries start it over without a word.
std::string RootDialogue() {
    for (;;) {
        Console::WriteLine();
        const std::optional<std::string> entry = ReadPassword(Tr("New password: ", "Kata sandi baru: "));
        if (!entry) continue;
        const std::string& first = *entry;
        if (first.empty() || first == " ") continue;
        const std::optional<std::string> second = ReadPassword(Tr("Re-type password: ", "Masukkan lagi kata sandi: "));
        if (!second) continue;
        if (first != *second) continue;
        if (Text::Contains(first, ">")) {
            Command::errorMessage(Tr("-system: '>' symbol not allowed.", "-system: simbol '>' tidak diizinkan."));
            continue;
        }
        return first;
    }
}

// The passwd dialogue for a named account: any text without ">" is taken.
std::string AccountDialogue() {
    for (;;) {
        Console::WriteLine();
        const std::optional<std::string> entry = ReadPassword(Tr("New password: ", "Kata sandi baru: "));
        if (!entry) continue;
        const std::string& first = *entry;
        const std::optional<std::string> second = ReadPassword(Tr("Re-type password: ", "Masukkan lagi kata sandi: "));
        if (!second) continue;
        if (first != *second) {
            Command::errorMessage(Tr("-system: password not match.", "-system: kata sandi tidak sama."));
            continue;
        }
        if (Text::Contains(first, ">")) {
            Command::errorMessage(Tr("-system: '>' symbol not allowed.", "-system: simbol '>' tidak diizinkan."));
            continue;
        }
        return first;
    }
}

// Whether two names open the same named account: the login finds the user
// file by its path, so ALICE signs in to alice's account, and what the
// signed-in name may change follows the same lookup.
bool SameAccount(const std::string& signedIn, const std::string& name) {
    return FS::SamePath(Users::UserFilePath(signedIn), Users::UserFilePath(name));
}

// Deletes the user file of name, if there is one; false when it may still be
// there. The existence test cannot tell: it answers no on a disk it cannot
// read, so only a listing that can be read shows the file gone.
bool RemoveUserFile(const std::string& name) {
    try {
        FS::VFSManager::DeleteFile(Users::UserFilePath(name), FS::OldContents::Erase);
        return true;
    } catch (...) {
    }
    try {
        const std::string file = Text::ToLower(name + ".conf");
        for (const std::string& listed : FS::Directory::GetFiles(OSInfo::Path::USER_CONF_DIRECTORY))
            if (Text::ToLower(listed) == file) return false;
        return true;
    } catch (...) {
        return false;
    }
}

// The rounds every attempt of the login pays: the machine's setting, or more
// when a record on the machine asks for more (root's, or any user file's,
// which any typed name may lead to). Paying the same whatever name was typed
// keeps a record of many rounds from telling that its name exists. Read at
// each attempt, as the user file is; a file that cannot be read here adds
// nothing (its own sign-in meets the failure when it reads it).
uint32_t SignInRounds(const std::optional<std::string>& rootPassword) {
    uint32_t rounds = PasswordHash::Rounds();
    auto count = [&rounds](const std::optional<std::string>& record) {
        if (record) rounds = std::max(rounds, PasswordHash::RecordRounds(*record));
    };
    count(rootPassword);
    try {
        for (const std::string& file : FS::Directory::GetFiles(OSInfo::Path::USER_CONF_DIRECTORY)) {
            const std::string lower = Text::ToLower(file);
            if (lower.size() < 5 || lower.compare(lower.size() - 5, 5, ".conf") != 0) continue;
            try {
                count(KeyValue::Find(FS::File::ReadAllText(OSInfo::Path::USER_CONF_DIRECTORY + "\\" + file),
                                     "password", '>'));
            } catch (...) {
            }
        }
    } catch (...) {
    }
    return rounds;
}

// After a correct sign-in, an outdated record (see PasswordHash::Outdated)
// is stored again as a current one, every other byte of its file as it was,
// and the sectors that held the old one are erased. The file is written whole
// or not at all; a failure keeps the old record and never stops the sign-in.
void StoreCurrentRecord(const std::string& path, const char* key, const std::string& stored,
                        const std::string& typed) {
    if (!PasswordHash::Outdated(stored)) return;
    try {
        const std::string text = FS::File::ReadAllText(path);
        if (KeyValue::Find(text, key, '>') != stored) return;
        if (auto current = KeyValue::Replace(text, key, '>', PasswordHash::Make(typed)))
            FS::File::WriteAllText(path, *current, FS::OldContents::Erase);
    } catch (...) {
    }
}

} // namespace

bool Users::HasForbiddenCharacter(std::string_view name) {
    for (char c : ForbiddenCharacters) {
        if (name.find(c) != std::string_view::npos) return true;
    }
    return false;
}

namespace {
// The length of name in UTF-16 units, as a FAT long name stores it, or
// nullopt when name is not valid UTF-8.
std::optional<std::size_t> Utf16Length(std::string_view name) {
    std::size_t units = 0;
    for (std::size_t i = 0; i < name.size();) {
        const auto lead = static_cast<unsigned char>(name[i]);
        const std::size_t extra = lead < 0x80 ? 0 : (lead & 0xE0) == 0xC0 ? 1 : (lead & 0xF0) == 0xE0 ? 2
                                : (lead & 0xF8) == 0xF0 ? 3 : 4;
        if (extra > 3 || i + extra >= name.size()) return std::nullopt;
        uint32_t c = extra ? lead & (0x3Fu >> extra) : lead;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(name[i + k]);
            if ((next & 0xC0) != 0x80) return std::nullopt;
            c = (c << 6) | (next & 0x3Fu);
        }
        static constexpr uint32_t minimum[] = {0, 0x80, 0x800, 0x10000};
        if (c < minimum[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
        units += c >= 0x10000 ? 2 : 1;
        i += 1 + extra;
    }
    return units;
}
} // namespace

bool Users::HasUnstorableCharacter(std::string_view name) {
    for (char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
    return !Utf16Length(name).has_value();
}

bool Users::IsTooLong(std::string_view name) {
    const auto length = Utf16Length(name);
    return !length || *length > MaxNameLength;
}

std::string Users::UserFilePath(const std::string& user) {
    return OSInfo::Path::USER_CONF_DIRECTORY + "\\" + user + ".conf";
}

std::string Users::UserFileText(const std::string& username, const std::string& fullName,
                                const std::string& password) {
    return KeyValue::Compose({{"username", username}, {"fullname", fullName}, {"password", password}}, '>');
}

bool Users::CheckPassword(const std::string& typed, const std::optional<std::string>& stored, uint32_t cost) {
    return PasswordHash::Check(typed, stored, cost);
}

std::string Users::Init() {
    // Read once per login: every attempt of this login uses this value. A
    // missing or unreadable record leaves root unable to sign in.
    const std::optional<std::string> rootPassword =
        KeyValue::Find(FS::File::ReadAllText(OSInfo::Path::SystemConfFile()), "rootpassword", '>');

    for (;;) {
        Console::Clear();
        Console::WriteLine("NorvixOS " + OSInfo::OS_VERSION + " Build " + OSInfo::OS_BUILD + " (" +
                           OSInfo::OS_RELEASE + ")");
        Console::WriteLine();
        Console::Write("Username: ");
        const std::optional<std::string> nameLine = Console::ReadLine();
        const std::string name = nameLine.value_or("");

        const bool isRoot = name == "root";
        const std::optional<std::string> stored = isRoot ? rootPassword : GetUserPassword(name);
        const uint32_t cost = SignInRounds(rootPassword);

        Console::Write(Tr("Password: ", "Kata sandi: "));
        const std::optional<std::string> typedLine = Console::ReadLineHidden();
        const std::string typed = typedLine.value_or("");
        // A name or password too long to read whole signs in nobody (a cut
        // password could match a shorter one), after the same work as any
        // refused sign-in.
        const bool ok = CheckPassword(typed, stored, cost) && nameLine && typedLine;
        Console::ResetColor();
        if (ok) {
            StoreCurrentRecord(isRoot ? OSInfo::Path::SystemConfFile() : UserFilePath(name),
                               isRoot ? "rootpassword" : "password", *stored, typed);
            return isRoot ? "root" : name;
        }
    }
}

std::string Users::GetUserPath(const std::string& user) {
    if (user == "root") return "0:\\";
    if (!FS::Directory::Exists(HomeDirectory(user))) FS::VFSManager::CreateDirectory(HomeDirectory(user));
    return HomeDirectory(user) + "\\";
}

bool Users::HomeBlockedByFile(const std::string& user) {
    // The usr directory first: a path through a file is no path at all. A
    // disk that cannot even be read blocks nothing here; its failure is the
    // cause.
    try {
        if (FS::File::Exists("0:\\usr")) return true;
        return FS::Directory::Exists("0:\\usr") && FS::File::Exists(HomeDirectory(user));
    } catch (...) {
        return false;
    }
}

std::optional<std::string> Users::GetUserPassword(const std::string& user) {
    const std::string path = UserFilePath(user);
    if (!FS::File::Exists(path)) return std::nullopt;
    return KeyValue::Find(FS::File::ReadAllText(path), "password", '>');
}

void Users::Add() {
    if (Kernel::user != "root") {
        PermissionError();
        return;
    }
    Console::WriteLine();
    Console::WriteLine(Tr("ADD NEW USER", "TAMBAH PENGGUNA BARU"));

    std::string fullName;
    for (;;) {
        Console::Write(Tr("Full Name: ", "Nama Lengkap: "));
        const std::optional<std::string> line = Console::ReadLine();
        if (!line) {
            LineTooLongError();
            continue;
        }
        fullName = *line;
        if (!Text::Contains(fullName, ">")) break;
        Command::errorMessage("-system: '>' symbol not allowed.");
    }

    std::string name;
    for (;;) {
        Console::Write("Username: ");
        const std::optional<std::string> line = Console::ReadLine();
        name = line.value_or("");
        if (!line) {
            LineTooLongError();
        } else if (HasForbiddenCharacter(name) || HasUnstorableCharacter(name)) {
            Command::errorMessage(Tr("-system: space and other character not allowed.",
                                     "-system: spasi dan karakter lain tidak diizinkan."));
        } else if (name == "root") {
            Command::errorMessage(Tr("-system: root not allowed.", "-system: root tidak diizinkan."));
        } else if (name.size() < 5) {
            Command::errorMessage(Tr("-system: please enter username at least 5 characters.",
                                     "-system: harap masukkan username setidaknya 5 karakter."));
        } else if (IsTooLong(name)) {
            Command::errorMessage(Tr(NameTooLongEnglish, NameTooLongIndonesian));
        } else if (FS::File::Exists(UserFilePath(name))) {
            Command::errorMessage(Tr("-system: user is exist", "-system: pengguna telah ada"));
        } else {
            break;
        }
    }

    std::string password;
    for (;;) {
        const std::optional<std::string> entry = ReadPassword(Tr("Password: ", "Kata sandi: "));
        if (!entry) continue;
        password = *entry;
        const std::optional<std::string> again = ReadPassword(Tr("Re-type password: ", "Masukkan lagi kata sandi: "));
        if (!again) continue;
        if (password != *again) {
            Command::errorMessage(Tr("-system: password not match.", "-system: kata sandi tidak sama."));
        } else if (Text::Contains(password, ">")) {
            Command::errorMessage(Tr("-system: '>' symbol not allowed.", "-system: simbol '>' tidak diizinkan."));
        } else {
            break;
        }
    }

    // A full or failing disk is reported, not a halt (any account can fill
    // the volume from its home), and a failed adduser leaves no account: the
    // user file goes again whichever step failed, a write of the file itself
    // included (it may have reached the disk whole before a later write of
    // the same step failed).
    Console::WriteLine();
    Console::WriteLine(Tr("Adding user '", "menambahkan pengguna '") + name + "' ...");
    bool fileDone = false;
    try {
        FS::File::WriteAllText(UserFilePath(name), UserFileText(name, fullName, PasswordHash::Make(password)),
                               FS::OldContents::Erase);
        fileDone = true;
        Console::WriteLine(Tr("Creating user directory '\\usr\\", "Membuat direktori pengguna '\\usr\\") + name + "' ...");
        FS::VFSManager::CreateDirectory(HomeDirectory(name));
    } catch (...) {
        if (!RemoveUserFile(name)) {
            // The account may well exist: whoever reads this must know.
            Command::errorMessage(Tr("-system: user not added, but its user file may remain; remove it with rmuser.",
                                     "-system: pengguna tidak ditambahkan, filenya mungkin tersisa; hapus via rmuser."));
        } else if (fileDone && HomeBlockedByFile(name)) {
            Command::errorMessage(Tr("-system: user not added, a file is in the way of its home directory.",
                                     "-system: pengguna tidak ditambahkan, ada file di tempat direktori home-nya."));
        } else {
            Command::errorMessage(Tr("-system: user not added, the disk is full or cannot be written.",
                                     "-system: pengguna tidak ditambahkan, disk penuh atau tidak dapat ditulis."));
        }
        return;
    }
    Console::SetForegroundColor(ConsoleColor::Green);
    Console::WriteLine(Tr("User added successfully.", "Pengguna berhasil ditambahkan."));
    Console::ResetColor();
    Console::WriteLine();
}

void Users::Remove(const CommandLine& command) {
    if (Kernel::user != "root") {
        PermissionError();
        return;
    }
    if (command.bare) {
        command.PrintUsage();
        return;
    }
    try {
        const std::string path = UserFilePath(command.argument);
        if (FS::File::Exists(path)) {
            FS::VFSManager::DeleteFile(path, FS::OldContents::Erase);
            Console::WriteLine(Tr("User removed.", "Pengguna dihapus."));
            Console::WriteLine();
        } else {
            NotExistError();
        }
    } catch (...) {
        IncompleteCommandError();
    }
}

void Users::ChangePassword(const CommandLine& command) {
    if (command.bare) {
        command.PrintUsage();
        return;
    }
    try {
        const std::string& name = command.argument;
        if (Kernel::user == "root" && name == "root") {
            const std::string password = RootDialogue();
            const std::string text = FS::File::ReadAllText(OSInfo::Path::SystemConfFile());
            const std::string hostname = KeyValue::Find(text, "hostname", '>').value_or("");
            const std::string language = KeyValue::Find(text, "language", '>').value_or("1");
            FS::File::WriteAllText(OSInfo::Path::SystemConfFile(), KeyValue::Compose({{"hostname", hostname},
                                                                        {"rootpassword", PasswordHash::Make(password)},
                                                                        {"language", language}},
                                                                       '>'),
                                   FS::OldContents::Erase);
            SuccessUpdated();
        } else if (Kernel::user == "root" || SameAccount(Kernel::user, name)) {
            const std::string path = UserFilePath(name);
            if (!FS::File::Exists(path)) {
                NotExistError();
                return;
            }
            const std::string password = AccountDialogue();
            const std::string text = FS::File::ReadAllText(path);
            FS::File::WriteAllText(path, UserFileText(KeyValue::Find(text, "username", '>').value_or(""),
                                                      KeyValue::Find(text, "fullname", '>').value_or(""),
                                                      PasswordHash::Make(password)),
                                   FS::OldContents::Erase);
            SuccessUpdated();
        } else {
            PermissionError();
        }
    } catch (...) {
        IncompleteCommandError();
    }
}
