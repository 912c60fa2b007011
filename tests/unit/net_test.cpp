// The IPv4 stack against a scripted wire: parsers fed hostile input, and the
// clients driven through a fake card whose peers answer like real hosts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>

#include "platform/kit/Exception.h"
#include "platform/kit/Machine.h"
#include "platform/kit/Network.h"
#include "platform/net/Arp.h"
#include "platform/net/Dhcp.h"
#include "platform/net/Dns.h"
#include "platform/net/Ethernet.h"
#include "platform/net/Icmp.h"
#include "platform/net/Interface.h"
#include "platform/net/Ipv4.h"
#include "platform/net/Layout.h"
#include "platform/net/Live.h"
#include "platform/net/Udp.h"
#include "tests/support/Clock.h"

namespace {

using namespace Kit::Net;
using Kit::Network::Address;

// Ours, Peer, RouterIp and Silent all fall inside the /24 given by Mask24, while Far lies outside
// it, so the stack can reach Far only through the router. PeerMac and RouterMac are the hardware
// addresses the scripted peers answer ARP with. Silent is never answered.
const Mac OurMac{0x52, 0x54, 0x00, 0x12, 0x34, 0x56};
const Mac PeerMac{0x02, 0, 0, 0, 0, 0x01};
const Mac RouterMac{0x02, 0, 0, 0, 0, 0x02};
const Address Ours(192, 0, 2, 10);
const Address Peer(192, 0, 2, 1);
const Address RouterIp(192, 0, 2, 2);
const Address Silent(192, 0, 2, 77);
const Address Far(198, 51, 100, 1);
const Address Mask24(255, 255, 255, 0);

// Copies a View into owned Bytes so that EXPECT_EQ can compare it with a Bytes value and print
// both.
Bytes Concat(View a) { return Bytes(a.begin(), a.end()); }

// --- parsers -----------------------------------------------------------------

TEST(NetParsers, Ipv4HeaderChecksumMatchesAKnownHeader) {
    // A header whose checksum is known from outside (0xB861).
    Bytes h{0x45, 0x00, 0x00, 0x73, 0x00, 0x00, 0x40, 0x00, 0x40, 0x11,
            0x00, 0x00, 0xC0, 0xA8, 0x00, 0x01, 0xC0, 0xA8, 0x00, 0xC7};
    // Checksum over the 20 header bytes must give the value known for this header.
    EXPECT_EQ(Checksum(h), 0xB861);
    // The payload is 0x73 - 20 bytes, so 20 header bytes plus payload give a total length of 0x73,
    // as in the header above.
    Bytes built = BuildIpv4(Address(192, 168, 0, 1), Address(192, 168, 0, 199), ProtocolUdp, 0, Bytes(0x73 - 20, 0));
    // A header that carries its correct checksum sums to zero under the one's-complement checksum,
    // so summing the built header checks the checksum BuildIpv4 wrote.
    EXPECT_EQ(Checksum(View(built).first(Ipv4HeaderSize)), 0);
}

// Each damaged copy changes exactly one thing in an otherwise valid 24-byte packet (20 header
// bytes and 4 payload bytes), so a refusal can only come from that one change.
TEST(NetParsers, Ipv4RefusesDamagedAndFragmentedPackets) {
    const Bytes good = BuildIpv4(Peer, Ours, ProtocolUdp, 7, Bytes{1, 2, 3, 4});
    ASSERT_TRUE(ParseIpv4(good));
    EXPECT_EQ(ParseIpv4(good)->payload.size(), 4u);
    // Padding after the declared length is not payload.
    Bytes padded = good;
    // Growing the packet to 60 bytes adds 36 bytes of 0xEE after the declared total of 24. The
    // payload must still be 4 bytes, so the parser trusts the length field and not the buffer
    // size.
    padded.resize(60, 0xEE);
    EXPECT_EQ(ParseIpv4(padded)->payload.size(), 4u);

    // fixChecksum makes the loop recompute the header checksum after the damage. Without it, the
    // checksum check would refuse every case and hide whether the targeted check works.
    struct Case {
        const char* what;
        std::function<void(Bytes&)> damage;
        bool fixChecksum;
    };
    // The two cases without fixChecksum differ for different reasons. "bad checksum" is itself the
    // damage. "truncated header" leaves 19 bytes, too few for first(Ipv4HeaderSize). For the
    // length cases: 0x44 declares 4 words (16 bytes), which is below the minimum of 20. 0x4F
    // declares 60 bytes in a 24-byte packet. 200 runs past the end, and 19 ends inside the header.
    const Case cases[] = {
        {"bad checksum", [](Bytes& p) { p[Ipv4Checksum + 1] ^= 1; }, false},
        {"version 6", [](Bytes& p) { p[Ipv4VersionAndLength] = 0x65; }, true},
        {"header length 4 words", [](Bytes& p) { p[Ipv4VersionAndLength] = 0x44; }, true},
        {"header longer than packet", [](Bytes& p) { p[Ipv4VersionAndLength] = 0x4F; }, true},
        {"total length past the end", [](Bytes& p) { Set16(p, Ipv4TotalLength, 200); }, true},
        {"total length inside the header", [](Bytes& p) { Set16(p, Ipv4TotalLength, 19); }, true},
        {"more fragments", [](Bytes& p) { Set16(p, Ipv4Fragment, 0x2000); }, true},
        {"fragment offset", [](Bytes& p) { Set16(p, Ipv4Fragment, 0x0001); }, true},
        {"truncated header", [](Bytes& p) { p.resize(19); }, false},
    };
    for (const Case& c : cases) {
        Bytes p = good;
        c.damage(p);
        if (c.fixChecksum) {
            // The checksum field is zeroed before summing so that the old value does not enter the
            // new checksum.
            Set16(p, Ipv4Checksum, 0);
            Set16(p, Ipv4Checksum, Checksum(View(p).first(Ipv4HeaderSize)));
        }
        EXPECT_FALSE(ParseIpv4(p)) << c.what;
    }
}

TEST(NetParsers, UdpAndIcmpChecksumsAreVerified) {
    Bytes payload{'h', 'e', 'l', 'l', 'o'};
    Bytes udp = BuildUdp(Peer, Ours, 53, 53, payload);
    ASSERT_TRUE(ParseUdp(Peer, Ours, udp));
    EXPECT_EQ(Concat(ParseUdp(Peer, Ours, udp)->payload), payload);
    // The UDP checksum covers a pseudo-header holding both addresses. Parsing the same bytes as if
    // they were sent to Silent must therefore fail the checksum.
    EXPECT_FALSE(ParseUdp(Peer, Silent, udp)) << "pseudo-header covers the addresses";
    Bytes flipped = udp;
    // This flips one bit in the second payload byte. The UDP checksum covers the payload, so the
    // datagram must be refused.
    flipped[UdpHeaderSize + 1] ^= 0x20;
    EXPECT_FALSE(ParseUdp(Peer, Ours, flipped));
    Bytes unchecked = flipped;
    // A zero UDP checksum means the sender computed none. The payload damage then goes undetected
    // and the datagram is accepted.
    Set16(unchecked, UdpChecksum, 0);
    EXPECT_TRUE(ParseUdp(Peer, Ours, unchecked)) << "zero means no checksum";
    Bytes longLength = udp;
    // The length field is one byte longer than the datagram, so the declared payload would run
    // past the end.
    Set16(longLength, UdpLength, uint16_t(udp.size() + 1));
    Set16(longLength, UdpChecksum, 0); // so that only the length can refuse it
    EXPECT_FALSE(ParseUdp(Peer, Ours, longLength));
    // A buffer one byte shorter than the UDP header cannot be parsed at all.
    EXPECT_FALSE(ParseUdp(Peer, Ours, View(udp).first(UdpHeaderSize - 1)));

    Bytes echo = BuildIcmpEcho(IcmpEchoRequest, 0x1234, 9, payload);
    ASSERT_TRUE(ParseIcmpEcho(echo));
    EXPECT_EQ(ParseIcmpEcho(echo)->sequence, 9);
    // The ICMP checksum covers the echo data, so flipping the last data byte must make the echo
    // unparseable.
    echo.back() ^= 1;
    EXPECT_FALSE(ParseIcmpEcho(echo));
}

TEST(NetParsers, ArpAndEthernetRefuseOddShapes) {
    ArpPacket a;
    a.operation = ArpRequest;
    a.senderMac = PeerMac;
    a.senderIp = Peer;
    a.targetIp = Ours;
    Bytes good = BuildArp(a);
    ASSERT_TRUE(ParseArp(good));
    EXPECT_EQ(ParseArp(good)->targetIp, Ours);
    // The low bytes of the hardware and protocol types and of the operation,
    // and the two address lengths.
    for (std::size_t at : {ArpHardwareType + 1, ArpProtocolType + 1, ArpHardwareLength, ArpProtocolLength, ArpOperation + 1}) {
        // XOR with 0x40 moves each fixed field (types, lengths, operation) to a value the parser
        // must not accept. The loop clears one byte at a time so that each refusal traces to one
        // field.
        Bytes bad = good;
        bad[at] ^= 0x40;
        EXPECT_FALSE(ParseArp(bad)) << "byte " << at;
    }
    // One byte short of a full ARP packet.
    EXPECT_FALSE(ParseArp(View(good).first(ArpPacketSize - 1)));
    // One byte short of an Ethernet header.
    EXPECT_FALSE(ParseEthernet(Bytes(EthernetHeaderSize - 1, 0)));
    // 1515 bytes is one more than a 14-byte header plus a 1500-byte payload, so it is too long to
    // be a frame.
    EXPECT_FALSE(ParseEthernet(Bytes(1515, 0)));
    // The 28-byte ARP packet plus the 14-byte header gives 42 bytes. The frame is padded up to the
    // 60-byte Ethernet minimum.
    EXPECT_EQ(BuildEthernet(PeerMac, OurMac, EtherTypeArp, good).size(), 60u);
}

// Where an answer points to repeat the question's name.
constexpr uint16_t QuestionName = DnsHeaderSize;

// A DNS answer as a server would write it.
struct DnsMessage {
    // The message as it grows. Each builder method appends to the end, so calls must follow the
    // wire order: header, question, then each record's owner name followed by Record.
    Bytes bytes;
    // The six 16-bit header fields take 12 bytes. This is why QuestionName, the offset just after
    // the header, is where the first question's name begins.
    explicit DnsMessage(uint16_t id, uint16_t flags = 0x8180, uint16_t questions = 1, uint16_t answers = 1) {
        Put16(bytes, id);
        Put16(bytes, flags);
        Put16(bytes, questions);
        Put16(bytes, answers);
        Put16(bytes, 0);
        Put16(bytes, 0);
    }
    // Each label is written as a length byte and its characters, and a zero byte closes the name.
    // Labels are not length-checked, so a test can build names a server should never send.
    DnsMessage& Name(std::initializer_list<const char*> labels) {
        for (const char* l : labels) {
            bytes.push_back(uint8_t(std::strlen(l)));
            bytes.insert(bytes.end(), l, l + std::strlen(l));
        }
        bytes.push_back(0);
        return *this;
    }
    // The top two bits mark a compression pointer and the low bits hold the offset.
    // Pointer(QuestionName) writes 0xC0 followed by the header size.
    DnsMessage& Pointer(uint16_t to) {
        Put16(bytes, uint16_t(0xC000 | to));
        return *this;
    }
    // Appends the type and class after a name that Name or Pointer has already written.
    DnsMessage& Question() {
        Put16(bytes, 1); // type A
        Put16(bytes, 1); // class IN
        return *this;
    }
    // Appends the fixed fields after an owner name, then RDLENGTH and the data. The owner name
    // must already have been written.
    DnsMessage& Record(uint16_t type, Bytes data) {
        Put16(bytes, type);
        Put16(bytes, 1);  // class IN
        Put32(bytes, 60); // TTL
        Put16(bytes, uint16_t(data.size()));
        bytes.insert(bytes.end(), data.begin(), data.end());
        return *this;
    }
};

// Builds an empty header and then clears it, which leaves only the encoded name for use as CNAME
// record data.
Bytes NameBytes(std::initializer_list<const char*> labels) {
    DnsMessage m(0);
    m.bytes.clear();
    m.Name(labels);
    return m.bytes;
}

TEST(NetParsers, DnsQueryEncodingRefusesWhatCannotBeSent) {
    auto q = BuildDnsQuery(0xBEEF, "peer.test");
    ASSERT_TRUE(q);
    // The query carries flags 0x0100, one question, and no other records. The name is encoded as
    // labels "4 peer 4 test 0", followed by type A and class IN.
    Bytes expected{0xBE, 0xEF, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0, 4, 'p', 'e', 'e', 'r', 4, 't', 'e', 's', 't', 0, 0, 1, 0, 1};
    EXPECT_EQ(*q, expected);
    EXPECT_EQ(BuildDnsQuery(0xBEEF, "peer.test."), q) << "a trailing root dot is the same name";
    const std::string tooLongLabel(64, 'a');
    std::string tooLongName;
    // The name is built from 64 labels "abc" plus a final "x". Every label is short, but the
    // encoded name is far beyond what a DNS name may hold.
    for (int i = 0; i < 64; ++i) tooLongName += "abc.";
    tooLongName += "x";
    // Every entry is unsendable for a different reason: the empty name, the root alone, an empty
    // label, a leading dot, a 64-byte label, an overlong name, a space, a tab, and a byte above
    // 0x7F.
    for (std::string bad : {std::string(""), std::string("."), std::string("a..b"), std::string(".a"), tooLongLabel,
                            tooLongName, std::string("two words"), std::string("tab\there"), std::string("\x80name")})
        EXPECT_FALSE(BuildDnsQuery(1, bad)) << bad;
    // A 63-byte label is the longest allowed, so this one must be accepted next to the refused
    // 64-byte label.
    EXPECT_TRUE(BuildDnsQuery(1, std::string(63, 'a') + ".test"));
}

TEST(NetParsers, DnsAnswersAreReadStrictly) {
    constexpr uint16_t id = 0x4242;
    // Builds the header and the question for peer.test with the given flags. The answer count
    // keeps its default of 1, so each case appends one record unless it changes the count.
    auto answerFor = [&](uint16_t flags = 0x8180) {
        DnsMessage m(id, flags);
        m.Name({"peer", "test"}).Question();
        return m;
    };
    const Bytes addr{192, 0, 2, 2};
    struct Case {
        const char* what;
        Bytes message;
        DnsVerdict verdict;
    };
    std::vector<Case> cases;
    // The record's owner is a pointer back to the question's name.
    cases.push_back({"A by pointer", answerFor().Pointer(QuestionName).Record(1, addr).bytes, DnsVerdict::Found});
    // Names match without regard to letter case, both between question and asked name and between
    // question and record owner.
    cases.push_back({"A in capitals", DnsMessage(id).Name({"PEER", "Test"}).Question().Name({"peer", "TEST"}).Record(1, addr).bytes,
                     DnsVerdict::Found});
    {
        // peer.test CNAME www.peer.test (compressed), www.peer.test A.
        DnsMessage m = answerFor();
        // Two answers are announced: the CNAME record and the A record for its target.
        Set16(m.bytes, DnsAnswerCount, 2);
        m.Pointer(QuestionName);
        Bytes target{3, 'w', 'w', 'w', 0xC0, QuestionName};
        m.Record(5, target);
        // Record appended target last, so the target starts target.size() bytes before the end.
        // The A record's owner then points at that offset.
        std::size_t wwwAt = m.bytes.size() - target.size();
        m.Pointer(uint16_t(wwwAt)).Record(1, addr);
        cases.push_back({"CNAME then A", m.bytes, DnsVerdict::Found});
    }
    // The alias leads to a name for which no A record follows, so no address is found.
    cases.push_back({"CNAME to nowhere", answerFor().Pointer(QuestionName).Record(5, NameBytes({"gone", "test"})).bytes,
                     DnsVerdict::NoAddress});
    // An A record whose owner is not the asked name must not be used.
    cases.push_back({"A of another name", answerFor().Name({"else", "test"}).Record(1, addr).bytes, DnsVerdict::NoAddress});
    // An A record whose data is not 4 bytes long is not an IPv4 address.
    cases.push_back({"A with 16 bytes", answerFor().Pointer(QuestionName).Record(1, Bytes(16, 1)).bytes, DnsVerdict::NoAddress});
    cases.push_back({"no such name", answerFor(0x8183).bytes, DnsVerdict::NoAddress});
    cases.push_back({"refused", answerFor(0x8185).bytes, DnsVerdict::NoAddress});
    // With no question section the reply cannot be matched to the asked name. It is refused as not
    // ours, unlike the refused answer above that repeats the question.
    cases.push_back({"refused without question", DnsMessage(id, 0x8185, 0, 0).bytes, DnsVerdict::NotOurs});
    cases.push_back({"record cut short", [&] {
                         Bytes b = answerFor().Pointer(QuestionName).Record(1, addr).bytes;
                         // Cuts two bytes from the record's address, so the record runs past the
                         // message.
                         b.resize(b.size() - 2);
                         return b;
                     }(),
                     DnsVerdict::NoAddress});
    cases.push_back({"answer count beyond the data", [&] {
                         DnsMessage m = answerFor().Pointer(QuestionName).Record(1, addr);
                         // The count promises 200 records but only one follows. The address in
                         // that record is still found.
                         Set16(m.bytes, DnsAnswerCount, 200);
                         return m.bytes;
                     }(),
                     DnsVerdict::Found});
    cases.push_back({"pointer to itself", answerFor().Pointer(29).Record(1, addr).bytes, DnsVerdict::NoAddress});
    // The pointer lies after the question and targets an offset beyond itself.
    cases.push_back({"pointer forward", answerFor().Pointer(40).Record(1, addr).bytes, DnsVerdict::NoAddress});
    {
        // Two CNAMEs pointing at each other by name: a loop of aliases.
        DnsMessage m = answerFor();
        // Two records: peer.test aliases b.test, and b.test aliases peer.test. Following them
        // never reaches an address.
        Set16(m.bytes, DnsAnswerCount, 2);
        m.Pointer(QuestionName).Record(5, NameBytes({"b", "test"}));
        m.Name({"b", "test"}).Record(5, NameBytes({"peer", "test"}));
        cases.push_back({"CNAME loop", m.bytes, DnsVerdict::NoAddress});
    }
    // The reply carries id + 1, so it does not answer our query.
    cases.push_back({"wrong id", DnsMessage(id + 1).Name({"peer", "test"}).Question().Pointer(QuestionName).Record(1, addr).bytes,
                     DnsVerdict::NotOurs});
    // Flags 0x0100 leave the answer bit clear, so the message is a query even though it carries a
    // record.
    cases.push_back({"a query, not an answer", answerFor(0x0100).Pointer(QuestionName).Record(1, addr).bytes, DnsVerdict::NotOurs});
    cases.push_back({"another question", DnsMessage(id).Name({"other", "test"}).Question().Pointer(QuestionName).Record(1, addr).bytes,
                     DnsVerdict::NotOurs});
    {
        Bytes header = answerFor().bytes;
        header.resize(DnsHeaderSize);
        cases.push_back({"header only", header, DnsVerdict::NotOurs});
    }
    cases.push_back({"short", Bytes{0x42, 0x42, 0x81}, DnsVerdict::NotOurs});

    for (const Case& c : cases) {
        DnsResult r = ParseDnsResponse(c.message, id, "peer.test");
        // Comparing the verdicts as int makes a mismatch print as a number.
        EXPECT_EQ(int(r.verdict), int(c.verdict)) << c.what;
        if (c.verdict == DnsVerdict::Found) {
            // Every Found case carries addr, the bytes of RouterIp.
            EXPECT_EQ(r.address, RouterIp) << c.what;
        }
    }
}

TEST(NetParsers, DnsNamePointersOnlyGoBackwards) {
    // A long chain of pointers, each to the one before, ends in the name.
    Bytes m(DnsHeaderSize, 0);
    // The name "a" sits right after a zeroed header, at offset QuestionName.
    Bytes a = NameBytes({"a"});
    m.insert(m.end(), a.begin(), a.end());
    std::size_t previous = DnsHeaderSize;
    // Each new pointer targets the one written before it. The first one targets the name itself,
    // so every pointer points strictly backwards.
    for (int i = 0; i < 200; ++i) {
        std::size_t here = m.size();
        Put16(m, uint16_t(0xC000 | previous));
        previous = here;
    }
    // Reading starts at the last pointer written, so 200 pointers must be followed before the name
    // is reached.
    std::size_t at = previous;
    std::string out;
    ASSERT_TRUE(ReadDnsName(m, at, out));
    EXPECT_EQ(out, "a");
    // Once the first pointer is followed, the read position stays after that pointer's own two
    // bytes, which are the last bytes of the buffer.
    EXPECT_EQ(at, m.size()) << "the name ends where its first pointer ends";
    // A pointer to itself, or forward, is refused.
    for (uint16_t target : {QuestionName, uint16_t(QuestionName + 2)}) {
        Bytes loop(DnsHeaderSize, 0);
        Put16(loop, uint16_t(0xC000 | target));
        Put16(loop, uint16_t(0xC000 | QuestionName));
        at = DnsHeaderSize;
        EXPECT_FALSE(ReadDnsName(loop, at, out)) << target;
    }
}

// Builds the fixed fields as zeros up to the magic cookie and fills in only what a reply needs. It
// then appends the cookie, the message type as the first option, the given options as code, length
// and value, and End. A value longer than 255 bytes would have its length byte wrapped.
Bytes DhcpReplyBytes(DhcpType type, uint32_t xid, const Mac& mac, Address yiaddr, std::vector<std::pair<uint8_t, Bytes>> options) {
    Bytes m(DhcpMagicCookie, 0);
    m[DhcpOp] = 2; // a reply
    m[DhcpHardwareType] = 1; // Ethernet
    m[DhcpHardwareLength] = 6;
    // Writes the transaction id most significant byte first: i = 0 takes bits 24 to 31.
    for (std::size_t i = 0; i < 4; ++i) m[DhcpTransactionId + i] = uint8_t(xid >> (24 - 8 * i));
    std::copy(yiaddr.bytes.begin(), yiaddr.bytes.end(), m.begin() + DhcpYourAddress);
    std::copy(mac.begin(), mac.end(), m.begin() + DhcpClientHardware);
    Put32(m, 0x63825363);
    m.push_back(DhcpOptMessageType);
    m.push_back(1);
    m.push_back(uint8_t(type));
    for (auto& [code, value] : options) {
        m.push_back(code);
        m.push_back(uint8_t(value.size()));
        m.insert(m.end(), value.begin(), value.end());
    }
    m.push_back(DhcpOptEnd);
    return m;
}

TEST(NetParsers, DhcpRepliesAreBoundsChecked) {
    Bytes ack = DhcpReplyBytes(DhcpType::Ack, 5, OurMac, Ours, {{DhcpOptSubnetMask, {255, 255, 255, 0}}, {DhcpOptRouter, {192, 0, 2, 2, 192, 0, 2, 3}}, {DhcpOptServerId, {192, 0, 2, 1}}});
    auto r = ParseDhcpReply(ack);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->type, DhcpType::Ack);
    EXPECT_EQ(r->yourAddress, Ours);
    EXPECT_EQ(r->router, RouterIp) << "the first router counts";
    EXPECT_EQ(r->serverId, Peer);

