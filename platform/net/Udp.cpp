/*
 * Parses and builds UDP datagrams checked by a checksum over an IPv4 pseudo-header and the
 * segment. ParseUdp validates before it reads the ports; BuildUdp writes the header with a zero
 * checksum, then fills the checksum in.
 */
#include "platform/net/Udp.h"

#include "platform/net/Ipv4.h"

namespace Kit::Net {

namespace {
// Returns an unfolded sum; callers add the segment's words and fold the result.
uint32_t PseudoHeaderSum(Address source, Address destination, std::size_t length) {
    uint32_t sum = SumWords(View(source.bytes));
    sum = SumWords(View(destination.bytes), sum);
    sum += ProtocolUdp;
    sum += uint32_t(length);
    return sum;
}
} // namespace

std::optional<UdpDatagram> ParseUdp(Address source, Address destination, View s) {
    if (s.size() < UdpHeaderSize) return std::nullopt;
    std::size_t length = Get16(s, UdpLength);
    // Bytes past the header's length are ignored, so trailing padding is accepted.
    if (length < UdpHeaderSize || length > s.size()) return std::nullopt;
    View segment = s.first(length);
    // Summing the segment with its stored checksum folds to zero when it is correct.
    if (Get16(segment, UdpChecksum) != 0 && FoldChecksum(SumWords(segment, PseudoHeaderSum(source, destination, length))) != 0)
        return std::nullopt;
    UdpDatagram d;
    d.sourcePort = Get16(segment, UdpSourcePort);
    d.destinationPort = Get16(segment, UdpDestinationPort);
    d.payload = segment.subspan(UdpHeaderSize);
    return d;
}

Bytes BuildUdp(Address source, Address destination, uint16_t sourcePort, uint16_t destinationPort, View payload) {
    Bytes out;
    out.reserve(UdpHeaderSize + payload.size());
    Put16(out, sourcePort);
    Put16(out, destinationPort);
    Put16(out, uint16_t(UdpHeaderSize + payload.size()));
    Put16(out, 0); // the checksum, below
    out.insert(out.end(), payload.begin(), payload.end());
    // The checksum field is still zero here, so it adds nothing to the sum.
    uint16_t sum = FoldChecksum(SumWords(View(out), PseudoHeaderSum(source, destination, out.size())));
    Set16(out, UdpChecksum, sum == 0 ? 0xFFFF : sum); // zero would mean "no checksum"
    return out;
}

} // namespace Kit::Net
