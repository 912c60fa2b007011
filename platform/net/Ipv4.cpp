#include "platform/net/Ipv4.h"

namespace Kit::Net {

std::optional<Ipv4Packet> ParseIpv4(View p) {
    if (p.size() < Ipv4HeaderSize) return std::nullopt;
    if ((p[0] >> 4) != 4) return std::nullopt;
    std::size_t headerLength = std::size_t(p[0] & 0x0F) * 4;
    if (headerLength < Ipv4HeaderSize || headerLength > p.size()) return std::nullopt;
    std::size_t total = Get16(p, 2);
    // Ethernet may pad a short packet, never cut one.
    if (total < headerLength || total > p.size()) return std::nullopt;
    uint16_t fragment = Get16(p, 6);
    bool moreFragments = (fragment & 0x2000) != 0;
    if (moreFragments || (fragment & 0x1FFF) != 0) return std::nullopt;
    if (Checksum(p.first(headerLength)) != 0) return std::nullopt;
    Ipv4Packet out;
    out.ttl = p[8];
    out.protocol = p[9];
    out.source = GetAddress(p, 12);
    out.destination = GetAddress(p, 16);
    out.payload = p.subspan(headerLength, total - headerLength);
    return out;
}

Bytes BuildIpv4(Address source, Address destination, uint8_t protocol, uint16_t identification, View payload) {
    Bytes out;
    out.reserve(Ipv4HeaderSize + payload.size());
    out.push_back(0x45);
    out.push_back(0);
    Put16(out, uint16_t(Ipv4HeaderSize + payload.size()));
    Put16(out, identification);
    Put16(out, 0);
    out.push_back(DefaultTtl);
    out.push_back(protocol);
    Put16(out, 0);
    PutAddress(out, source);
    PutAddress(out, destination);
    Set16(out, 10, Checksum(View(out)));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

} // namespace Kit::Net
