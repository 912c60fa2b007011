// Where each field of the frames the system sends and reads stands: byte
// offsets into the Ethernet header, the ARP packet, the IPv4 header, the ICMP
// echo message, the UDP header, the DHCP message and the DNS message, each
// counted from the start of its own header. Named once here, as the disk's
// layouts are in platform/fat/Layout.h, so that each parser and builder can
// be held against the RFC's drawing by eye; read and write them with Bytes.h.
// Multi-byte fields are big-endian.
#pragma once
#include <cstddef>
#include <cstdint>

namespace Kit::Net {

// Ethernet II header.
constexpr std::size_t EthDestination = 0;       // 6 bytes
constexpr std::size_t EthSource = 6;            // 6 bytes
constexpr std::size_t EthType = 12;             // 16 bits: EtherTypeIPv4, EtherTypeArp
constexpr std::size_t EthernetHeaderSize = 14;

// ARP packet, IPv4 over Ethernet (RFC 826).
constexpr std::size_t ArpHardwareType = 0;      // 16 bits: 1, Ethernet
constexpr std::size_t ArpProtocolType = 2;      // 16 bits: EtherTypeIPv4
constexpr std::size_t ArpHardwareLength = 4;    // 8 bits: 6
constexpr std::size_t ArpProtocolLength = 5;    // 8 bits: 4
constexpr std::size_t ArpOperation = 6;         // 16 bits: ArpRequest, ArpReply
constexpr std::size_t ArpSenderMac = 8;         // 6 bytes
constexpr std::size_t ArpSenderIp = 14;         // 4 bytes
constexpr std::size_t ArpTargetMac = 18;        // 6 bytes
constexpr std::size_t ArpTargetIp = 24;         // 4 bytes
constexpr std::size_t ArpPacketSize = 28;
constexpr uint16_t ArpHardwareEthernet = 1;

// IPv4 header (RFC 791), options after the first 20 bytes.
constexpr std::size_t Ipv4VersionAndLength = 0; // 8 bits: version 4 above, header length in words below
constexpr std::size_t Ipv4TypeOfService = 1;    // 8 bits
constexpr std::size_t Ipv4TotalLength = 2;      // 16 bits: header and payload
constexpr std::size_t Ipv4Identification = 4;   // 16 bits
constexpr std::size_t Ipv4Fragment = 6;         // 16 bits: Ipv4MoreFragments and the offset
constexpr std::size_t Ipv4Ttl = 8;              // 8 bits
constexpr std::size_t Ipv4Protocol = 9;         // 8 bits: ProtocolIcmp, ProtocolUdp
constexpr std::size_t Ipv4Checksum = 10;        // 16 bits: of the header alone
constexpr std::size_t Ipv4Source = 12;          // 4 bytes
constexpr std::size_t Ipv4Destination = 16;     // 4 bytes
constexpr std::size_t Ipv4HeaderSize = 20;      // without options
constexpr uint8_t Ipv4VersionAndLengthPlain = 0x45; // version 4, five words: no options
constexpr uint16_t Ipv4MoreFragments = 0x2000;
constexpr uint16_t Ipv4FragmentOffsetMask = 0x1FFF;

// ICMP echo request and reply (RFC 792).
constexpr std::size_t IcmpType = 0;             // 8 bits: IcmpEchoRequest, IcmpEchoReply
constexpr std::size_t IcmpCode = 1;             // 8 bits: 0
constexpr std::size_t IcmpChecksum = 2;         // 16 bits: of the whole message
constexpr std::size_t IcmpIdentifier = 4;       // 16 bits
constexpr std::size_t IcmpSequence = 6;         // 16 bits
constexpr std::size_t IcmpEchoHeaderSize = 8;   // then the data

// UDP header (RFC 768).
constexpr std::size_t UdpSourcePort = 0;        // 16 bits
constexpr std::size_t UdpDestinationPort = 2;   // 16 bits
constexpr std::size_t UdpLength = 4;            // 16 bits: header and payload
constexpr std::size_t UdpChecksum = 6;          // 16 bits: 0, none computed
constexpr std::size_t UdpHeaderSize = 8;

// DHCP message (RFC 2131): BOOTP's fixed part, the magic cookie, the options.
constexpr std::size_t DhcpOp = 0;               // 8 bits: DhcpBootRequest, DhcpBootReply
constexpr std::size_t DhcpHardwareType = 1;     // 8 bits: 1, Ethernet
constexpr std::size_t DhcpHardwareLength = 2;   // 8 bits: 6
constexpr std::size_t DhcpHops = 3;             // 8 bits
constexpr std::size_t DhcpTransactionId = 4;    // 32 bits: xid
constexpr std::size_t DhcpSeconds = 8;          // 16 bits: secs
constexpr std::size_t DhcpFlags = 10;           // 16 bits: DhcpBroadcastFlag
constexpr std::size_t DhcpClientAddress = 12;   // 4 bytes: ciaddr
constexpr std::size_t DhcpYourAddress = 16;     // 4 bytes: yiaddr
constexpr std::size_t DhcpServerAddress = 20;   // 4 bytes: siaddr, the next server
constexpr std::size_t DhcpRelayAddress = 24;    // 4 bytes: giaddr
constexpr std::size_t DhcpClientHardware = 28;  // 16 bytes: chaddr, the MAC then zeros
constexpr std::size_t DhcpServerName = 44;      // 64 bytes: sname
constexpr std::size_t DhcpBootFile = 108;       // 128 bytes: file
constexpr std::size_t DhcpMagicCookie = 236;    // 32 bits: DhcpCookie
constexpr std::size_t DhcpOptions = 240;        // code, length, value; ... DhcpOptEnd
constexpr uint8_t DhcpBootRequest = 1;
constexpr uint8_t DhcpBootReply = 2;
constexpr uint8_t DhcpHardwareEthernet = 1;
constexpr uint16_t DhcpBroadcastFlag = 0x8000;
constexpr uint32_t DhcpCookie = 0x63825363;
// Option codes (RFC 2132). Pad and End stand alone, without a length.
enum : uint8_t {
    DhcpOptPad = 0,
    DhcpOptSubnetMask = 1,
    DhcpOptRouter = 3,
    DhcpOptDnsServers = 6,
    DhcpOptRequestedAddress = 50,
    DhcpOptLeaseTime = 51,
    DhcpOptMessageType = 53,
    DhcpOptServerId = 54,
    DhcpOptParameterList = 55,
    DhcpOptEnd = 255,
};

// DNS message (RFC 1035): the header, then the questions and the records,
// each of which starts with a name of its own length.
constexpr std::size_t DnsId = 0;                // 16 bits
constexpr std::size_t DnsFlags = 2;             // 16 bits: QR, opcode, ..., rcode
constexpr std::size_t DnsQuestionCount = 4;     // 16 bits
constexpr std::size_t DnsAnswerCount = 6;       // 16 bits
constexpr std::size_t DnsAuthorityCount = 8;    // 16 bits
constexpr std::size_t DnsAdditionalCount = 10;  // 16 bits
constexpr std::size_t DnsHeaderSize = 12;
// After a question's name.
constexpr std::size_t DnsQuestionType = 0;      // 16 bits
constexpr std::size_t DnsQuestionClass = 2;     // 16 bits
constexpr std::size_t DnsQuestionFixedSize = 4;
// After a record's name; the data follows.
constexpr std::size_t DnsRecordType = 0;        // 16 bits
constexpr std::size_t DnsRecordClass = 2;       // 16 bits
constexpr std::size_t DnsRecordTtl = 4;         // 32 bits
constexpr std::size_t DnsRecordDataLength = 8;  // 16 bits
constexpr std::size_t DnsRecordFixedSize = 10;
constexpr uint16_t DnsFlagResponse = 0x8000;        // QR: an answer
constexpr uint16_t DnsFlagRecursionDesired = 0x0100; // RD
constexpr unsigned DnsOpcodeShift = 11;         // 4 bits
constexpr uint16_t DnsRcodeMask = 0x000F;

} // namespace Kit::Net
