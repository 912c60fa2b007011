#include "Network.h"

void Network::Init() {}
void Network::SetIP(const std::string&) {}
void Network::PrintIP() {}
void Network::DHCPCommand() {}
void Network::DHCPRelease() {}
void Network::DHCPRenew() {}
void Network::PrintDNS() {}
void Network::AddDNS(const std::string&) {}
void Network::RemoveDNS(const std::string&) {}
void Network::ClearDNS() {}
void Network::PING(const std::string&) {}
Kit::Network::Address Network::ipnet(const std::string&) { return {}; }
int Network::it(const std::string&) { return 0; }