    Bytes noEnd = ack;
    noEnd.pop_back();
    Bytes overlong = ack;
    // The ack ends with the server id option (code, length, 4 value bytes) and End. size - 6 is
    // therefore the length byte of the server id, and 40 makes it run past the end.
    overlong[overlong.size() - 2 - 4] = 40; // server id option claims 40 bytes
    Bytes badCookie = ack;
    // Zeroing the first cookie byte makes the options unreadable as DHCP.
    badCookie[DhcpMagicCookie] = 0;
    Bytes request = ack;
    // Op 1 marks a request, not a reply.
    request[DhcpOp] = 1;
    // A subnet mask option with 3 bytes instead of 4.
    Bytes badMask = DhcpReplyBytes(DhcpType::Ack, 5, OurMac, Ours, {{DhcpOptSubnetMask, {255, 255, 0}}});
    // Discover is a client message type, not one a reply may carry.
    Bytes discover = DhcpReplyBytes(DhcpType::Discover, 5, OurMac, Ours, {});
    // The last candidate stops one byte before the options begin, so even the magic cookie is
    // incomplete.
    for (const Bytes& bad : {noEnd, overlong, badCookie, request, badMask, discover, Bytes(ack.begin(), ack.begin() + DhcpOptions - 1)})
        EXPECT_FALSE(ParseDhcpReply(bad));
}

