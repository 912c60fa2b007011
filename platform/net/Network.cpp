// The network as the system sees it, on top of the interface: addresses, the
// device "eth0" and the live configuration. The clients have a file each
// (UdpClient, DhcpClient, DnsClient, IcmpClient) over the stack of Live.h.
#include "platform/kit/Network.h"

#include <memory>

#include "platform/net/Live.h"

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
        if (v >= 100) s += char('0' + v / 100);
        if (v >= 10) s += char('0' + v / 10 % 10);
        s += char('0' + v % 10);
    }
    return s;
}

using namespace Live;
using Kit::Net::Interface;

namespace {

class EthernetDevice final : public NetworkDevice {
public:
    std::string Name() const override { return "eth0"; }
    uint16_t DeviceID() const override { return Kit::Machine::Current().networkIds.deviceId; }
};

EthernetDevice& Eth0() {
    static EthernetDevice device;
    return device;
}

void IdleWork();

void StartAfresh(State& s, Kit::Machine::FrameDevice* card) {
    // The card asks the new interface what it wants before the old one
    // goes (it may ask at any moment, from its interrupt).
    auto fresh = std::make_unique<Interface>(card);
    if (card) card->SetFilter(fresh.get());
    s.interface = std::move(fresh);
    s.card = card;
    s.live.reset();
    s.lease.reset();
    s.echoClientOpen = false;
    s.nextEchoIdentifier = Random<uint16_t>();
    Kit::Machine::RegisterIdleHandler(&IdleWork); // once: the machine ignores repeats
}

// How soon an ARP question is asked again while the system waits for a key.
constexpr int ArpRetryMs = 10;

// While the system waits at the console, neighbours still get their ARP and
// echo replies.
void IdleWork() {
    Interface& net = Stack();
    int handled = 0;
    while (handled < 32 && net.Poll(Now())) ++handled;
    if (!net.Device()) return;
    // A full round may leave frames waiting, whose arrival was already
    // signalled: the next round comes at once. Packets waiting for an ARP
    // answer need their question asked again.
    if (handled == 32) {
        Kit::Machine::RequestIdleRound(0);
    } else if (net.HasWaitingPackets()) {
        Kit::Machine::RequestIdleRound(ArpRetryMs);
    }
}

} // namespace

State& Live::GetState() {
    static State state;
    return state;
}

Interface& Live::Stack() {
    State& s = GetState();
    auto* card = Kit::Machine::Current().network;
    if (!s.interface || s.card != card) StartAfresh(s, card);
    return *s.interface;
}

void Live::SetLive(Address ip, Address mask, std::optional<Address> gateway) {
    State& s = GetState();
    Stack().Configure(ip, mask, gateway);
    s.live = IPConfig{ip, mask, gateway};
}

// Looking the card up starts nothing: a caller may ask before the network is
// brought up, and the stack stays untouched until then.
NetworkDevice* NetworkDevice::GetDeviceByName(std::string_view name) {
    if (name != "eth0" || !Kit::Machine::Current().network) return nullptr;
    return &Eth0();
}

bool IPConfig::Enable(NetworkDevice* device, Address ip, Address mask, std::optional<Address> gateway) {
    if (!device || device != &Eth0() || !Stack().Device()) return false;
    GetState().lease.reset();
    SetLive(ip, mask, gateway);
    return true;
}

const IPConfig& NetworkConfig::CurrentConfig() {
    Stack();
    State& s = GetState();
    if (!s.live) throw Kit::Exception("no network configuration");
    return *s.live;
}

bool NetworkConfig::HasCurrentConfig() {
    Stack();
    return GetState().live.has_value();
}

Address PublicResolver() {
    const auto& b = Kit::Machine::Current().publicResolver;
    return Address(b[0], b[1], b[2], b[3]);
}

void Reset() {
    State& s = GetState();
    StartAfresh(s, Kit::Machine::Current().network);
}


} // namespace Kit::Network
