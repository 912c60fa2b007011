// IPv4 (RFC 791): header parsing with the checksum verified and fragments
// refused, and building of unfragmented packets.
#pragma once
#include <optional>

#include "platform/net/Bytes.h"
#include "platform/net/Layout.h"

namespace Kit::Net {

using Kit::Network::Address;

constexpr uint8_t ProtocolIcmp = 1;
constexpr uint8_t ProtocolUdp = 17;
constexpr uint8_t DefaultTtl = 64;

struct Ipv4Packet {
    Address source;
    Address destination;
    uint8_t protocol = 0;
    uint8_t ttl = 0;
    View payload; // exactly the length the header declares
};

// nullopt for anything but a whole, unfragmented IPv4 packet with a correct
// header checksum.
std::optional<Ipv4Packet> ParseIpv4(View packet);

Bytes BuildIpv4(Address source, Address destination, uint8_t protocol, uint16_t identification, View payload);

inline bool IsLimitedBroadcast(Address a) { return a.ToUInt32() == 0xFFFFFFFFu; }
inline bool IsMulticastAddress(Address a) { return (a.bytes[0] & 0xF0) == 0xE0; }

} // namespace Kit::Net
