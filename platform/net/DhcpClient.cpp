// The kit's DHCP client: discover, offer, request and ack, and the release,
// on port 68 of the one stack.
#include "platform/kit/Network.h"

#include "platform/net/Dhcp.h"
#include "platform/net/Live.h"

namespace Kit::Network {

using namespace Live;
using Kit::Net::Interface;
using Kit::Net::SendResult;

namespace {

constexpr int DhcpAnswerWaitMs = 5000;
// While it waits, the client sends its message again after 250 ms, then
// after gaps doubling each time (250, 750, 1750, 3750 ms): a frame lost
// while a link comes up costs a fraction of a second, and a slow server
// still gets a few quiet seconds.
constexpr uint64_t DhcpFirstResendMs = 250;
constexpr int ReleaseArpWaitMs = 1000;

Address DefaultMask(Address a) {
    if (a.bytes[0] < 128) return Address(255, 0, 0, 0);
    if (a.bytes[0] < 192) return Address(255, 255, 0, 0);
    return Address(255, 255, 255, 0);
}

} // namespace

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

} // namespace Kit::Network
