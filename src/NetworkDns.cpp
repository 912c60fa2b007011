// The custom DNS table (dns show, add, remove, clear) and name resolution.
#include <vector>

#include "platform/kit/Console.h"
#include "platform/kit/VFS.h"
#include "src/Command.h"
#include "src/Language.h"
#include "src/Network.h"
#include "src/OSInfo/OSInfo.h"
#include "src/Text.h"

using Kit::Network::Address;
using Kit::System::Console;
namespace File = Kit::FileSystem::File;

namespace {

void TableError() {
    Command::errorMessage(Tr("-system: unable to read dns configuration.", "-system: tidak dapat membaca konfigurasi dns."));
}

// Matches whole lines exactly; AddDNS stores addresses as ipnet prints them, so its lookups
// compare like with like.
bool HasEntry(const std::vector<std::string>& lines, const std::string& entry) {
    for (const auto& line : lines)
        if (line == entry) return true;
    return false;
}

// Kept lines joined by LF; an empty line met while nothing is kept yet
// leaves no trace.
void Append(std::string& text, const std::string& line) {
    if (text.empty()) text = line;
    else text += "\n" + line;
}

// Connects, sends one question, waits with Receive(1000), then closes and returns whatever came
// back, nullopt for no answer.
std::optional<Address> Ask(const Address& server, const std::string& name) {
    Kit::Network::DnsClient client;
    client.Connect(server);
    client.SendAsk(name);
    auto answer = client.Receive(1000);
    client.Close();
    return answer;
}

void InvalidId() { Command::errorMessage(Tr("-system: invalid dns id", "-system: id dns tidak valid")); }

// An id that is not a number is refused like one the table cannot be read for.
void RemoveById(const std::string& argument) {
    try {
        // ParseInt accepts blanks and a sign, so " 2 " picks entry 2, and "-1" is read but matches
        // no entry.
        auto id = Network::ParseInt(argument);
        if (!id) {
            InvalidId();
            return;
        }
        std::string rebuilt;
        bool dropped = false;
        auto lines = File::ReadAllLines(Network::DnsTablePath());
        for (std::size_t i = 0; i < lines.size(); ++i) {
            // Ids are zero-based positions, as dns show numbers them; a negative id matches
            // nothing and ends in the no-such-id message.
            if (*id >= 0 && static_cast<std::size_t>(*id) == i) dropped = true;
            else Append(rebuilt, lines[i]);
        }
        if (!dropped) {
            Command::errorMessage(Tr("-system: there is no dns with id ", "-system: tidak ada dns dengan id ") + argument);
            Console::WriteLine();
            return;
        }
        // The table is rewritten only after a line was dropped, with the remaining lines joined
        // again by LF.
        File::WriteAllText(Network::DnsTablePath(), rebuilt);
        Console::WriteLine(Tr("DNS removed.", "DNS dihapus."));
        Console::WriteLine();
    } catch (...) {
        // A failed read or write also lands here and is reported as an invalid id.
        InvalidId();
    }
}

void RemoveByAddress(const std::string& address) {
    try {
        // Only a whole entry counts: 8.8.8.8 is not in a table holding 18.8.8.8.
        auto lines = File::ReadAllLines(Network::DnsTablePath());
        if (!HasEntry(lines, address)) {
            Command::errorMessage(Tr("-system: there is no dns with ip ", "-system: tidak ada dns dengan ip ") + address);
            return;
        }
        std::string rebuilt;
        // Every line equal to the address is dropped, duplicates included.
        for (const auto& line : lines)
            if (line != address) Append(rebuilt, line);
        File::WriteAllText(Network::DnsTablePath(), rebuilt);
        Console::WriteLine(Tr("DNS removed.", "DNS dihapus."));
        Console::WriteLine();
    } catch (...) {
        TableError();
    }
}

} // namespace

std::string Network::DnsTablePath() { return OSInfo::Path::ConfFile("dns_config.conf"); }

