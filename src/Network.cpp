// The network configuration file, the start-up that applies it, the address
// conversions, ip set, ip show and the dhcp commands.
#include "src/Network.h"

#include <array>
#include <string_view>
#include <vector>

#include "platform/kit/Console.h"
#include "platform/kit/Ipv4Text.h"
#include "platform/kit/VFS.h"
#include "src/Command.h"
#include "src/KeyValue.h"
#include "src/Language.h"
#include "src/OSInfo/OSInfo.h"
#include "src/Text.h"

using Kit::Network::Address;
using Kit::System::Console;
using Kit::System::ConsoleColor;
namespace File = Kit::FileSystem::File;

namespace {

// The masks the system accepts, each with the prefix text that stands for it.
// A /31 network has no room for hosts and is not offered.
struct MaskRow {
    const char* prefix;
    const char* mask;
};
// Rows run from /0 to /30 and then /32, so past row 30 a row's index is not its prefix; getSubnet
// therefore matches on the prefix text, never on the index.
constexpr std::array<MaskRow, 32> Masks{{
    {"0", "0.0.0.0"},          {"1", "128.0.0.0"},        {"2", "192.0.0.0"},        {"3", "224.0.0.0"},
    {"4", "240.0.0.0"},        {"5", "248.0.0.0"},        {"6", "252.0.0.0"},        {"7", "254.0.0.0"},
    {"8", "255.0.0.0"},        {"9", "255.128.0.0"},      {"10", "255.192.0.0"},     {"11", "255.224.0.0"},
    {"12", "255.240.0.0"},     {"13", "255.248.0.0"},     {"14", "255.252.0.0"},     {"15", "255.254.0.0"},
    {"16", "255.255.0.0"},     {"17", "255.255.128.0"},   {"18", "255.255.192.0"},   {"19", "255.255.224.0"},
    {"20", "255.255.240.0"},   {"21", "255.255.248.0"},   {"22", "255.255.252.0"},   {"23", "255.255.254.0"},
    {"24", "255.255.255.0"},   {"25", "255.255.255.128"}, {"26", "255.255.255.192"}, {"27", "255.255.255.224"},
    {"28", "255.255.255.240"}, {"29", "255.255.255.248"}, {"30", "255.255.255.252"}, {"32", "255.255.255.255"},
}};

// What the network configuration file says, by the key-and-value reading rule.
struct NetworkFile {
    bool dhcp = false;  // on unless the last dhcp record is exactly "no"; no record: off
    std::string ipv4;
    std::string subnetmask;
    std::optional<std::string> gateway;  // the raw value; empty counts as none
};

// Each key is read on its own with '=' and a missing record leaves the default; dhcp is compared
// exactly, so "dhcp=No" or "dhcp=" switches the client on.
NetworkFile ParseNetworkFile(const std::string& text) {
    NetworkFile file;
    if (auto v = KeyValue::Find(text, "dhcp", '=')) file.dhcp = *v != "no";
    if (auto v = KeyValue::Find(text, "ipv4", '=')) file.ipv4 = *v;
    if (auto v = KeyValue::Find(text, "subnetmask", '=')) file.subnetmask = *v;
    if (auto v = KeyValue::Find(text, "gateway", '=')) file.gateway = *v;
    return file;
}

// The file, or nullopt when it cannot be read (a missing file above all).
std::optional<NetworkFile> ReadNetworkFile() {
    std::string text;
    try {
        // A failure to read of any kind is reported the same way as a missing file.
        text = File::ReadAllText(OSInfo::Path::NETWORK_CONF_FILE);
    } catch (...) {
        return std::nullopt;
    }
    return ParseNetworkFile(text);
}

void NetworkFileError() {
    Command::errorMessage(Tr("-system: unable to read network configuration.",
                             "-system: tidak dapat membaca konfigurasi jaringan."));
}

// What ip set stores for an address or gateway: the strict reading, four
// dot-separated decimal parts of one to three digits, each from 0 to 255.
bool IsDottedAddress(const std::string& word) { return Kit::Network::ParseAddress(word).has_value(); }

// A part of dotted text read by the integer rule (Network::ParseInt).
std::optional<int32_t> IntegerPart(std::string_view part) { return Network::ParseInt(std::string(part)); }

// A prefix text ("/24", "24/", "/08") as its value 0..32, or nullopt.
std::optional<int32_t> PrefixValue(const std::string& text) {
    // The slash may stand anywhere and every slash is removed before ParseInt reads the rest:
    // "/24" and "24/" give 24, "//" gives nothing, "/33" is out of range.
    if (!Text::Contains(text, "/")) return std::nullopt;
    auto value = Network::ParseInt(Text::ReplaceAll(text, "/", ""));
    if (!value || *value < 0 || *value > 32) return std::nullopt;
    return value;
}

void GreenNotice(const std::string& text) {
    Console::SetForegroundColor(ConsoleColor::Green);
    Console::WriteLine(text);
    Console::ResetColor();
    Console::WriteLine();
}

const char* InterfaceNotFound() {
    return Tr("-system: interface not found", "-system: interface jaringan tidak ditemukan");
}

Network::SetIPPlan PlanStatic(const std::vector<std::string>& words, bool cardPresent) {
    Network::SetIPPlan plan;
    // The interface is checked first, so a wrong interface name hides any bad address; the caller
    // passes five or six words, so words[2] to words[4] exist.
    if (words[2] != "eth0" || !cardPresent) {
        plan.error = InterfaceNotFound();
        return plan;
    }
    const bool withGateway = words.size() == 6;
    const bool addressBad = !IsDottedAddress(words[3]);
    const bool maskBad = !Network::isValidNetmask(words[4]);
    const bool gatewayBad = withGateway && !IsDottedAddress(words[5]);

    // Joins the bad parts' names: a bad address and mask without a gateway give "ip address and
    // subnet mask", all three give "ip address, subnet mask and default gateway", and a bad mask
    // alone gives "subnet mask".
    std::string list;
    if (addressBad) list = Tr("ip address", "alamat ip");
    if (maskBad) {
        if (list.empty()) list = "subnet mask";
        else list += withGateway ? ", subnet mask" : Tr(" and subnet mask", " dan subnet mask");
    }
    if (gatewayBad) list += list.empty() ? "default gateway" : Tr(" and default gateway", " dan default gateway");
    if (!list.empty()) {
        plan.error = "-system: " + list + Tr(" is not valid", " tidak valid");
        // Only the six-word form, the one with a gateway, gets the extra empty line from SetIP.
        plan.extraEmptyLine = withGateway;
        return plan;
    }
    plan.fileText =
        Network::NetworkFileText(false, words[3], Network::getSubnet(words[4]), withGateway ? words[5] : "");
    plan.notice = Tr("-system: ip changed to ", "-system: ip diubah menjadi ") + words[3] +
                  Tr(" (restart to take effect)", " (mulai ulang untuk menerapkan)");
    return plan;
}

Network::SetIPPlan PlanDhcp(const std::vector<std::string>& words, bool cardPresent) {
    Network::SetIPPlan plan;
    // The interface is checked before the fourth word, so "ip set eth1 foo" reports the interface.
    if (words[2] != "eth0" || !cardPresent) {
        plan.error = InterfaceNotFound();
    } else if (words[3] != "dhcp") {
        plan.error = Tr("-system: unknown command", "-system: perintah tidak diketahui");
    } else {
        // Stores dhcp=yes with empty address records; Init returns before reading them on this
        // path.
        plan.fileText = Network::NetworkFileText(true);
        plan.notice = Tr("-system: dhcp client enabled on eth0 (restart to take effect)",
                         "-system: dhcp client diaktifkan pada eth0 (mulai ulang untuk menerapkan)");
    }
    return plan;
}

void AddressLine(const char* label, const std::optional<Address>& address) {
    // With no address the label is printed alone.
    Console::WriteLine(std::string(label) + (address ? address->ToString() : std::string()));
}

} // namespace

