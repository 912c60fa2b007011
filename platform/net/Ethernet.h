// Ethernet II framing: a 14-byte header (destination, source, type) in front
// of the payload; no VLAN tags, no FCS (the card handles that).
#pragma once
#include <array>
#include <optional>

#include "platform/net/Bytes.h"
#include "platform/net/Layout.h"

namespace Kit::Net {

using Mac = std::array<uint8_t, 6>;

constexpr Mac BroadcastMac{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr uint16_t EtherTypeIPv4 = 0x0800;
constexpr uint16_t EtherTypeArp = 0x0806;
constexpr std::size_t EthernetMinFrame = 60; // without FCS
constexpr std::size_t EthernetMaxPayload = 1500;

struct EthernetFrame {
    Mac destination;
    Mac source;
    uint16_t type;
    View payload; // may carry padding after the upper protocol's own length
};

inline bool IsMulticast(const Mac& m) { return (m[0] & 1) != 0; }

// nullopt for a frame too short to hold a header or longer than Ethernet allows.
std::optional<EthernetFrame> ParseEthernet(View frame);

// Header plus payload, padded to the minimum frame length.
Bytes BuildEthernet(const Mac& destination, const Mac& source, uint16_t type, View payload);

} // namespace Kit::Net
