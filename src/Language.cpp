/*
 * Holds the language setting and turns it into text. Init reads the language record of the system
 * configuration file, separated by '>'. Print and both Tr overloads then pick English when the
 * setting is 0 and Indonesian otherwise. Print looks its key up in a fixed catalogue, while Tr
 * chooses between the two texts its caller passes.
 */
#include "src/Language.h"

#include <array>
#include <string_view>

#include "platform/kit/VFS.h"
#include "src/KeyValue.h"
#include "src/OSInfo/OSInfo.h"
#include "src/Text.h"

// English until Init finds a language record.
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

} // namespace

// Only the exact value "0" is English; a file without a language record
// leaves the setting of the previous sign-in.
void Language::Init() {
    if (auto value = KeyValue::Find(Kit::FileSystem::File::ReadAllText(OSInfo::Path::SystemConfFile()), "language", '>'))
        language = *value == "0" ? 0 : 1;
}

std::string Language::Print(const std::string& key) {
    // A linear search through the catalogue; an unknown key gives an empty string, not the key
    // itself.
    for (const auto& message : Catalogue)
        if (message.key == key) return std::string(language == 0 ? message.english : message.indonesian);
    return {};
}

// Returns one of the caller's own pointers, so the text lives only as long as the caller's text
// does.
const char* Tr(const char* english, const char* indonesian) { return Language::language == 0 ? english : indonesian; }

std::string Tr(const std::string& english, const std::string& indonesian) {
    return Language::language == 0 ? english : indonesian;
}