// --- the stack on a scripted wire --------------------------------------------

class FakeEntropy : public Kit::Machine::Entropy {
public:
    // Each byte is the low 8 bits of a linear congruential step on seed. Port and id draws are
    // thus fixed from run to run yet vary from draw to draw.
    void Fill(std::span<uint8_t> out) override {
        for (auto& b : out) b = uint8_t(seed = seed * 1103515245 + 12345);
    }
    uint32_t seed = 7;
};

// The wire: frames the stack sends are recorded and shown to the peers, whose
// answers wait to be received.
class FakeWire : public Kit::Machine::FrameDevice {
public:
    std::array<uint8_t, 6> MacAddress() const override { return OurMac; }
    // The peer callback runs inside Send, so any answer is queued in incoming before Send returns
    // and is ready for the stack's next Receive.
    void Send(std::span<const uint8_t> frame) override {
        sent.emplace_back(frame.begin(), frame.end());
        if (peer) peer(sent.back());
    }
    // Frames come out in the order the peers queued them. A frame larger than the buffer is cut to
    // fit, and an empty queue reports nothing received.
    std::optional<std::size_t> Receive(std::span<uint8_t> buffer) override {
        if (incoming.empty()) return std::nullopt;
        Bytes f = std::move(incoming.front());
        incoming.pop_front();
        std::size_t n = std::min(f.size(), buffer.size());
        std::copy_n(f.begin(), n, buffer.begin());
        return n;
    }
    // The stack hands the card its filter through this call. Tests keep the pointer to ask Wanted
    // directly.
    void SetFilter(const Kit::Machine::FrameFilter* f) override { filter = f; }
    // Every frame the stack sent, in order. Tests clear it to look only at later traffic.
    std::vector<Bytes> sent;
    std::deque<Bytes> incoming;
    // Called with each sent frame. When unset, nothing ever answers.
    std::function<void(const Bytes&)> peer;
    const Kit::Machine::FrameFilter* filter = nullptr;
};