void Network::PrintDNS() {
    try {
        const std::string text = File::ReadAllText(DnsTablePath());
        auto entries = Text::Split(text, "\n");
        Console::WriteLine();
        Console::WriteLine(Tr("ID      Custom DNS", "ID      DNS Kustom"));
        Console::WriteLine("==================");
        // Text made only of white space counts as an empty table.
        if (!Text::Trim(text).empty()) {
            // At most 1000 entries are listed, ids 0 to 999.
            for (std::size_t id = 0; id < entries.size() && id < 1000; ++id) {
                // Pads every id to eight columns: one digit plus 7 blanks, two plus 6, three plus
                // 5, so all entries start in the same column.
                const std::size_t blanks = id < 10 ? 7 : id < 100 ? 6 : 5;
                Console::WriteLine(Text::Decimal(static_cast<long long>(id)) + std::string(blanks, ' ') + entries[id]);
            }
        } else {
            Console::WriteLine(Tr("There is no custom DNS here", "Tidak ada DNS kustom disini"));
        }
        Console::WriteLine();
    } catch (...) {
        TableError();
    }
}

void Network::AddDNS(const CommandLine& command) {
    if (command.bare) {
        command.PrintUsage();
        return;
    }
    try {
        const std::string address = ipnet(command.argument).ToString();
        if (address == "0.0.0.0") {
            Command::errorMessage(Tr("-system: invalid nameserver", "-system: nameserver tidak valid"));
            return;
        }
        try {
            if (HasEntry(File::ReadAllLines(DnsTablePath()), address)) {
                Console::WriteLine(Tr("Duplicated DNS item.", "Item DNS duplikasi."));
                Console::WriteLine();
                return;
            }
            const std::string text = File::ReadAllText(DnsTablePath());
            // A table holding nothing but white space is replaced, not appended to, so no empty
            // first line is left.
            File::WriteAllText(DnsTablePath(), Text::Trim(text).empty() ? address : text + "\n" + address);
            Console::WriteLine(Tr("DNS added.", "DNS ditambahkan."));
            Console::WriteLine();
        } catch (...) {
            TableError();
        }
    } catch (...) {
        IncompleteCommandError();
    }
}

void Network::RemoveDNS(const CommandLine& command) {
    if (command.bare) {
        command.PrintUsage();
        return;
    }
    try {
        const std::string& argument = command.argument;
        const std::string address = ipnet(argument).ToString();
        // Text that does not read as an address is taken as an id: "2" has too few parts to be an
        // address and removes entry 2.
        if (address == "0.0.0.0") RemoveById(argument);
        else RemoveByAddress(address);
    } catch (...) {
        IncompleteCommandError();
    }
}

void Network::ClearDNS() {
    // Writes an empty table, which dns show then reports as having no custom DNS.
    File::WriteAllText(DnsTablePath(), "");
    Console::WriteLine(Tr("DNS item cleared.", "Item DNS dibersihkan."));
    Console::WriteLine();
}

std::optional<Address> Network::GetIPFromDNS(const std::string& name) {
    // The table is read before any question, so an unreadable table throws before anything is
    // sent.
    const std::string table = File::ReadAllText(DnsTablePath());

    // Without a live configuration or a gateway the first question has
    // nowhere to go and counts as unanswered.
    std::optional<Address> gateway;
    if (Kit::Network::NetworkConfig::HasCurrentConfig())
        gateway = Kit::Network::NetworkConfig::CurrentConfig().DefaultGateway;
    if (gateway)
        if (auto answer = Ask(*gateway, name)) return answer;

    // Each entry goes through ipnet, and the first server that answers ends the search.
    for (const auto& entry : Text::Split(table, "\n"))
        if (auto answer = Ask(ipnet(entry), name)) return answer;

    // The public resolver is asked last and its result is returned as it is, nullopt when it gives
    // no answer either.
    return Ask(Kit::Network::PublicResolver(), name);
}
