// Network commands: the network file and start-up, ip, dhcp, dns and ping.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/kit/Network.h"

struct CommandLine; // src/Command.h

class Network {
public:
    // Applies the network configuration file to eth0 (DHCP or static).
    static void Init();
    static void SetIP(const CommandLine& command);
    static void PrintIP();
    static void DHCPCommand(const CommandLine& command);
    static void DHCPRelease();
    static void DHCPRenew();
    static void PrintDNS();
    static void AddDNS(const CommandLine& command);
    static void RemoveDNS(const CommandLine& command);
    static void ClearDNS();
    static void PING(const CommandLine& command);

    // Dotted text to an address from its first four parts; 0.0.0.0 when that
    // fails. Never throws.
    static Kit::Network::Address ipnet(const std::string& text);
    // Dotted text whose parts ParseInt reads, each from 0 to 255: exactly
    // four parts when exact, otherwise the first four of four or more.
    static std::optional<Kit::Network::Address> ReadDotted(const std::string& text, bool exact);
    // What ping makes of its destination: an address, a host name to look
    // up (no address), or nothing at all (quiet: one of four parts is a
    // number outside 0..255).
    struct PingTarget {
        bool quiet = false;
        std::optional<Kit::Network::Address> address;
    };
    static PingTarget ReadPingTarget(const std::string& destination);
    // Text to an integer; 0 when the text is not one. Never throws.
    static int it(const std::string& text);
    // The integer conversion both rest on: white space around, an optional
    // sign, decimal digits, within the signed 32-bit range; nullopt otherwise.
    static std::optional<int32_t> ParseInt(const std::string& text);

    // What ip set does with the words of its line (the lower-cased line split
    // at single blanks), decided before anything is printed or written: the
    // usage, an error line, or the file text and the notice.
    struct SetIPPlan {
        bool usage = false;
        std::string error;            // the error line, when refused
        bool extraEmptyLine = false;  // one more empty line after the error line
        std::string fileText;         // the network file's new text
        std::string notice;           // the green line after the write
    };
    static SetIPPlan PlanSetIP(const std::vector<std::string>& words, bool cardPresent);

    // A prefix ("/24", at most three characters) or one of the dotted masks.
    static bool isValidNetmask(const std::string& text);
    // The dotted mask a prefix or mask stands for; "0.0.0.0" when none.
    static std::string getSubnet(const std::string& text);

    // Asks the gateway, then the custom DNS table's servers in order, then the
    // public resolver, and stops at the first answer. Throws when the table
    // file cannot be read.
    static std::optional<Kit::Network::Address> GetIPFromDNS(const std::string& name);

    // The network configuration file's text: interface, dhcp, ipv4,
    // subnetmask and gateway records, in that order.
    static std::string NetworkFileText(bool dhcp, const std::string& ipv4 = "", const std::string& subnetmask = "",
                                       const std::string& gateway = "");

    // The custom DNS table file, one server address per line.
    static std::string DnsTablePath();
};
