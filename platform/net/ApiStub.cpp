// Placeholder until the IPv4 stack lands: no card, no configuration, no replies.
#include "kit/Exception.h"
#include "kit/Network.h"

namespace Kit::Network {

Address Address::FromUInt32(uint32_t v) {
    return Address(static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                   static_cast<uint8_t>(v));
}
uint32_t Address::ToUInt32() const {
    return (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | bytes[3];
}
std::string Address::ToString() const {
    std::string s;
    for (int i = 0; i < 4; ++i) {
        if (i) s += '.';
        int v = bytes[i];
        // The hundreds and tens digits are written only when the value reaches them, so 7 gives
        // "7", and 105 gives "105" with its middle 0 taken from v / 10 % 10.
        if (v >= 100) s += char('0' + v / 100);
        if (v >= 10) s += char('0' + v / 10 % 10);
        s += char('0' + v % 10);
    }
    return s;
}

// With no card, every device lookup answers nullptr and Enable answers false, so HasCurrentConfig
// stays false and CurrentConfig always raises.
NetworkDevice* NetworkDevice::GetDeviceByName(std::string_view) { return nullptr; }
bool IPConfig::Enable(NetworkDevice*, Address, Address, std::optional<Address>) { return false; }
const IPConfig& NetworkConfig::CurrentConfig() { throw Exception("no network configuration"); }
bool NetworkConfig::HasCurrentConfig() { return false; }
// A fixed address, not read from the board's publicResolver setting.
Address PublicResolver() { return Address(8, 8, 8, 8); }

// Takes the port without checking other clients; Close only clears the open flag.
UdpClient::UdpClient(uint16_t p) : port_(p), open_(true) {}
UdpClient::~UdpClient() { Close(); }
void UdpClient::Close() { open_ = false; }
DHCPClient::DHCPClient() : UdpClient(68) {}
// -1 means no answer came.
int DHCPClient::SendDiscoverPacket() { return -1; }
void DHCPClient::SendReleasePacket() {}
DnsClient::DnsClient() : UdpClient(53) {}
void DnsClient::Connect(Address s) { server_ = s; }
void DnsClient::SendAsk(std::string_view) { asked_ = true; }
std::optional<Address> DnsClient::Receive(int) { return std::nullopt; }
ICMPClient::ICMPClient() {}
ICMPClient::~ICMPClient() { Close(); }
void ICMPClient::Connect(Address d) { destination_ = d; open_ = true; }
void ICMPClient::SendEcho() {}
int ICMPClient::Receive(EndPoint&, int) { return -1; }
void ICMPClient::Close() { open_ = false; }

} // namespace Kit::Network