// BuildEthernet takes the destination first, so this swaps the arguments into sender-then-receiver
// order.
Bytes Frame(const Mac& from, const Mac& to, uint16_t type, View payload) { return BuildEthernet(to, from, type, payload); }
// Every scripted packet uses identification 1. The frame goes to OurMac unless another destination
// is given.
Bytes IpFrame(const Mac& from, Address src, Address dst, uint8_t proto, View payload, const Mac& to = OurMac) {
    return Frame(from, to, EtherTypeIPv4, BuildIpv4(src, dst, proto, 1, payload));
}
Bytes ArpFrame(uint16_t op, const Mac& senderMac, Address senderIp, const Mac& targetMac, Address targetIp,
               const Mac& to = BroadcastMac) {
    // The fields are in packet order: operation, then the sender's MAC and IP, then the target's
    // MAC and IP.
    ArpPacket a{op, senderMac, senderIp, targetMac, targetIp};
    return Frame(senderMac, to, EtherTypeArp, BuildArp(a));
}

// What the stack put on the wire, decoded.
struct Seen {
    std::optional<EthernetFrame> eth;
    std::optional<ArpPacket> arp;
    std::optional<Ipv4Packet> ip;
    std::optional<IcmpEcho> echo;
    std::optional<UdpDatagram> udp;
};
// Each layer is decoded only if the layer below parsed and names its protocol. An empty field can
// therefore mean another protocol or a packet that failed its checks.
Seen Decode(const Bytes& frame) {
    Seen s;
    s.eth = ParseEthernet(frame);
    if (!s.eth) return s;
    if (s.eth->type == EtherTypeArp) s.arp = ParseArp(s.eth->payload);
    if (s.eth->type == EtherTypeIPv4) s.ip = ParseIpv4(s.eth->payload);
    if (s.ip && s.ip->protocol == ProtocolIcmp) s.echo = ParseIcmpEcho(s.ip->payload);
    if (s.ip && s.ip->protocol == ProtocolUdp) s.udp = ParseUdp(s.ip->source, s.ip->destination, s.ip->payload);
    return s;
}

class NetStack : public ::testing::Test {
protected:
    // Installs a board whose clock, entropy and card are the fixture's fakes, then resets the
    // stack so every test starts unconfigured.
    void SetUp() override {
        board_.clock = &clock_;
        board_.entropy = &entropy_;
        board_.network = &wire_;
        Kit::Machine::Install(board_);
        Kit::Network::Reset();
    }
    // Replaces the installed board with an empty one once the test ends.
    void TearDown() override {
        static Kit::Machine::Board nothing;
        Kit::Machine::Install(nothing);
    }

    // Configures eth0 statically with Ours and Mask24. Passing nullopt leaves no route off the
    // subnet. Clearing sent afterwards lets tests count only their own traffic.
    void Configure(std::optional<Address> gateway = RouterIp) {
        ASSERT_TRUE(Kit::Network::IPConfig::Enable(Kit::Network::NetworkDevice::GetDeviceByName("eth0"), Ours, Mask24,
                                                   gateway));
        wire_.sent.clear();
    }

    // Hosts that answer ARP and ping like a kernel would: Peer and the
    // router (which also owns Far); Silent never answers.
    void KernelPeers() {
        // ARP requests for Peer or RouterIp get a unicast reply to OurMac. An echo is answered
        // only when its IP destination and MAC agree: Peer at PeerMac, or RouterIp or Far at
        // RouterMac. A wrongly chosen next hop therefore gets no reply.
        wire_.peer = [this](const Bytes& frame) {
            Seen s = Decode(frame);
            if (s.arp && s.arp->operation == ArpRequest) {
                if (s.arp->targetIp == Peer)
                    wire_.incoming.push_back(ArpFrame(ArpReply, PeerMac, Peer, OurMac, Ours, OurMac));
                if (s.arp->targetIp == RouterIp)
                    wire_.incoming.push_back(ArpFrame(ArpReply, RouterMac, RouterIp, OurMac, Ours, OurMac));
            }
            if (s.echo && s.echo->type == IcmpEchoRequest) {
                bool toPeer = s.ip->destination == Peer && s.eth->destination == PeerMac;
                bool viaRouter = (s.ip->destination == RouterIp || s.ip->destination == Far) && s.eth->destination == RouterMac;
                if (toPeer || viaRouter)
                    wire_.incoming.push_back(IpFrame(toPeer ? PeerMac : RouterMac, s.ip->destination, Ours, ProtocolIcmp,
                                                     BuildIcmpEcho(IcmpEchoReply, s.echo->identifier, s.echo->sequence, s.echo->data)));
            }
            // UDP frames are handed on to onUdp, which each test sets to play a server.
            if (onUdp && s.udp) onUdp(s);
        };
    }

    // Sends one echo and waits up to 1000 ms. The tests treat a result of 0 or more as a reply and
    // -1 as none. The endpoint Receive filled in is copied out for tests that check who answered.
    int Ping(Address target, Kit::Network::EndPoint* from = nullptr) {
        Kit::Network::ICMPClient client;
        client.Connect(target);
        client.SendEcho();
        Kit::Network::EndPoint ep{Address::Zero(), 0};
        int r = client.Receive(ep, 1000);
        client.Close();
        if (from) *from = ep;
        return r;
    }

    // Every read moves time forward, so waits and timeouts run through without real sleeping.
    TestClocks::FakeClock clock_{{}, 1000, 1}; // a millisecond later at every read
    FakeEntropy entropy_;
    FakeWire wire_;
    Kit::Machine::Board board_;
    // Called for every UDP frame the stack sends while KernelPeers is active.
    std::function<void(const Seen&)> onUdp;
};

TEST_F(NetStack, AnswersArpAndPingWhileIdle) {
    Configure();
    // Someone asks for another address, then for ours; then pings us.
    wire_.incoming.push_back(ArpFrame(ArpRequest, PeerMac, Peer, Mac{}, Silent));
    wire_.incoming.push_back(ArpFrame(ArpRequest, PeerMac, Peer, Mac{}, Ours));
    Bytes data{'x', 'y', 'z'};
    wire_.incoming.push_back(IpFrame(PeerMac, Peer, Ours, ProtocolIcmp, BuildIcmpEcho(IcmpEchoRequest, 77, 3, data)));
    // A broadcast ping and one with a broken checksum get no answer.
    wire_.incoming.push_back(IpFrame(PeerMac, Peer, Address(192, 0, 2, 255), ProtocolIcmp,
                                     BuildIcmpEcho(IcmpEchoRequest, 77, 4, data), BroadcastMac));
    Bytes broken = BuildIcmpEcho(IcmpEchoRequest, 77, 5, data);
    // A damaged ICMP checksum, so this echo is not valid.
    broken[IcmpChecksum] ^= 1;
    wire_.incoming.push_back(IpFrame(PeerMac, Peer, Ours, ProtocolIcmp, broken));
    // Idle lets the stack drain the queued frames.
    Kit::Machine::Idle();

    // Exactly two frames: the ARP reply and the echo reply. The request for Silent, the broadcast
    // ping and the damaged ping produce nothing.
    ASSERT_EQ(wire_.sent.size(), 2u);
    Seen arp = Decode(wire_.sent[0]);
    ASSERT_TRUE(arp.arp);
    EXPECT_EQ(arp.arp->operation, ArpReply);
    EXPECT_EQ(arp.arp->senderIp, Ours);
    EXPECT_EQ(arp.arp->senderMac, OurMac);
    EXPECT_EQ(arp.eth->destination, PeerMac);
    Seen reply = Decode(wire_.sent[1]);
    ASSERT_TRUE(reply.echo);
    EXPECT_EQ(reply.echo->type, IcmpEchoReply);
    EXPECT_EQ(reply.echo->identifier, 77);
    EXPECT_EQ(reply.echo->sequence, 3);
    EXPECT_EQ(Concat(reply.echo->data), data);
    EXPECT_EQ(reply.ip->destination, Peer);
    // No ARP request was sent for Peer, so the MAC must have come from the sender fields of Peer's
    // own request.
    EXPECT_EQ(reply.eth->destination, PeerMac) << "learned from its ARP request";
}

