#include "platform/net/Icmp.h"

namespace Kit::Net {

std::optional<IcmpEcho> ParseIcmpEcho(View m) {
    if (m.size() < 8) return std::nullopt;
    if ((m[0] != IcmpEchoReply && m[0] != IcmpEchoRequest) || m[1] != 0) return std::nullopt;
    if (Checksum(m) != 0) return std::nullopt;
    IcmpEcho e;
    e.type = m[0];
    e.identifier = Get16(m, 4);
    e.sequence = Get16(m, 6);
    e.data = m.subspan(8);
    return e;
}

Bytes BuildIcmpEcho(uint8_t type, uint16_t identifier, uint16_t sequence, View data) {
    Bytes out;
    out.reserve(8 + data.size());
    out.push_back(type);
    out.push_back(0);
    Put16(out, 0);
    Put16(out, identifier);
    Put16(out, sequence);
    out.insert(out.end(), data.begin(), data.end());
    Set16(out, 2, Checksum(View(out)));
    return out;
}

} // namespace Kit::Net
