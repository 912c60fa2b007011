/*
 * Parses and builds ICMP echo requests and replies, both relying on the Internet checksum taken
 * over the whole message.
 */
#include "platform/net/Icmp.h"

namespace Kit::Net {

std::optional<IcmpEcho> ParseIcmpEcho(View m) {
    if (m.size() < IcmpEchoHeaderSize) return std::nullopt;
    if ((m[IcmpType] != IcmpEchoReply && m[IcmpType] != IcmpEchoRequest) || m[IcmpCode] != 0) return std::nullopt;
    // Summing a message that still holds its own checksum folds to zero when the message is
    // intact.
    if (Checksum(m) != 0) return std::nullopt;
    IcmpEcho e;
    e.type = m[IcmpType];
    e.identifier = Get16(m, IcmpIdentifier);
    e.sequence = Get16(m, IcmpSequence);
    e.data = m.subspan(IcmpEchoHeaderSize);
    return e;
}

Bytes BuildIcmpEcho(uint8_t type, uint16_t identifier, uint16_t sequence, View data) {
    Bytes out;
    out.reserve(IcmpEchoHeaderSize + data.size());
    out.push_back(type);
    out.push_back(0); // code
    // The field must be zero while the sum is taken; it is then overwritten with the result.
    Put16(out, 0);    // the checksum, below
    Put16(out, identifier);
    Put16(out, sequence);
    out.insert(out.end(), data.begin(), data.end());
    Set16(out, IcmpChecksum, Checksum(View(out)));
    return out;
}

} // namespace Kit::Net
