// The network as the system sees it, on top of the interface: the device
// "eth0", the live configuration, and the UDP, DHCP, DNS and echo clients.
// Every wait polls the card and reads the clock in its loop.
#include "kit/Network.h"

#include <memory>

#include "Dhcp.h"
#include "Dns.h"
#include "Icmp.h"
#include "Interface.h"
#include "kit/Exception.h"
#include "kit/Hardware.h"
#include "kit/Machine.h"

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

namespace {

using Kit::Net::Interface;
using Kit::Net::SendResult;

constexpr int DhcpAnswerWaitMs = 5000;
// While it waits, the client sends its message again after 250 ms, then
// after gaps doubling each time (250, 750, 1750, 3750 ms): a frame lost
// while a link comes up costs a fraction of a second, and a slow server
// still gets a few quiet seconds.
constexpr uint64_t DhcpFirstResendMs = 250;
constexpr int ReleaseArpWaitMs = 1000;
constexpr std::size_t EchoDataSize = 24;
constexpr uint32_t DnsFirstPort = 49152; // the dynamic ports, up to 65535
constexpr int DnsPortAttempts = 64;

class EthernetDevice final : public NetworkDevice {
public:
    std::string Name() const override { return "eth0"; }
};

struct Lease {
    Address server;
    Address address;
};

struct State {
    std::unique_ptr<Interface> interface;
    Kit::Machine::FrameDevice* card = nullptr;
    std::optional<IPConfig> live;
    std::optional<Lease> lease;
    bool echoClientOpen = false;
    uint16_t nextEchoIdentifier = 0;
};

EthernetDevice& Eth0() {
    static EthernetDevice device;
    return device;
}

State& GetState() {
    static State state;
    return state;
}

uint64_t Now() { return Kit::HAL::Milliseconds(); }

template <class T> T Random() {
    T value{};
    try {
        Kit::HAL::GetRandomBytes(std::span<uint8_t>(reinterpret_cast<uint8_t*>(&value), sizeof value));
    } catch (const Kit::Exception&) {
        // A board without a random source still gets varying ids.
        static uint64_t mix = 0x9E3779B97F4A7C15ull;
        mix = (mix ^ Now()) * 0xBF58476D1CE4E5B9ull;
        value = T(mix >> 17);
    }
    return value;
}

void IdleWork();

void StartAfresh(State& s, Kit::Machine::FrameDevice* card) {
    s.interface = std::make_unique<Interface>(card);
    s.card = card;
    s.live.reset();
    s.lease.reset();
    s.echoClientOpen = false;
    s.nextEchoIdentifier = Random<uint16_t>();
    Kit::Machine::RegisterIdleHandler(&IdleWork); // once: the machine ignores repeats
}

// The interface for the board's card (or for none), started afresh when the
// card changed.
Interface& Stack() {
    State& s = GetState();
    auto* card = Kit::Machine::Current().network;
    if (!s.interface || s.card != card) StartAfresh(s, card);
    return *s.interface;
}

// While the system waits at the console, neighbours still get their ARP and
// echo replies.
void IdleWork() {
    Interface& net = Stack();
    for (int i = 0; i < 32 && net.Poll(Now()); ++i) {
    }
}

// Polls until done(now) holds or the clock passes deadline. The clock is
// read once a round: on the headless machine every read is a millisecond.
template <class Done> bool WaitUntil(uint64_t deadline, Done done) {
    Interface& net = Stack();
    for (;;) {
        uint64_t now = Now();
        if (done(now)) return true;
        if (now >= deadline) return false;
        net.Poll(now);
    }
}

void SetLive(Address ip, Address mask, std::optional<Address> gateway) {
    State& s = GetState();
    Stack().Configure(ip, mask, gateway);
    s.live = IPConfig{ip, mask, gateway};
}

Address DefaultMask(Address a) {
    if (a.bytes[0] < 128) return Address(255, 0, 0, 0);
    if (a.bytes[0] < 192) return Address(255, 255, 0, 0);
    return Address(255, 255, 255, 0);
}

} // namespace

