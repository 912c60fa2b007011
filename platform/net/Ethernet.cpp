/*
 * Parses and builds Ethernet II frames. The payload that ParseEthernet returns is a view into the
 * caller's buffer and lives only as long as that buffer.
 */
#include "platform/net/Ethernet.h"

#include <algorithm>

namespace Kit::Net {

std::optional<EthernetFrame> ParseEthernet(View frame) {
    // Accepts 14 to 1514 bytes, that is, a header plus at most 1500 bytes of payload.
    if (frame.size() < EthernetHeaderSize || frame.size() > EthernetHeaderSize + EthernetMaxPayload) return std::nullopt;
    EthernetFrame f{};
    std::copy_n(frame.begin() + EthDestination, f.destination.size(), f.destination.begin());
    std::copy_n(frame.begin() + EthSource, f.source.size(), f.source.begin());
    f.type = Get16(frame, EthType);
    f.payload = frame.subspan(EthernetHeaderSize);
    return f;
}

Bytes BuildEthernet(const Mac& destination, const Mac& source, uint16_t type, View payload) {
    Bytes out;
    out.reserve(std::max(EthernetMinFrame, EthernetHeaderSize + payload.size()));
    out.insert(out.end(), destination.begin(), destination.end());
    out.insert(out.end(), source.begin(), source.end());
    Put16(out, type);
    out.insert(out.end(), payload.begin(), payload.end());
    // Short frames are zero-padded. For example, a 28-byte ARP payload gives 14 + 28 = 42 bytes,
    // grown to 60.
    if (out.size() < EthernetMinFrame) out.resize(EthernetMinFrame, 0);
    return out;
}

} // namespace Kit::Net
