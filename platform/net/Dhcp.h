// DHCP messages (RFC 2131, options RFC 2132): the client's requests and the
// server's answers. The exchange itself lives with the DHCP client.
#pragma once
#include <optional>

#include "platform/net/Ethernet.h"
#include "platform/net/Layout.h"

namespace Kit::Net {

using Kit::Network::Address;

constexpr uint16_t DhcpServerPort = 67;
constexpr uint16_t DhcpClientPort = 68;

enum class DhcpType : uint8_t {
    Discover = 1,
    Offer = 2,
    Request = 3,
    Decline = 4,
    Ack = 5,
    Nak = 6,
    Release = 7,
};

struct DhcpRequestFields {
    DhcpType type = DhcpType::Discover;
    uint32_t transactionId = 0;
    Mac clientMac{};
    Address clientAddress;                 // ciaddr: only for a release
    std::optional<Address> requestedAddress; // option 50
    std::optional<Address> serverId;         // option 54
};

struct DhcpReply {
    DhcpType type = DhcpType::Offer;
    uint32_t transactionId = 0;
    Mac clientMac{};
    Address yourAddress; // yiaddr
    Address nextServer;  // siaddr
    std::optional<Address> serverId;
    std::optional<Address> subnetMask;
    std::optional<Address> router; // the first one offered
};

// Whether a lease can be installed: the address a usable unicast host of its
// subnet, the mask contiguous (and not 0.0.0.0), the gateway another host of
// that subnet. A server that offers less is treated as no server.
bool IsUsableLease(Address address, Address mask, Address gateway);

Bytes BuildDhcp(const DhcpRequestFields& fields);
// A server's answer (BOOTREPLY over Ethernet with a message type); nullopt
// for anything malformed.
std::optional<DhcpReply> ParseDhcpReply(View message);

} // namespace Kit::Net
