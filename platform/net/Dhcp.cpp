#include "platform/net/Dhcp.h"

#include <algorithm>

namespace Kit::Net {

namespace {
constexpr std::size_t FixedSize = 236; // up to and including the file field
constexpr uint32_t MagicCookie = 0x63825363;
constexpr std::size_t MinimumMessage = 300; // what older relays and servers expect

enum : uint8_t {
    OptPad = 0,
    OptSubnetMask = 1,
    OptRouter = 3,
    OptDnsServers = 6,
    OptRequestedAddress = 50,
    OptLeaseTime = 51,
    OptMessageType = 53,
    OptServerId = 54,
    OptParameterList = 55,
    OptEnd = 255,
};

void PutOptionAddress(Bytes& out, uint8_t code, Address a) {
    out.push_back(code);
    out.push_back(4);
    PutAddress(out, a);
}
} // namespace

namespace {
// Not "this network" (0/8), loopback (127/8), multicast or reserved (224 and
// up, the broadcast address among them).
bool IsUnicast(Address a) { return a.bytes[0] != 0 && a.bytes[0] != 127 && a.bytes[0] < 224; }

// A host of the subnet: not its network or broadcast address, which /31 and
// /32 do not have.
bool IsHostOf(Address a, uint32_t network, uint32_t mask) {
    const uint32_t v = a.ToUInt32();
    if ((v & mask) != network) return false;
    if (mask >= 0xFFFFFFFEu) return true;
    const uint32_t host = v & ~mask;
    return host != 0 && host != ~mask;
}
} // namespace

bool IsUsableLease(Address address, Address mask, Address gateway) {
    const uint32_t m = mask.ToUInt32();
    const uint32_t zeros = ~m;
    if (m == 0 || (zeros & (zeros + 1)) != 0) return false; // ones, then only zeros
    if (!IsUnicast(address) || !IsUnicast(gateway) || gateway == address) return false;
    const uint32_t network = address.ToUInt32() & m;
    return IsHostOf(address, network, m) && IsHostOf(gateway, network, m);
}

Bytes BuildDhcp(const DhcpRequestFields& f) {
    Bytes out;
    out.reserve(MinimumMessage);
    out.push_back(1); // BOOTREQUEST
    out.push_back(1); // Ethernet
    out.push_back(6);
    out.push_back(0); // hops
    Put32(out, f.transactionId);
    Put16(out, 0); // secs
    // Until it has an address the client cannot take unicast replies, so it
    // asks for broadcast ones.
    Put16(out, f.type == DhcpType::Release ? 0 : 0x8000);
    PutAddress(out, f.clientAddress);
    PutAddress(out, Address());
    PutAddress(out, Address());
    PutAddress(out, Address());
    out.insert(out.end(), f.clientMac.begin(), f.clientMac.end());
    out.resize(FixedSize, 0); // chaddr padding, sname, file
    Put32(out, MagicCookie);
    out.push_back(OptMessageType);
    out.push_back(1);
    out.push_back(uint8_t(f.type));
    if (f.requestedAddress) PutOptionAddress(out, OptRequestedAddress, *f.requestedAddress);
    if (f.serverId) PutOptionAddress(out, OptServerId, *f.serverId);
    if (f.type == DhcpType::Discover || f.type == DhcpType::Request) {
        out.push_back(OptParameterList);
        out.push_back(3);
        out.push_back(OptSubnetMask);
        out.push_back(OptRouter);
        out.push_back(OptDnsServers);
    }
    out.push_back(OptEnd);
    if (out.size() < MinimumMessage) out.resize(MinimumMessage, OptPad);
    return out;
}

std::optional<DhcpReply> ParseDhcpReply(View m) {
    if (m.size() < FixedSize + 4) return std::nullopt;
    if (m[0] != 2 || m[1] != 1 || m[2] != 6) return std::nullopt;
    if (Get32(m, FixedSize) != MagicCookie) return std::nullopt;
    DhcpReply r;
    r.transactionId = Get32(m, 4);
    r.yourAddress = GetAddress(m, 16);
    r.nextServer = GetAddress(m, 20);
    std::copy_n(m.begin() + 28, 6, r.clientMac.begin());
    std::optional<uint8_t> type;
    std::size_t at = FixedSize + 4;
    bool ended = false;
    while (at < m.size()) {
        uint8_t code = m[at++];
        if (code == OptPad) continue;
        if (code == OptEnd) {
            ended = true;
            break;
        }
        if (at >= m.size()) return std::nullopt;
        std::size_t length = m[at++];
        if (length > m.size() - at) return std::nullopt;
        View value = m.subspan(at, length);
        at += length;
        switch (code) {
        case OptMessageType:
            if (length != 1) return std::nullopt;
            type = value[0];
            break;
        case OptSubnetMask:
            if (length != 4) return std::nullopt;
            r.subnetMask = GetAddress(value, 0);
            break;
        case OptRouter:
            if (length < 4 || length % 4 != 0) return std::nullopt;
            r.router = GetAddress(value, 0);
            break;
        case OptServerId:
            if (length != 4) return std::nullopt;
            r.serverId = GetAddress(value, 0);
            break;
        default:
            break;
        }
    }
    if (!ended || !type) return std::nullopt;
    switch (*type) {
    case uint8_t(DhcpType::Offer):
    case uint8_t(DhcpType::Ack):
    case uint8_t(DhcpType::Nak):
        r.type = DhcpType(*type);
        return r;
    default:
        return std::nullopt;
    }
}

} // namespace Kit::Net