TEST_F(NetStack, PingReachesNeighboursAndFarHostsAndTimesOutQuietly) {
    Configure();
    KernelPeers();
    Kit::Network::EndPoint from;
    // Peer is on the subnet, so the echo goes straight to PeerMac.
    EXPECT_GE(Ping(Peer, &from), 0);
    EXPECT_EQ(from.address, Peer);
    // Far is off the subnet, so the echo must go to RouterMac. KernelPeers answers Far only there.
    EXPECT_GE(Ping(Far, &from), 0) << "off the subnet, through the router";
    EXPECT_EQ(from.address, Far);
    std::size_t before = wire_.sent.size();
    // Silent never answers ARP, so no echo can go out and the ping times out.
    EXPECT_EQ(Ping(Silent), -1);
    EXPECT_GT(wire_.sent.size(), before + 1) << "ARP was asked again within the wait";
    // During the wait the stack sends only ARP requests, never an echo to an unresolved host.
    for (std::size_t i = before; i < wire_.sent.size(); ++i) EXPECT_TRUE(Decode(wire_.sent[i]).arp);
    // The zero address is refused.
    EXPECT_EQ(Ping(Address()), -1);
}

TEST_F(NetStack, PingWithoutRouteSendsNothing) {
    // Without a gateway, Far has no route. Loopback and multicast destinations are refused as
    // well.
    Configure(std::nullopt);
    KernelPeers();
    for (Address nowhere : {Far, Address(127, 0, 0, 1), Address(224, 0, 0, 1)}) EXPECT_EQ(Ping(nowhere), -1);
    // Reconfiguring clears sent, so the check below covers only the loopback ping.
    Configure(RouterIp);
    EXPECT_EQ(Ping(Address(127, 0, 0, 1)), -1) << "loopback never leaves, not even via the router";
    EXPECT_TRUE(wire_.sent.empty());
    // The same configuration still reaches a neighbour, so the loopback refusal is not a general
    // failure.
    EXPECT_GE(Ping(Peer), 0);
}

TEST_F(NetStack, OnlyTheMatchingEchoReplyCounts) {
    Configure();
    KernelPeers();
    // The kernel handler is kept for ARP. The wrapper below replaces only the echo handling.
    auto kernel = wire_.peer;
    // A peer that answers with the wrong sequence, the wrong id, from the
    // wrong address: none of it is our reply.
    wire_.peer = [&](const Bytes& frame) {
        Seen s = Decode(frame);
        if (s.echo) {
            auto id = s.echo->identifier, seq = s.echo->sequence;
            wire_.incoming.push_back(IpFrame(PeerMac, Peer, Ours, ProtocolIcmp, BuildIcmpEcho(IcmpEchoReply, id, uint16_t(seq + 1), {})));
            wire_.incoming.push_back(IpFrame(PeerMac, Peer, Ours, ProtocolIcmp, BuildIcmpEcho(IcmpEchoReply, uint16_t(id + 1), seq, {})));
            wire_.incoming.push_back(IpFrame(PeerMac, Silent, Ours, ProtocolIcmp, BuildIcmpEcho(IcmpEchoReply, id, seq, {})));
            return;
        }
        kernel(frame);
    };
    // None of the three matches, so the ping must time out.
    EXPECT_EQ(Ping(Peer), -1);
}

TEST_F(NetStack, OneClientPerPortAndOneEchoClient) {
    Configure();
    {
        Kit::Network::UdpClient first(53);
        // A second client on a bound port throws.
        EXPECT_THROW(Kit::Network::UdpClient second(53), Kit::Exception);
        first.Close();
        // Close frees the port, so a new client can bind it.
        Kit::Network::UdpClient third(53); // the port is free again
        // DNS clients hold a port of their own per query, never one in use.
        Kit::Network::DnsClient a, b;
        a.Connect(Peer);
        b.Connect(Peer);
        a.SendAsk("peer.test");
        b.SendAsk("peer.test");
        // Each DNS client has a nonzero port of its own after SendAsk, and no two share one.
        EXPECT_NE(a.LocalPort(), 0);
        EXPECT_NE(a.LocalPort(), b.LocalPort());
        // The DNS client's port counts as bound, so binding it again throws.
        EXPECT_THROW(Kit::Network::UdpClient(a.LocalPort()), Kit::Exception);
    }
    // Leaving the scope released port 53 along with all the other clients.
    Kit::Network::UdpClient afterDestruction(53);
    Kit::Network::DHCPClient dhcp;
    Kit::Network::ICMPClient a, b;
    a.Connect(Peer);
    // Only one ICMP client may be connected at a time. Once a closes, b can connect.
    EXPECT_THROW(b.Connect(Silent), Kit::Exception);
    a.Close();
    EXPECT_NO_THROW(b.Connect(Silent));
}

TEST_F(NetStack, DnsTakesOnlyTheAnswerFromTheServer) {
    Configure();
    KernelPeers();
    int answers = 0;
    onUdp = [&](const Seen& s) {
        // Only queries to port 53 count and get answers.
        if (s.udp->destinationPort != 53) return;
        ++answers;
        Bytes q = Concat(s.udp->payload);
        uint16_t id = Get16(q, DnsId);
        // The reply reuses the query's header and question and adds answer flags and one A record
        // pointing at the question name. It then sets the given id and sends from the given
        // address and port to the query's source port.
        auto reply = [&](uint16_t replyId, Address from, uint16_t port, Address a) {
            Bytes m = q;
            Set16(m, DnsFlags, 0x8180); // an answer, recursion desired and available
            Set16(m, DnsAnswerCount, 1);
            DnsMessage tail(0);
            tail.bytes.clear();
            tail.Pointer(QuestionName).Record(1, Bytes(a.bytes.begin(), a.bytes.end()));
            m.insert(m.end(), tail.bytes.begin(), tail.bytes.end());
            Set16(m, DnsId, replyId);
            wire_.incoming.push_back(
                IpFrame(PeerMac, from, Ours, ProtocolUdp, BuildUdp(from, Ours, port, s.udp->sourcePort, m)));
        };
        // Spoofs first: wrong id, wrong source address, wrong source port.
        reply(uint16_t(id + 1), Peer, 53, Silent);
        reply(id, Silent, 53, Silent);
        reply(id, Peer, 5353, Silent);
        reply(id, Peer, 53, RouterIp);
    };
    Kit::Network::DnsClient client;
    client.Connect(Peer);
    client.SendAsk("peer.test");
    // Getting RouterIp back means all three spoofs were passed over.
    EXPECT_EQ(client.Receive(1000), RouterIp);
    // One question went out. The client did not resend after receiving the spoofs.
    EXPECT_EQ(answers, 1);

    client.SendAsk("bad..name");
    EXPECT_EQ(client.Receive(1000), std::nullopt);
    EXPECT_EQ(answers, 1) << "an unencodable name is never sent";
    // Silent never answers ARP, so no query reaches a server and no answer comes.
    client.Connect(Silent);
    client.SendAsk("peer.test");
    EXPECT_EQ(client.Receive(1000), std::nullopt);
    // A zero server address yields no answer.
    client.Connect(Address());
    client.SendAsk("peer.test");
    EXPECT_EQ(client.Receive(1000), std::nullopt);
}

