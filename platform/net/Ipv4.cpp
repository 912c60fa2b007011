/*
 * Parses a received IPv4 header, accepting options but skipping past them, and builds 20-byte
 * headers without options; the parsed payload is a view into the caller's buffer, not a copy.
 */
#include "platform/net/Ipv4.h"

namespace Kit::Net {

std::optional<Ipv4Packet> ParseIpv4(View p) {
    if (p.size() < Ipv4HeaderSize) return std::nullopt;
    if ((p[Ipv4VersionAndLength] >> 4) != 4) return std::nullopt;
    std::size_t headerLength = std::size_t(p[Ipv4VersionAndLength] & 0x0F) * 4;
    // A header length under 20 bytes or past the end of the buffer is refused.
    if (headerLength < Ipv4HeaderSize || headerLength > p.size()) return std::nullopt;
    std::size_t total = Get16(p, Ipv4TotalLength);
    // Ethernet may pad a short packet, never cut one.
    if (total < headerLength || total > p.size()) return std::nullopt;
    uint16_t fragment = Get16(p, Ipv4Fragment);
    bool moreFragments = (fragment & Ipv4MoreFragments) != 0;
    if (moreFragments || (fragment & Ipv4FragmentOffsetMask) != 0) return std::nullopt;
    // The checksum of a correct header, its checksum field included, comes out as zero.
    if (Checksum(p.first(headerLength)) != 0) return std::nullopt;
    Ipv4Packet out;
    out.ttl = p[Ipv4Ttl];
    out.protocol = p[Ipv4Protocol];
    out.source = GetAddress(p, Ipv4Source);
    out.destination = GetAddress(p, Ipv4Destination);
    out.payload = p.subspan(headerLength, total - headerLength);
    return out;
}

Bytes BuildIpv4(Address source, Address destination, uint8_t protocol, uint16_t identification, View payload) {
    Bytes out;
    out.reserve(Ipv4HeaderSize + payload.size());
    out.push_back(Ipv4VersionAndLengthPlain);
    out.push_back(0); // type of service
    Put16(out, uint16_t(Ipv4HeaderSize + payload.size()));
    Put16(out, identification);
    Put16(out, 0); // not a fragment
    out.push_back(DefaultTtl);
    out.push_back(protocol);
    Put16(out, 0); // the checksum, below
    PutAddress(out, source);
    PutAddress(out, destination);
    // Computed over the 20 header bytes while the checksum field is still zero, before the payload
    // is appended.
    Set16(out, Ipv4Checksum, Checksum(View(out)));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

} // namespace Kit::Net