std::optional<int32_t> Network::ParseInt(const std::string& text) {
    const std::string s = Text::Trim(text);
    std::size_t i = 0;
    bool negative = false;
    // At most one sign; a "+" or "-" with nothing after it is refused by the next line.
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    if (i == s.size()) return std::nullopt;
    int64_t value = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return std::nullopt;
        value = value * 10 + (s[i] - '0');
        // The running value stops at 2147483648, so the 64-bit sum cannot overflow and
        // "-2147483648" still fits; the positive 2147483648 is refused at the range check below.
        if (value > int64_t{INT32_MAX} + 1) return std::nullopt;
    }
    if (negative) value = -value;
    if (value > INT32_MAX || value < INT32_MIN) return std::nullopt;
    return static_cast<int32_t>(value);
}

std::string Network::NetworkFileText(bool dhcp, const std::string& ipv4, const std::string& subnetmask,
                                     const std::string& gateway) {
    // The keys always come in this order, separated by '='. The dhcp value is "yes" or "no", which
    // ParseNetworkFile reads back as on and off.
    return KeyValue::Compose({{"interface", "eth0"},
                              {"dhcp", dhcp ? "yes" : "no"},
                              {"ipv4", ipv4},
                              {"subnetmask", subnetmask},
                              {"gateway", gateway}},
                             '=');
}