TEST_F(NetStack, DnsQueriesLeaveFromRandomPortsAndForgeriesMissThem) {
    Configure();
    KernelPeers();
    // A forger on the path's far side: it learns the query's id and name
    // (the most it could guess) but not the port, and answers first, from
    // the server's address and port, to the well-known port and to ports
    // near the real one; then the server answers.
    std::vector<uint16_t> ports, ids;
    onUdp = [&](const Seen& s) {
        if (s.udp->destinationPort != 53) return;
        ports.push_back(s.udp->sourcePort);
        Bytes q = Concat(s.udp->payload);
        ids.push_back(Get16(q, DnsId));
        auto answer = [&](uint16_t toPort, Address a) {
            Bytes m = q;
            Set16(m, DnsFlags, 0x8180); // an answer, recursion desired and available
            Set16(m, DnsAnswerCount, 1);
            DnsMessage tail(0);
            tail.bytes.clear();
            tail.Pointer(QuestionName).Record(1, Bytes(a.bytes.begin(), a.bytes.end()));
            m.insert(m.end(), tail.bytes.begin(), tail.bytes.end());
            wire_.incoming.push_back(IpFrame(PeerMac, Peer, Ours, ProtocolUdp, BuildUdp(Peer, Ours, 53, toPort, m)));
        };
        const uint16_t port = s.udp->sourcePort;
        // The forged replies go to port 53, to the two neighbours of the real port, and to the
        // real port with bit 8 flipped. They all carry Silent, so any forgery that got through
        // would make the lookup fail.
        for (uint16_t forged : {uint16_t(53), uint16_t(port - 1), uint16_t(port + 1), uint16_t(port ^ 0x100)})
            answer(forged, Silent);
        answer(port, RouterIp);
    };
    constexpr int lookups = 60;
    for (int i = 0; i < lookups; ++i) {
        Kit::Network::DnsClient client;
        client.Connect(Peer);
        client.SendAsk("peer.test");
        EXPECT_EQ(client.Receive(1000), RouterIp) << "lookup " << i;
    }
    ASSERT_EQ(ports.size(), std::size_t(lookups));
    std::sort(ports.begin(), ports.end());
    std::sort(ids.begin(), ids.end());
    // After sorting, front() is the lowest port used, so every port is at least 49152.
    EXPECT_GE(ports.front(), 49152);
    // After sorting, unique counts distinct values. More than lookups - 3 means at least 58 of the
    // 60 ports differ, which leaves room for two chance repeats.
    EXPECT_GT(std::unique(ports.begin(), ports.end()) - ports.begin(), lookups - 3) << "ports vary per query";
    EXPECT_GT(std::unique(ids.begin(), ids.end()) - ids.begin(), lookups - 3) << "ids vary per query";

    // One client asking twice moves to a new port: a late answer to the old
    // one is not taken for the new question.
    Kit::Network::DnsClient client;
    client.Connect(Peer);
    client.SendAsk("peer.test");
    const uint16_t first = client.LocalPort();
    ASSERT_EQ(client.Receive(1000), RouterIp);
    // With the server silent, only the late answer below can reach the client.
    onUdp = nullptr;
    client.SendAsk("peer.test");
    EXPECT_NE(client.LocalPort(), first);
    // The late answer carries an id seen earlier and goes to the old port, first.
    Bytes late = DnsMessage(ids.back()).Name({"peer", "test"}).Question().Pointer(QuestionName).Record(1, {192, 0, 2, 66}).bytes;
    wire_.incoming.push_back(IpFrame(PeerMac, Peer, Ours, ProtocolUdp, BuildUdp(Peer, Ours, 53, first, late)));
    // The client now listens on a new port, so the answer to first is not taken.
    EXPECT_EQ(client.Receive(200), std::nullopt);
}

// A DHCP server on the wire, answering with the options given.
struct FakeDhcpServer {
    // The options sent with an offer and with an ack. Serve always adds the server id itself.
    std::vector<std::pair<uint8_t, Bytes>> offerOptions, ackOptions;
    // The reply type sent to a Request, for example Nak.
    DhcpType answer = DhcpType::Ack;
    Address offered = Ours; // yiaddr of the offer
    Address acked = Ours;   // and of the ack
    bool offers = true;
    // Counts down once per unanswered message, whatever its type. Messages are still recorded in
    // seen before being ignored.
    int ignore = 0;              // messages left unanswered first (lost on the way)
    std::vector<DhcpType> seen;
    // The fake clock's reading when each message arrived, used to measure the gaps between
    // retries.
    std::vector<uint64_t> seenAt; // the client's clock at each
    std::vector<Seen> releases;
};

class NetDhcp : public NetStack {
protected:
    void Serve(FakeDhcpServer& server) {
        KernelPeers();
        onUdp = [this, &server](const Seen& s) {
            if (s.udp->destinationPort != DhcpServerPort) return;
            View m = s.udp->payload;
            // Message type is the first option we write.
            auto type = DhcpType(m[DhcpOptions + 2]);
            server.seen.push_back(type);
            server.seenAt.push_back(clock_.ms);
            // A release is recorded but never answered.
            if (type == DhcpType::Release) {
                server.releases.push_back(s);
                return;
            }
            uint32_t xid = Get32(m, DhcpTransactionId);
            Mac mac;
            std::copy_n(m.begin() + DhcpClientHardware, mac.size(), mac.begin());
            // The options are copied so that adding the server id leaves the configured list
            // unchanged for the next exchange.
            auto options = type == DhcpType::Discover ? server.offerOptions : server.ackOptions;
            options.push_back({DhcpOptServerId, {192, 0, 2, 1}});
            DhcpType replyType = type == DhcpType::Discover ? DhcpType::Offer : server.answer;
            // A server that makes no offers drops every Discover, after recording it.
            if (type == DhcpType::Discover && !server.offers) return;
            if (server.ignore > 0) {
                --server.ignore;
                return;
            }
            Bytes reply = DhcpReplyBytes(replyType, xid, mac, type == DhcpType::Discover ? server.offered : server.acked,
                                         options);
            // Someone else's exchange first: another transaction id.
            wire_.incoming.push_back(IpFrame(PeerMac, Peer, Address(255, 255, 255, 255), ProtocolUdp,
                                             BuildUdp(Peer, Address(255, 255, 255, 255), 67, 68,
                                                      DhcpReplyBytes(replyType, xid + 1, mac, Silent, options)),
                                             BroadcastMac));
            wire_.incoming.push_back(IpFrame(PeerMac, Peer, Address(255, 255, 255, 255), ProtocolUdp,
                                             BuildUdp(Peer, Address(255, 255, 255, 255), 67, 68, reply), BroadcastMac));
        };
    }
    // The configuration the stack is running with now.
    static Kit::Network::IPConfig Live() { return Kit::Network::NetworkConfig::CurrentConfig(); }
};

TEST_F(NetDhcp, LeaseTakesTheRouterOptionElseTheServer) {
    struct Case {
        const char* what;
        std::vector<std::pair<uint8_t, Bytes>> options;
        Address gateway;
    };
    const Case cases[] = {
        {"router named", {{DhcpOptSubnetMask, {255, 255, 255, 0}}, {DhcpOptRouter, {192, 0, 2, 2}}}, RouterIp},
        {"no router", {{DhcpOptSubnetMask, {255, 255, 255, 0}}}, Peer},
    };
    for (const Case& c : cases) {
        FakeDhcpServer server;
        server.offerOptions = server.ackOptions = c.options;
        Serve(server);
        Kit::Network::DHCPClient client;
        // 2 is what the tests expect whenever the server answered both the Discover and the
        // Request.
        EXPECT_EQ(client.SendDiscoverPacket(), 2) << c.what;
        client.Close();
        EXPECT_EQ(Live().IPAddress, Ours) << c.what;
        EXPECT_EQ(Live().SubnetMask, Mask24) << c.what;
        // Without a router option, the server id (Peer) becomes the gateway.
        EXPECT_EQ(Live().DefaultGateway, c.gateway) << c.what;
        // One Discover and one Request: the decoys did not cause any resend.
        EXPECT_EQ(server.seen, (std::vector<DhcpType>{DhcpType::Discover, DhcpType::Request})) << c.what;
    }
}

