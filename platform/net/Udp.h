// UDP (RFC 768) with the pseudo-header checksum.
#pragma once
#include <optional>

#include "platform/net/Bytes.h"
#include "platform/net/Layout.h"

namespace Kit::Net {

using Kit::Network::Address;

struct UdpDatagram {
    uint16_t sourcePort = 0;
    uint16_t destinationPort = 0;
    View payload;
};

// nullopt for a bad length or a wrong checksum (a zero checksum means the
// sender computed none, which IPv4 allows).
std::optional<UdpDatagram> ParseUdp(Address source, Address destination, View segment);
Bytes BuildUdp(Address source, Address destination, uint16_t sourcePort, uint16_t destinationPort, View payload);

} // namespace Kit::Net
