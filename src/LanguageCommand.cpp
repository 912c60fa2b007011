#include "src/LanguageCommand.h"

#include <string>
#include <utility>
#include <vector>

#include "platform/kit/Console.h"
#include "platform/kit/VFS.h"
#include "src/Command.h"
#include "src/KeyValue.h"
#include "src/Language.h"
#include "src/OSInfo/OSInfo.h"
#include "src/Text.h"

using Kit::System::Console;
using Kit::System::ConsoleColor;

namespace {

// Rewrites the system configuration file with a new language digit, carrying
// the host name and root password over; every other record is dropped. A file
// without a readable root password record keeps having none: an empty record
// written here would open root to the empty password.
void StoreLanguage(const std::string& digit) {
    const std::string text = Kit::FileSystem::File::ReadAllText(OSInfo::Path::SystemConfFile());
    std::vector<std::pair<std::string, std::string>> records{
        {"hostname", KeyValue::Find(text, "hostname", '>').value_or("")}};
    if (auto root = KeyValue::Find(text, "rootpassword", '>')) records.emplace_back("rootpassword", *root);
    records.emplace_back("language", digit);
    // The root password record goes with the rest: the old sectors are erased.
    Kit::FileSystem::File::WriteAllText(OSInfo::Path::SystemConfFile(), KeyValue::Compose(records, '>'),
                                        Kit::FileSystem::OldContents::Erase);
}

void Confirm(const char* english, const char* indonesian) {
    Console::SetForegroundColor(ConsoleColor::Green);
    Console::WriteLine(Tr(english, indonesian));
    Console::ResetColor();
    Console::WriteLine();
}

} // namespace

// The change is only stored: the live setting, and so the confirmation, stay
// in the old language until the next sign-in.
void LanguageCommand::ChangeLanguage(const CommandLine& command) {
    if (command.bare) {
        Console::WriteLine(Text::Decimal(Language::language));
        command.PrintUsage();
        return;
    }
    try {
        const std::string& name = command.argument;
        if (name == "id") {
            StoreLanguage("1");
            Confirm("Language changed to Indonesia (restart to take effect)",
                    "Bahasa diubah ke Indonesia (mulai ulang untuk menerapkan)");
        } else if (name == "en") {
            StoreLanguage("0");
            Confirm("Language changed to English (restart to take effect)",
                    "Bahasa diubah ke Inggris (mulai ulang untuk menerapkan)");
        } else {
            Command::errorMessage(Tr("-system: language not found", "-system: bahasa tidak ditemukan"));
        }
    } catch (...) {
        IncompleteCommandError();
    }
}
