// ICMP echo (RFC 792): requests, replies and their checksum. Other ICMP
// messages are of no use to the system and are ignored.
#pragma once
#include <optional>

#include "platform/net/Bytes.h"
#include "platform/net/Layout.h"

namespace Kit::Net {

constexpr uint8_t IcmpEchoReply = 0;
constexpr uint8_t IcmpEchoRequest = 8;

struct IcmpEcho {
    uint8_t type = 0; // request or reply
    uint16_t identifier = 0;
    uint16_t sequence = 0;
    View data;
};

// nullopt unless the message is an echo request or reply (code 0) with a
// correct checksum.
std::optional<IcmpEcho> ParseIcmpEcho(View message);
Bytes BuildIcmpEcho(uint8_t type, uint16_t identifier, uint16_t sequence, View data);

} // namespace Kit::Net
