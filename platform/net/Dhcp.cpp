/*
 * Builds the client's DHCP messages, reads the server's replies and judges whether an offered
 * lease can be installed. BuildDhcp writes the fixed BOOTP header, the magic cookie, a few options
 * and padding. ParseDhcpReply checks the fixed header, walks the options up to End, and keeps only
 * Offer, Ack and Nak. IsUsableLease combines the two helpers in the unnamed namespace to check the
 * address, the mask and the gateway together.
 */
#include "platform/net/Dhcp.h"

#include <algorithm>

namespace Kit::Net {

namespace {
// Every built message is padded with Pad options up to this length, even when its options end
// sooner.
constexpr std::size_t MinimumMessage = 300; // what older relays and servers expect

// Writes one option as its code, the length 4 and the four address bytes, the form used here for
// options 50 and 54.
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
    // The network comes from the address, so the gateway passes only if it lies in that same
    // subnet. With a /32 mask that would need the gateway to equal the address, which the check
    // above refuses.
    const uint32_t network = address.ToUInt32() & m;
    return IsHostOf(address, network, m) && IsHostOf(gateway, network, m);
}

Bytes BuildDhcp(const DhcpRequestFields& f) {
    Bytes out;
    out.reserve(MinimumMessage);
    out.push_back(DhcpBootRequest);
    out.push_back(DhcpHardwareEthernet);
    out.push_back(uint8_t(f.clientMac.size()));
    out.push_back(0); // hops
    Put32(out, f.transactionId);
    Put16(out, 0); // secs
    // Until it has an address the client cannot take unicast replies, so it
    // asks for broadcast ones.
    Put16(out, f.type == DhcpType::Release ? 0 : DhcpBroadcastFlag);
    PutAddress(out, f.clientAddress);
    PutAddress(out, Address()); // yiaddr
    PutAddress(out, Address()); // siaddr
    PutAddress(out, Address()); // giaddr
    out.insert(out.end(), f.clientMac.begin(), f.clientMac.end());
    // Zero-fills from the end of the MAC up to the cookie's offset, covering the rest of chaddr
    // and the empty sname and file fields.
    out.resize(DhcpMagicCookie, 0); // chaddr padding, sname, file
    Put32(out, DhcpCookie);
    out.push_back(DhcpOptMessageType);
    out.push_back(1);
    out.push_back(uint8_t(f.type));
    // These options appear only when set. A Release gets the server id and ciaddr but no parameter
    // list.
    if (f.requestedAddress) PutOptionAddress(out, DhcpOptRequestedAddress, *f.requestedAddress);
    if (f.serverId) PutOptionAddress(out, DhcpOptServerId, *f.serverId);
    if (f.type == DhcpType::Discover || f.type == DhcpType::Request) {
        out.push_back(DhcpOptParameterList);
        out.push_back(3);
        out.push_back(DhcpOptSubnetMask);
        out.push_back(DhcpOptRouter);
        out.push_back(DhcpOptDnsServers);
    }
    out.push_back(DhcpOptEnd);
    // End is written before the padding, so a reader stops there and never looks at the Pad bytes
    // after it.
    if (out.size() < MinimumMessage) out.resize(MinimumMessage, DhcpOptPad);
    return out;
}

std::optional<DhcpReply> ParseDhcpReply(View m) {
    // Anything shorter than the start of the options lacks part of the fixed header or the cookie.
    if (m.size() < DhcpOptions) return std::nullopt;
    if (m[DhcpOp] != DhcpBootReply || m[DhcpHardwareType] != DhcpHardwareEthernet || m[DhcpHardwareLength] != 6)
        return std::nullopt;
    if (Get32(m, DhcpMagicCookie) != DhcpCookie) return std::nullopt;
    DhcpReply r;
    r.transactionId = Get32(m, DhcpTransactionId);
    r.yourAddress = GetAddress(m, DhcpYourAddress);
    r.nextServer = GetAddress(m, DhcpServerAddress);
    std::copy_n(m.begin() + DhcpClientHardware, r.clientMac.size(), r.clientMac.begin());
    std::optional<uint8_t> type;
    std::size_t at = DhcpOptions;
    bool ended = false;
    while (at < m.size()) {
        uint8_t code = m[at++];
        if (code == DhcpOptPad) continue;
        if (code == DhcpOptEnd) {
            ended = true;
            break;
        }
        // A code with no room for its length byte, or a length that runs past the end, rejects the
        // whole reply. Because at never exceeds size here, the subtraction below cannot wrap.
        if (at >= m.size()) return std::nullopt;
        std::size_t length = m[at++];
        if (length > m.size() - at) return std::nullopt;
        View value = m.subspan(at, length);
        at += length;
        switch (code) {
        case DhcpOptMessageType:
            if (length != 1) return std::nullopt;
            type = value[0];
            break;
        case DhcpOptSubnetMask:
            if (length != 4) return std::nullopt;
            r.subnetMask = GetAddress(value, 0);
            break;
        case DhcpOptRouter:
            // Only the first router of a list is kept. For example, an 8-byte value naming two
            // routers yields the first.
            if (length < 4 || length % 4 != 0) return std::nullopt;
            r.router = GetAddress(value, 0);
            break;
        case DhcpOptServerId:
            if (length != 4) return std::nullopt;
            r.serverId = GetAddress(value, 0);
            break;
        default:
            break;
        }
    }
    // A reply without End or without a message type is refused. Of the known types, only Offer,
    // Ack and Nak are returned.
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
