#include "src/Language.h"

#include <array>
#include <string_view>

#include "platform/kit/Console.h"
#include "platform/kit/VFS.h"
#include "src/Command.h"
#include "src/KeyValue.h"
#include "src/OSInfo/OSInfo.h"
#include "src/Text.h"

using Kit::System::Console;
using Kit::System::ConsoleColor;

int Language::language = 0;

namespace {

struct Message {
    std::string_view key;
    std::string_view english;
    std::string_view indonesian;
};

// The pieces ping joins into its lines keep their blanks at the ends.
constexpr std::array<Message, 21> Catalogue{{
    {"pinging", "Pinging ", "Melakukan ping ke "},
    {"pingbytes", " with 24 bytes of data:", " dengan 24 bytes data:"},
    {"reply", "Reply ", "Balasan "},
    {"from", "from ", "dari "},
    {"timeping", ": time<", ": waktu<"},
    // Fixed text, never the reply's own TTL: kept so on purpose.
    {"msttl", "ms TTL=115", "ms TTL=115"},
    {"rto", "Request timed out.", "Permintaan waktu habis."},
    {"pingstats", "Ping statistics for ", "Statistik ping untuk "},
    {"packetsent", "    Packets: Sent = ", "    Paket: Dikirim = "},
    {"received", ", Received = ", ", Diterima = "},
    {"failed", ", Failed = ", ", Gagal = "},
    {"success", " success),", " sukses),"},
    {"approx", "Approximate round trip times in milli-seconds:", "Perkiraan waktu perjalanan pulang pergi dalam milidetik:"},
    {"minimum", "    Minimum <", "    Minimum <"},
    {"maximum", "ms, Maximum <", "ms, Maksimum <"},
    {"ms", "ms", "ms"},
    {"notfoundping", "Ping request could not find host ", "Tidak dapat menemukan host "},
    {"notfoundping2", ". Please check the name and try again", ". Periksa dan coba lagi"},
    {"restartconfirm", "Are you sure want to restart? (Y/N): ", "Anda yakin ingin memulai ulang? (Y/N): "},
    {"shutdownconfirm", "Are you sure want to shutdown? (Y/N): ", "Anda yakin ingin shutdown? (Y/N): "},
    {"incompletecommand", "-system: incomplete command", "-system: perintah tidak lengkap"},
}};

const std::vector<UsageSection> UsageEnglish{
    {"USAGE:", {"language [name]"}},
    {"WHERE:", {"name            language name"}},
    {"LANGUAGE:", {"id              Indonesia", "en              English"}},
    {"EXAMPLES:", {"# language id   ... change to Indonesia language"}},
};
const std::vector<UsageSection> UsageIndonesian{
    {"PENGGUNAAN:", {"language [nama]"}},
    {"DIMANA:", {"nama            nama bahasa"}},
    {"BAHASA:", {"id              Indonesia", "en              Inggris"}},
    {"CONTOH:", {"# language id   ... ubah ke Bahasa Indonesia"}},
};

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
    Kit::FileSystem::File::WriteAllText(OSInfo::Path::SystemConfFile(), KeyValue::Compose(records, '>'));
}

void Confirm(const char* english, const char* indonesian) {
    Console::SetForegroundColor(ConsoleColor::Green);
    Console::WriteLine(Tr(english, indonesian));
    Console::ResetColor();
    Console::WriteLine();
}

} // namespace

// Only the exact value "0" is English; a file without a language record
// leaves the setting of the previous sign-in.
void Language::Init() {
    if (auto value = KeyValue::Find(Kit::FileSystem::File::ReadAllText(OSInfo::Path::SystemConfFile()), "language", '>'))
        language = *value == "0" ? 0 : 1;
}

std::string Language::Print(const std::string& key) {
    for (const auto& message : Catalogue)
        if (message.key == key) return std::string(language == 0 ? message.english : message.indonesian);
    return {};
}

// The change is only stored: the live setting, and so the confirmation, stay
// in the old language until the next sign-in.
void Language::ChangeLanguage(const std::string& line) {
    if (Text::Trim(line) == "language") {
        Console::WriteLine(Text::Decimal(language));
        PrintIncompleteCommand(UsageEnglish, UsageIndonesian);
        return;
    }
    try {
        const std::string name = Command::Argument(line, "language");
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