TEST_F(NetDhcp, ReleaseGoesToTheServerAndClearsTheConfiguration) {
    FakeDhcpServer server;
    server.ackOptions = {{DhcpOptSubnetMask, {255, 255, 255, 0}}, {DhcpOptRouter, {192, 0, 2, 2}}};
    Serve(server);
    Kit::Network::DHCPClient client;
    ASSERT_EQ(client.SendDiscoverPacket(), 2);
    client.SendReleasePacket();
    ASSERT_EQ(server.releases.size(), 1u);
    const Seen& r = server.releases[0];
    // The release goes by unicast to the server at its own MAC, not by broadcast.
    EXPECT_EQ(r.ip->destination, Peer);
    EXPECT_EQ(r.eth->destination, PeerMac);
    EXPECT_EQ(r.ip->source, Ours);
    // ciaddr carries the released address.
    EXPECT_EQ(GetAddress(r.udp->payload, DhcpClientAddress), Ours) << "ciaddr";
    // Releasing clears the address and the gateway.
    EXPECT_EQ(Live().IPAddress, Address());
    EXPECT_EQ(Live().DefaultGateway, Address());
    // Without a lease there is nobody to tell.
    client.SendReleasePacket();
    EXPECT_EQ(server.releases.size(), 1u);
    // Constructing another client does not throw, so the release freed the client port.
    Kit::Network::DHCPClient again; // the release freed the port
}

TEST_F(NetDhcp, NakOrSilenceLeavesZeroes) {
    FakeDhcpServer nak;
    nak.answer = DhcpType::Nak;
    Serve(nak);
    {
        Kit::Network::DHCPClient client;
        // A Nak still counts as the server having answered both messages, but no address is taken.
        EXPECT_EQ(client.SendDiscoverPacket(), 2);
    }
    EXPECT_EQ(Live().IPAddress, Address());
    EXPECT_EQ(Live().DefaultGateway, Address());

    FakeDhcpServer mute;
    mute.offers = false;
    Serve(mute);
    Kit::Network::DHCPClient client;
    // With no offer at all, the result is -1 and the configuration stays zero.
    EXPECT_EQ(client.SendDiscoverPacket(), -1);
    EXPECT_EQ(Live().SubnetMask, Address());
}

TEST_F(NetDhcp, LostMessagesAreSentAgainSoonThenLessOften) {
    // The first two DISCOVERs are lost (a link coming up): they are sent
    // again after a quarter and three quarters of a second, not seconds.
    FakeDhcpServer server;
    server.ignore = 2;
    Serve(server);
    {
        const uint64_t start = clock_.ms;
        Kit::Network::DHCPClient client;
        EXPECT_EQ(client.SendDiscoverPacket(), 2);
        EXPECT_EQ(Live().IPAddress, Ours);
        // Two Discovers are lost, and the third gets an offer that leads to a Request.
        EXPECT_EQ(server.seen, (std::vector<DhcpType>{DhcpType::Discover, DhcpType::Discover, DhcpType::Discover,
                                                      DhcpType::Request}));
        // Retries after 250 ms and after a further 500 ms keep the whole exchange under a second
        // of fake time.
        EXPECT_LT(clock_.ms - start, 1000u);
    }
    // Nobody answers: the DISCOVER goes out again after growing gaps, all
    // inside the five-second wait, and then the client gives up.
    FakeDhcpServer mute;
    mute.offers = false;
    Serve(mute);
    Kit::Network::DHCPClient client;
    const uint64_t start = clock_.ms;
    // Nobody offers, so the client gives up only after waiting its full five seconds.
    EXPECT_EQ(client.SendDiscoverPacket(), -1);
    EXPECT_GE(clock_.ms - start, 5000u);
    ASSERT_EQ(mute.seen.size(), 5u);
    for (std::size_t i = 1; i < mute.seenAt.size(); ++i) {
        // The expected gap doubles from 250 ms: 250, 500, 1000 and 2000 ms between the five sends,
        // 3750 ms in all.
        const uint64_t gap = mute.seenAt[i] - mute.seenAt[i - 1], expected = 250u << (i - 1);
        EXPECT_GE(gap, expected) << i;
        // The fake clock moves 1 ms per read, so a gap can exceed its target by a little but not
        // by 50 ms.
        EXPECT_LT(gap, expected + 50) << i;
    }
}