NetworkDevice* NetworkDevice::GetDeviceByName(std::string_view name) {
    if (name != "eth0" || !Stack().Device()) return nullptr;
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

// --- UDP -------------------------------------------------------------------

UdpClient::UdpClient(uint16_t localPort) : port_(localPort), open_(false) {
    if (!Stack().Bind(port_)) throw Kit::Exception("UDP port " + std::to_string(port_) + " is already in use");
    open_ = true;
}

UdpClient::UdpClient() : port_(0), open_(false) {}

UdpClient::~UdpClient() { Close(); }

bool UdpClient::Rebind(uint16_t localPort) {
    Close();
    if (!Stack().Bind(localPort)) return false;
    port_ = localPort;
    open_ = true;
    return true;
}

void UdpClient::Close() {
    if (!open_) return;
    open_ = false;
    // Never starts a stack: this also runs in destructors.
    if (Interface* net = GetState().interface.get()) net->Unbind(port_);
}

// --- DHCP ------------------------------------------------------------------

DHCPClient::DHCPClient() : UdpClient(Kit::Net::DhcpClientPort) {}

int DHCPClient::SendDiscoverPacket() {
    using namespace Kit::Net;
    State& s = GetState();
    Interface& net = Stack();
    s.lease.reset();
    if (!net.Device()) {
        // No card: nothing to configure, but the caller still waits for the
        // offer that cannot come.
        s.live.reset();
        uint64_t deadline = Now() + DhcpAnswerWaitMs;
        WaitUntil(deadline, [](uint64_t) { return false; });
        return -1;
    }
    SetLive(Address(), Address(), Address());
    while (net.TakeDatagram(LocalPort())) {
    }

    const Mac mac = net.MacAddress();
    const uint32_t xid = Random<uint32_t>();
    DhcpRequestFields discover;
    discover.type = DhcpType::Discover;
    discover.transactionId = xid;
    discover.clientMac = mac;
    Bytes discoverBytes = BuildDhcp(discover);

    // An answer to this exchange of the wanted kind from the wanted server.
    auto await = [&](uint64_t deadline, auto accept, auto resend) -> std::optional<std::pair<DhcpReply, Datagram>> {
        std::optional<std::pair<DhcpReply, Datagram>> got;
        uint64_t gap = DhcpFirstResendMs;
        uint64_t resendAt = Now() + gap;
        WaitUntil(deadline, [&](uint64_t now) {
            while (auto d = net.TakeDatagram(LocalPort())) {
                if (d->sourcePort != DhcpServerPort) continue;
                auto reply = ParseDhcpReply(d->payload);
                if (!reply || reply->transactionId != xid || reply->clientMac != mac || !accept(*reply, *d)) continue;
                got.emplace(*reply, std::move(*d));
                return true;
            }
            if (now >= resendAt) {
                resend();
                gap *= 2;
                resendAt = now + gap;
            }
            return false;
        });
        return got;
    };

    // The values a lease would install: the address, the mask, and the router
    // it names or else the server. Nothing a server offers is taken unchecked;
    // an unusable offer or ack counts as no answer at all.
    auto leaseOf = [](const DhcpReply& r, const DhcpReply* offered, Address server) {
        Address address = r.yourAddress != Address() || !offered ? r.yourAddress : offered->yourAddress;
        std::optional<Address> mask = r.subnetMask;
        if (!mask && offered) mask = offered->subnetMask;
        std::optional<Address> gateway = r.router;
        if (!gateway && offered) gateway = offered->router;
        return IPConfig{address, mask.value_or(DefaultMask(address)), gateway.value_or(server)};
    };
    auto usable = [](const IPConfig& c) { return IsUsableLease(c.IPAddress, c.SubnetMask, *c.DefaultGateway); };
    auto serverOf = [](const DhcpReply& r, const Datagram& d) { return r.serverId.value_or(d.source); };

    net.BroadcastUdp(DhcpClientPort, DhcpServerPort, discoverBytes);
    auto offer = await(
        Now() + DhcpAnswerWaitMs,
        [&](const DhcpReply& r, const Datagram& d) {
            return r.type == DhcpType::Offer && usable(leaseOf(r, nullptr, serverOf(r, d)));
        },
        [&] { net.BroadcastUdp(DhcpClientPort, DhcpServerPort, discoverBytes); });
    if (!offer) return -1;
    int answers = 1;

    const Address server = serverOf(offer->first, offer->second);
    DhcpRequestFields request;
    request.type = DhcpType::Request;
    request.transactionId = xid;
    request.clientMac = mac;
    request.requestedAddress = offer->first.yourAddress;
    request.serverId = server;
    Bytes requestBytes = BuildDhcp(request);
    net.BroadcastUdp(DhcpClientPort, DhcpServerPort, requestBytes);
    auto answer = await(
        Now() + DhcpAnswerWaitMs,
        [&](const DhcpReply& r, const Datagram& d) {
            if (r.type != DhcpType::Ack && r.type != DhcpType::Nak) return false;
            if (r.serverId ? *r.serverId != server : d.source != server) return false;
            return r.type == DhcpType::Nak || usable(leaseOf(r, &offer->first, server));
        },
        [&] { net.BroadcastUdp(DhcpClientPort, DhcpServerPort, requestBytes); });
    if (!answer) return answers;
    ++answers;
    const DhcpReply& ack = answer->first;
    if (ack.type == DhcpType::Nak) return answers;

    const IPConfig lease = leaseOf(ack, &offer->first, server);
    SetLive(lease.IPAddress, lease.SubnetMask, lease.DefaultGateway);
    s.lease = Lease{server, lease.IPAddress};
    // The server spoke to us directly: remember where it is for the release.
    if (answer->second.source == server) net.LearnNeighbour(server, answer->second.sourceMac, Now());
    return answers;
}

void DHCPClient::SendReleasePacket() {
    using namespace Kit::Net;
    State& s = GetState();
    Interface& net = Stack();
    if (net.Device()) {
        if (s.lease && s.live && s.live->IPAddress == s.lease->address) {
            DhcpRequestFields release;
            release.type = DhcpType::Release;
            release.transactionId = Random<uint32_t>();
            release.clientMac = net.MacAddress();
            release.clientAddress = s.lease->address;
            release.serverId = s.lease->server;
            Bytes bytes = BuildDhcp(release);
            if (net.SendUdp(DhcpClientPort, s.lease->server, DhcpServerPort, bytes, Now()) == SendResult::WaitingForArp) {
                uint64_t deadline = Now() + ReleaseArpWaitMs;
                WaitUntil(deadline, [&](uint64_t) { return !net.HasWaitingPackets(); });
            }
        }
        SetLive(Address(), Address(), Address());
    }
    s.lease.reset();
    Close();
}

// --- DNS -------------------------------------------------------------------

DnsClient::DnsClient() {}

void DnsClient::Connect(Address server) {
    server_ = server;
    asked_ = false;
}

void DnsClient::SendAsk(std::string_view name) {
    asked_ = false;
    transactionId_ = Random<uint16_t>();
    auto query = Kit::Net::BuildDnsQuery(transactionId_, name);
    if (!query) return;
    name_ = std::string(name);
    // A fresh port for every query: with a fixed one the 16-bit id was all a
    // blind forger had to guess. Answers to the last query's port die with it.
    bool bound = false;
    for (int attempt = 0; attempt < DnsPortAttempts && !bound; ++attempt)
        bound = Rebind(uint16_t(DnsFirstPort + Random<uint16_t>() % (65536 - DnsFirstPort)));
    if (!bound) return;
    auto sent = Stack().SendUdp(LocalPort(), server_, Kit::Net::DnsPort, *query, Now());
    asked_ = sent != SendResult::NoRoute;
}

std::optional<Address> DnsClient::Receive(int timeoutMs) {
    using namespace Kit::Net;
    if (!asked_) return std::nullopt;
    Interface& net = Stack();
    std::optional<Address> found;
    bool answered = false;
    uint64_t deadline = Now() + uint64_t(timeoutMs < 0 ? 0 : timeoutMs);
    WaitUntil(deadline, [&](uint64_t) {
        while (auto d = net.TakeDatagram(LocalPort())) {
            if (d->source != server_ || d->sourcePort != DnsPort) continue;
            auto result = ParseDnsResponse(d->payload, transactionId_, name_);
            if (result.verdict == DnsVerdict::NotOurs) continue;
            if (result.verdict == DnsVerdict::Found) found = result.address;
            answered = true;
            return true;
        }
        return false;
    });
    if (answered) asked_ = false;
    return found;
}

// --- ICMP echo -------------------------------------------------------------

ICMPClient::ICMPClient() {}

ICMPClient::~ICMPClient() { Close(); }

void ICMPClient::Connect(Address destination) {
    State& s = GetState();
    Stack();
    if (!open_) {
        if (s.echoClientOpen) throw Kit::Exception("another ICMP client is connected");
        s.echoClientOpen = true;
        open_ = true;
    }
    destination_ = destination;
    identifier_ = s.nextEchoIdentifier++;
    sequence_ = 0;
    sent_ = false;
    Stack().ForgetEchoReplies();
}

void ICMPClient::SendEcho() {
    if (!open_) throw Kit::Exception("ICMP client is not connected");
    Interface& net = Stack();
    ++sequence_;
    std::array<uint8_t, EchoDataSize> data;
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = uint8_t('a' + i);
    Kit::Net::Bytes message = Kit::Net::BuildIcmpEcho(Kit::Net::IcmpEchoRequest, identifier_, sequence_, data);
    sentAt_ = Now();
    sent_ = net.SendIpv4(destination_, Kit::Net::ProtocolIcmp, message, sentAt_) != SendResult::NoRoute;
}

int ICMPClient::Receive(EndPoint& source, int timeoutMs) {
    if (!open_ || !sent_) return -1;
    Interface& net = Stack();
    std::optional<Address> from;
    uint64_t arrivedAt = 0;
    uint64_t deadline = Now() + uint64_t(timeoutMs < 0 ? 0 : timeoutMs);
    WaitUntil(deadline, [&](uint64_t now) {
        while (auto r = net.TakeEchoReply()) {
            if (r->from == destination_ && r->identifier == identifier_ && r->sequence == sequence_) {
                from = r->from;
                arrivedAt = now;
                return true;
            }
        }
        return false;
    });
    if (!from) return -1;
    sent_ = false;
    source.address = *from;
    source.port = 0;
    return int(arrivedAt > sentAt_ ? arrivedAt - sentAt_ : 0);
}

void ICMPClient::Close() {
    if (!open_) return;
    open_ = false;
    sent_ = false;
    GetState().echoClientOpen = false;
}

} // namespace Kit::Network