// Text that is not a number and the text "0" both give 0.
int Network::it(const std::string& text) { return ParseInt(text).value_or(0); }

std::optional<Address> Network::ReadDotted(const std::string& text, bool exact) {
    return Kit::Network::ParseDotted(text, IntegerPart, exact);
}

Address Network::ipnet(const std::string& text) { return ReadDotted(text, false).value_or(Address::Zero()); }

bool Network::isValidNetmask(const std::string& text) {
    // Text of three characters or fewer is read only as a prefix, so "255" fails and "/31" is
    // refused. Longer text must equal a table mask exactly, with no blanks around it.
    if (text.size() <= 3) {
        auto value = PrefixValue(text);
        return value && *value != 31;
    }
    for (const auto& row : Masks)
        if (text == row.mask) return true;
    return false;
}

std::string Network::getSubnet(const std::string& text) {
    if (text.size() <= 3) {
        // The prefix's value picks the row, so "/08" and "/+8" mean /8 too.
        if (auto value = PrefixValue(text)) {
            const std::string digits = Text::Decimal(*value);
            for (const auto& row : Masks)
                if (digits == row.prefix) return row.mask;
        }
        return "0.0.0.0";
    }
    // A valid dotted mask is returned as written.
    return isValidNetmask(text) ? text : "0.0.0.0";
}

void Network::Init() {
    // Without the file the machine starts unconfigured rather than not at all;
    // ip show and the dhcp commands say what is missing.
    auto file = ReadNetworkFile();
    if (!file) return;

    // With DHCP on, only a discover packet goes out and the static records are not applied.
    if (file->dhcp) {
        Kit::Network::DHCPClient client;
        client.SendDiscoverPacket();
        client.Close();
        return;
    }
    try {
        std::optional<Address> gateway;
        if (file->gateway && !file->gateway->empty()) gateway = ipnet(*file->gateway);
        auto* device = Kit::Network::NetworkDevice::GetDeviceByName("eth0");
        Kit::Network::IPConfig::Enable(device, ipnet(file->ipv4), ipnet(file->subnetmask), gateway);
    } catch (...) {
        // A machine without the card simply has no network.
    }
}

Network::SetIPPlan Network::PlanSetIP(const std::vector<std::string>& words, bool cardPresent) {
    // Counting the command's own first two words, four words ask for DHCP, five set an address and
    // mask, and six add a gateway; any other count gives the usage.
    if (words.size() == 5 || words.size() == 6) return PlanStatic(words, cardPresent);
    if (words.size() == 4) return PlanDhcp(words, cardPresent);
    SetIPPlan plan;
    plan.usage = true;
    return plan;
}