TEST(NetParsers, DhcpLeaseValuesAreChecked) {
    struct Case {
        Address address, mask, gateway;
        bool usable;
    };
    const Address m24 = Mask24;
    // A lease is usable only if the address is unicast and not 0.x. The mask must be contiguous,
    // nonzero and wider than /32. The address must not be its subnet's network or broadcast
    // address, while a /31 keeps both of its addresses. The gateway must be another host on the
    // subnet, not its network or broadcast address and not loopback.
    const Case cases[] = {
        {Ours, m24, RouterIp, true},
        {Address(10, 1, 2, 3), Address(255, 0, 0, 0), Address(10, 0, 0, 1), true},
        {Address(192, 0, 2, 0), Address(255, 255, 255, 254), Address(192, 0, 2, 1), true}, // /31
        {Address(255, 255, 255, 255), m24, RouterIp, false},
        {Address(127, 0, 0, 1), m24, RouterIp, false},
        {Address(224, 0, 0, 1), m24, RouterIp, false},
        {Address(240, 0, 0, 1), m24, RouterIp, false},
        {Address(0, 0, 0, 0), m24, RouterIp, false},
        {Address(0, 0, 2, 10), m24, RouterIp, false},
        {Ours, Address(0, 0, 0, 0), RouterIp, false},
        {Ours, Address(255, 0, 255, 0), RouterIp, false},
        {Ours, Address(0, 255, 255, 255), RouterIp, false},
        {Ours, Address(255, 255, 255, 255), RouterIp, false}, // a router cannot be inside a /32
        {Ours, m24, Ours, false},
        {Ours, m24, Far, false},
        {Ours, m24, Address(192, 0, 2, 255), false}, // the subnet's broadcast
        {Ours, m24, Address(192, 0, 2, 0), false},   // and its network address
        {Address(192, 0, 2, 255), m24, RouterIp, false},
        {Address(192, 0, 2, 0), m24, RouterIp, false},
        {Ours, m24, Address(127, 0, 0, 1), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsUsableLease(c.address, c.mask, c.gateway), c.usable)
            << c.address.ToString() << " " << c.mask.ToString() << " " << c.gateway.ToString();
}

TEST_F(NetDhcp, UnusableLeasesCountAsNoAnswer) {
    struct Case {
        const char* what;
        Address offered, acked;
        std::vector<std::pair<uint8_t, Bytes>> offerOptions, ackOptions;
        // -1 shows that an unusable offer is treated as if none came. 1 shows that a good offer
        // followed by an unusable ack is treated as if the ack never came.
        int answers; // -1: as if no server answered; 1: as if the ack never came
    };
    const std::vector<std::pair<uint8_t, Bytes>> good = {{DhcpOptSubnetMask, {255, 255, 255, 0}}, {DhcpOptRouter, {192, 0, 2, 2}}};
    const Case cases[] = {
        {"broadcast address", Address(255, 255, 255, 255), Ours, good, good, -1},
        {"loopback address", Address(127, 0, 0, 1), Ours, good, good, -1},
        {"multicast address", Address(224, 0, 0, 1), Ours, good, good, -1},
        {"mask 0.0.0.0", Ours, Ours, {{DhcpOptSubnetMask, {0, 0, 0, 0}}, {DhcpOptRouter, {192, 0, 2, 2}}}, good, -1},
        {"mask with a hole", Ours, Ours, {{DhcpOptSubnetMask, {255, 0, 255, 0}}, {DhcpOptRouter, {192, 0, 2, 2}}}, good, -1},
        {"router is ourselves", Ours, Ours, {{DhcpOptSubnetMask, {255, 255, 255, 0}}, {DhcpOptRouter, {192, 0, 2, 10}}}, good, -1},
        {"router off the subnet", Ours, Ours, {{DhcpOptSubnetMask, {255, 255, 255, 0}}, {DhcpOptRouter, {198, 51, 100, 1}}}, good, -1},
        {"good offer, loopback in the ack", Ours, Address(127, 0, 0, 1), good, good, 1},
        {"good offer, router ourselves in the ack", Ours, Ours, good, {{DhcpOptRouter, {192, 0, 2, 10}}}, 1},
    };
    for (const Case& c : cases) {
        FakeDhcpServer server;
        server.offered = c.offered;
        server.acked = c.acked;
        server.offerOptions = c.offerOptions;
        server.ackOptions = c.ackOptions;
        Serve(server);
        Kit::Network::DHCPClient client;
        EXPECT_EQ(client.SendDiscoverPacket(), c.answers) << c.what;
        client.Close();
        // Whatever went wrong, nothing from the bad lease is configured.
        EXPECT_EQ(Live().IPAddress, Address()) << c.what;
        EXPECT_EQ(Live().SubnetMask, Address()) << c.what;
        EXPECT_EQ(Live().DefaultGateway, Address()) << c.what;
    }
    // A bad offer does not hide a good one that follows it.
    FakeDhcpServer server;
    server.offered = Address(127, 0, 0, 1);
    server.offerOptions = server.ackOptions = good;
    Serve(server);
    // The server's handler is kept so that the bad offer and its decoy are still queued first.
    auto badFirst = onUdp;
    onUdp = [&](const Seen& s) {
        badFirst(s);
        // seen.back() is the type the wrapped handler just recorded, so only a Discover gets the
        // extra good offer.
        if (s.udp->destinationPort != DhcpServerPort || server.seen.back() != DhcpType::Discover) return;
        auto options = good;
        options.push_back({DhcpOptServerId, {192, 0, 2, 1}});
        Mac mac;
        // The client's hardware address is copied from the Discover so the good offer is addressed
        // to it.
        std::copy_n(s.udp->payload.begin() + DhcpClientHardware, mac.size(), mac.begin());
        wire_.incoming.push_back(IpFrame(PeerMac, Peer, Address(255, 255, 255, 255), ProtocolUdp,
                                         BuildUdp(Peer, Address(255, 255, 255, 255), 67, 68,
                                                  DhcpReplyBytes(DhcpType::Offer, Get32(s.udp->payload, DhcpTransactionId), mac, Ours,
                                                                 options)),
                                         BroadcastMac));
    };
    Kit::Network::DHCPClient client;
    // The loopback offer is passed over and the good offer that follows it is taken.
    EXPECT_EQ(client.SendDiscoverPacket(), 2);
    EXPECT_EQ(Live().IPAddress, Ours);
    EXPECT_EQ(Live().DefaultGateway, RouterIp);
}

TEST_F(NetStack, NoCardMeansNoDeviceAndNoConfiguration) {
    // With no card on the board, the stack has no device, can make no configuration and sends
    // nothing.
    board_.network = nullptr;
    using namespace Kit::Network;
    EXPECT_EQ(NetworkDevice::GetDeviceByName("eth0"), nullptr);
    EXPECT_FALSE(IPConfig::Enable(nullptr, Ours, Mask24, std::nullopt));
    // Asking for the current configuration throws when none exists.
    EXPECT_THROW(NetworkConfig::CurrentConfig(), Kit::Exception);
    DHCPClient client;
    EXPECT_EQ(client.SendDiscoverPacket(), -1);
    client.SendReleasePacket();
    EXPECT_FALSE(NetworkConfig::HasCurrentConfig());
    EXPECT_EQ(Ping(Peer), -1);

    // With the card restored, eth0 is found and eth1 is not.
    board_.network = &wire_;
    EXPECT_EQ(NetworkDevice::GetDeviceByName("eth0")->Name(), "eth0");
    EXPECT_EQ(NetworkDevice::GetDeviceByName("eth1"), nullptr);
    EXPECT_FALSE(NetworkConfig::HasCurrentConfig()) << "none before the first configuration";
    board_.publicResolver = {192, 0, 2, 53};
    // The public resolver is read from the board.
    EXPECT_EQ(PublicResolver(), Address(192, 0, 2, 53));
}

TEST_F(NetStack, HostileFramesAreDropped) {
    Configure();
    // Frames for other hosts, multicast sources, and garbage of every length
    // are all dropped without a word on the wire.
    Mac other{0x02, 9, 9, 9, 9, 9};
    // Sent to a MAC that is neither ours nor broadcast.
    wire_.incoming.push_back(IpFrame(PeerMac, Peer, Ours, ProtocolIcmp, BuildIcmpEcho(IcmpEchoRequest, 1, 1, {}), other));
    // The source MAC is the broadcast address, which no real host sends from.
    wire_.incoming.push_back(IpFrame(BroadcastMac, Peer, Ours, ProtocolIcmp, BuildIcmpEcho(IcmpEchoRequest, 1, 1, {})));
    // The sender claims the broadcast address as its IP.
    wire_.incoming.push_back(ArpFrame(ArpRequest, PeerMac, Address(255, 255, 255, 255), Mac{}, Silent));
    // Payloads of every length from 0 to 79 bytes, alternating between the IPv4 and ARP types.
    for (std::size_t n = 0; n < 80; ++n) {
        Bytes f = Frame(PeerMac, OurMac, n % 2 ? EtherTypeIPv4 : EtherTypeArp, Bytes(n, uint8_t(0x45 + n)));
        wire_.incoming.push_back(f);
    }
    // Bound so that junk has a port it could wrongly reach.
    Kit::Network::UdpClient client(53); // a bound port that junk must not reach
    // Several Idle passes make sure every queued frame was handled.
    for (int i = 0; i < 3; ++i) Kit::Machine::Idle();
    EXPECT_TRUE(wire_.sent.empty());
}

TEST_F(NetStack, TheCardDropsWhatNobodyWantsByItsHeadersAlone) {
    Configure();
    ASSERT_NE(wire_.filter, nullptr);
    const auto udpTo = [](uint16_t port, uint16_t fragment = 0) {
        // A UDP datagram from port 40000 carrying 512 zero bytes. The fragment field is changed
        // after building, and the filter has to judge by headers alone.
        Bytes packet = BuildIpv4(Peer, Ours, ProtocolUdp, 1, BuildUdp(Peer, Ours, 40000, port, Bytes(512)));
        Set16(packet, Ipv4Fragment, fragment);
        return Frame(PeerMac, OurMac, EtherTypeIPv4, packet);
    };
    // One word of options (four no-ops) before the datagram: its port is
    // four bytes further on than in a plain header.
    Bytes withOptions = udpTo(5000);
    // Four bytes of value 1 are placed between the IP header and the datagram. Setting the header
    // length to 6 words (24 bytes) makes the filter find the port 4 bytes later.
    withOptions.insert(withOptions.begin() + EthernetHeaderSize + Ipv4HeaderSize, 4, uint8_t(1));
    withOptions[EthernetHeaderSize + Ipv4VersionAndLength] = 0x46;
    Bytes cutShort = udpTo(5000);
    // Only 3 bytes of UDP header remain, so the destination port is incomplete.
    cutShort.resize(EthernetHeaderSize + Ipv4HeaderSize + 3);
    // 0x86DD is the IPv6 EtherType, which the stack does not take.
    Bytes ipv6 = Frame(PeerMac, OurMac, 0x86DD, Bytes(60));
    const struct {
        const char* what;
        Bytes frame;
        bool wanted;    // while port 5000 is open
        bool afterward; // once it is closed
    } cases[] = {
        {"an ARP question", ArpFrame(ArpRequest, PeerMac, Peer, Mac{}, Ours), true, true},
        {"an echo request", IpFrame(PeerMac, Peer, Ours, ProtocolIcmp, BuildIcmpEcho(IcmpEchoRequest, 1, 1, {})), true,
         true},
        {"a datagram to the open port", udpTo(5000), true, false},
        {"a datagram to a closed port", udpTo(9), false, false},
        {"a datagram to the open port after header options", withOptions, true, false},
        {"the first piece of a datagram", udpTo(5000, Ipv4MoreFragments), false, false},
        {"a later piece", udpTo(5000, 3), false, false},
        {"a datagram cut before its port", cutShort, false, false},
        {"TCP", IpFrame(PeerMac, Peer, Ours, 6, Bytes(20)), false, false},
        {"IPv6", ipv6, false, false},
        {"a frame shorter than its header", Bytes(13, 0x08), false, false},
    };
    // Port 5000 is open only while this client lives.
    auto client = std::make_unique<Kit::Network::UdpClient>(uint16_t(5000));
    for (const auto& c : cases) EXPECT_EQ(wire_.filter->Wanted(c.frame), c.wanted) << c.what;
    // What the card lets through, the stack takes: the datagram reaches the port.
    wire_.incoming.push_back(udpTo(5000));
    Kit::Machine::Idle();
    // The datagram the filter let through was delivered to port 5000 with its full 512 bytes.
    auto got = Kit::Network::Live::Stack().TakeDatagram(5000);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->payload.size(), 512u);
    // Destroying the client closes port 5000, so datagrams to it are no longer wanted.
    client.reset();
    for (const auto& c : cases) EXPECT_EQ(wire_.filter->Wanted(c.frame), c.afterward) << c.what << ", closed";
    // A fresh stack takes the card's filter over; none is left dangling.
    Kit::Network::Reset();
    ASSERT_NE(wire_.filter, nullptr);
    EXPECT_FALSE(wire_.filter->Wanted(udpTo(5000)));
    EXPECT_TRUE(wire_.filter->Wanted(cases[0].frame));
}

} // namespace
