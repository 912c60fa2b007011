// Frames off the wire, as hostile as the fuzzer likes: the whole input path
// of the interface (Ethernet, ARP, IPv4, ICMP, UDP to bound ports) and the
// DHCP and DNS readers that read what UDP hands them. It starts from the
// frames in corpus/fuzz_frames/ (DHCP answers with their options, DNS answers
// with compressed names and CNAMEs, ARP, ping), written by frame_seeds.py:
// without them few inputs get past the DHCP magic cookie or the DNS question.
#include <cstddef>
#include <algorithm>
#include <cstdint>

#include "platform/net/Dhcp.h"
#include "platform/net/Dns.h"
#include "platform/net/Interface.h"
#include "platform/net/Layout.h"

namespace {

class NullCard : public Kit::Machine::FrameDevice {
public:
    std::array<uint8_t, 6> MacAddress() const override { return {0x52, 0x54, 0x00, 0x12, 0x34, 0x56}; }
    void Send(std::span<const uint8_t> frame) override { sentBytes += frame.size(); }
    std::optional<std::size_t> Receive(std::span<uint8_t>) override { return std::nullopt; }
    std::size_t sentBytes = 0;
};

// Mends the IPv4 header checksum and the UDP or ICMP checksum of a frame,
// so that mutations reach the code behind the checksum tests as well.
void MendChecksums(Kit::Net::Bytes& f) {
    using namespace Kit::Net;
    if (f.size() < EthernetHeaderSize + Ipv4HeaderSize || Get16(f, EthType) != EtherTypeIPv4) return;
    std::size_t ip = EthernetHeaderSize;
    std::size_t header = std::size_t(f[ip + Ipv4VersionAndLength] & 0x0F) * 4;
    if (header < Ipv4HeaderSize || ip + header > f.size()) return;
    Set16(f, ip + Ipv4Checksum, 0);
    Set16(f, ip + Ipv4Checksum, Checksum(View(f).subspan(ip, header)));
    std::size_t total = std::min<std::size_t>(Get16(f, ip + Ipv4TotalLength), f.size() - ip);
    if (total < header) return;
    std::size_t at = ip + header;
    View body = View(f).subspan(at, total - header);
    if (f[ip + Ipv4Protocol] == ProtocolIcmp && body.size() >= IcmpEchoHeaderSize) {
        Set16(f, at + IcmpChecksum, 0);
        Set16(f, at + IcmpChecksum, Checksum(View(f).subspan(at, body.size())));
    } else if (f[ip + Ipv4Protocol] == ProtocolUdp && body.size() >= UdpHeaderSize) {
        std::size_t length = std::min<std::size_t>(Get16(f, at + UdpLength), body.size());
        if (length < UdpHeaderSize) return;
        Set16(f, at + UdpChecksum, 0);
        Bytes pseudo(f.begin() + ip + Ipv4Source, f.begin() + ip + Ipv4Destination + 4);
        pseudo.push_back(0);
        pseudo.push_back(ProtocolUdp);
        Put16(pseudo, uint16_t(length));
        uint16_t sum = FoldChecksum(SumWords(View(f).subspan(at, length), SumWords(pseudo)));
        Set16(f, at + UdpChecksum, sum);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace Kit::Net;
    NullCard card;
    Interface net(&card);
    // Half the inputs see an interface with an address, half one that is
    // still waiting for DHCP.
    bool configured = size > 0 && (data[0] & 1);
    bool mend = size > 0 && (data[0] & 2);
    if (configured) net.Configure(Address(192, 0, 2, 10), Address(255, 255, 255, 0), Address(192, 0, 2, 2));
    net.Bind(DhcpClientPort);
    net.Bind(DnsPort);

    // The input is a row of frames, each with a 2-byte length in front.
    std::size_t at = size > 0 ? 1 : 0;
    uint64_t now = 1;
    while (at + 2 <= size) {
        std::size_t length = std::size_t((data[at] << 8) | data[at + 1]);
        at += 2;
        if (length > size - at) length = size - at;
        Bytes bytes(data + at, data + at + length);
        at += length;
        if (mend) MendChecksums(bytes);
        View frame(bytes);
        net.Input(frame);
        net.Poll(now += 100);
        // Whatever reached the ports goes through the readers that use it.
        while (auto d = net.TakeDatagram(DhcpClientPort)) (void)ParseDhcpReply(d->payload);
        while (auto d = net.TakeDatagram(DnsPort)) {
            uint16_t id = d->payload.size() >= DnsId + 2 ? Get16(d->payload, DnsId) : 0;
            (void)ParseDnsResponse(d->payload, id, "peer.test");
        }
        while (net.TakeEchoReply()) {
        }
        // The readers also see raw bytes, where no checksum shields them.
        (void)ParseDhcpReply(frame);
        uint16_t id = frame.size() >= DnsId + 2 ? Get16(frame, DnsId) : 0;
        (void)ParseDnsResponse(frame, id, "peer.test");
    }
    // An echo request we answer must queue sensibly for an unknown neighbour.
    if (configured) net.SendIpv4(Address(192, 0, 2, 1), ProtocolIcmp, View(data, size < 64 ? size : 64), now);
    return 0;
}