void Network::SetIP(const CommandLine& command) {
    // The card counts as present when the eth0 lookup returns a device.
    const bool cardPresent = Kit::Network::NetworkDevice::GetDeviceByName("eth0") != nullptr;
    const SetIPPlan plan = PlanSetIP(command.words, cardPresent);
    if (plan.usage) {
        command.PrintUsage();
    } else if (!plan.error.empty()) {
        Command::errorMessage(plan.error);
        if (plan.extraEmptyLine) Console::WriteLine();
    } else {
        // Written before the notice: a failed write announces nothing.
        File::WriteAllText(OSInfo::Path::NETWORK_CONF_FILE, plan.fileText);
        GreenNotice(plan.notice);
    }
}

void Network::PrintIP() {
    auto file = ReadNetworkFile();
    if (!file) {
        NetworkFileError();
        return;
    }
    try {
        Console::WriteLine();
        Console::WriteLine(Tr("Ethernet adapter: eth0:", "Adaptor ethernet: eth0:"));
        // The DHCP line shows the file's setting while the address lines show the live
        // configuration, so the two can differ after ip set has rewritten the file.
        Console::WriteLine(std::string("    DHCP Client........: ") + (file->dhcp ? Tr("Yes", "Ya") : Tr("No", "Tidak")));
        // Anything thrown from here to the end, apart from the DNS lines, is reported as a missing
        // network card.
        const auto& config = Kit::Network::NetworkConfig::CurrentConfig();
        AddressLine(Tr("    IPv4 Address.......: ", "    Alamat IPv4........: "), config.IPAddress);
        AddressLine("    Subnet Mask........: ", config.SubnetMask);
        AddressLine("    Default Gateway....: ", config.DefaultGateway);
        try {
            auto entries = Text::Split(File::ReadAllText(DnsTablePath()), "\n");
            // The first entry carries the label and the rest are indented 25 blanks, the label's
            // width, so the addresses line up.
            for (std::size_t i = 0; i < entries.size(); ++i)
                Console::WriteLine((i == 0 ? std::string(Tr("    Custom DNS.........: ", "    DNS Kustom.........: "))
                                           : std::string(25, ' ')) +
                                   entries[i]);
        } catch (...) {
            // No table, no DNS lines.
        }
        Console::WriteLine();
    } catch (...) {
        Command::errorMessage(Tr("-system: unable to find network card.", "-system: tidak dapat menemukan kartu jaringan."));
    }
}

// The dhcp command alone is its usage.
void Network::DHCPCommand(const CommandLine& command) { command.PrintUsage(); }

namespace {

// The dhcp commands act only when the file has the DHCP client on.
bool DhcpEnabledInFile() {
    auto file = ReadNetworkFile();
    if (!file) {
        NetworkFileError();
        return false;
    }
    if (!file->dhcp) {
        Command::errorMessage(Tr("-system: dhcp client is disabled", "-system: dhcp client dinonaktifkan"));
        return false;
    }
    return true;
}

} // namespace

// The release packet is sent without waiting for any answer, and the message follows in every
// case.
void Network::DHCPRelease() {
    if (!DhcpEnabledInFile()) return;
    {
        Kit::Network::DHCPClient client;
        client.SendReleasePacket();
        client.Close();
    }
    Console::WriteLine(Tr("DHCP released.", "DHCP dilepas."));
    Console::WriteLine();
}

void Network::DHCPRenew() {
    if (!DhcpEnabledInFile()) return;
    {
        Kit::Network::DHCPClient client;
        client.SendDiscoverPacket();
        client.Close();
    }
    // The exchange leaves 0.0.0.0 (or, without a card, nothing) when no lease came.
    const bool leased = Kit::Network::NetworkConfig::HasCurrentConfig() &&
                        Kit::Network::NetworkConfig::CurrentConfig().IPAddress != Address::Zero();
    if (!leased) {
        Command::errorMessage(Tr("-system: no answer from dhcp server, no lease obtained",
                                 "-system: tidak ada jawaban dari server dhcp, sewa tidak didapat"));
        return;
    }
    Console::WriteLine(Tr("DHCP renewed.", "DHCP diperbarui."));
    Console::WriteLine();
}
