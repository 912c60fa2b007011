// Network commands: the network file and start-up, ip, dhcp, dns and ping.
#pragma once
#include <optional>
#include <string>

#include "platform/kit/Network.h"

class Network {
public:
    static void Init();
    static void SetIP(const std::string& line);
    static void PrintIP();
    static void DHCPCommand();
    static void DHCPRelease();
    static void DHCPRenew();
    static void PrintDNS();
    static void AddDNS(const std::string& line);
    static void RemoveDNS(const std::string& line);
    static void ClearDNS();
    static void PING(const std::string& line);

    static Kit::Network::Address ipnet(const std::string& text);
    static int it(const std::string& text);
};
