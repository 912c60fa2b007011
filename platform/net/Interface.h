// One Ethernet interface with its IPv4 configuration: takes frames from the
// card, answers ARP and echo requests, hands UDP datagrams to bound ports and
// echo replies to the echo client, and sends packets (waiting for ARP when the
// neighbour is not known yet). Single-threaded: it only runs when polled.
#pragma once
#include <array>
#include <deque>
#include <map>
#include <optional>

#include "platform/kit/Machine.h"
#include "platform/net/Arp.h"
#include "platform/net/Ipv4.h"

namespace Kit::Net {

struct Datagram {
    Address source;
    uint16_t sourcePort = 0;
    Mac sourceMac{};
    Bytes payload;
};

struct EchoReplySeen {
    Address from;
    uint16_t identifier = 0;
    uint16_t sequence = 0;
};

enum class SendResult {
    Sent,
    WaitingForArp, // leaves when the neighbour answers, or is dropped after a while
    NoRoute,       // not sent and never will be
};

class Interface final : public Kit::Machine::FrameFilter {
public:
    static constexpr std::size_t MaxQueued = 16; // per port, and for echo replies

    // device may be null (a machine without a card): nothing is sent or received.
    explicit Interface(Kit::Machine::FrameDevice* device);
    Interface(const Interface&) = delete;
    Interface& operator=(const Interface&) = delete;

    // False for a frame the interface would ignore, judged by its headers
    // alone: any type but ARP and IPv4, an IPv4 packet that is neither ICMP
    // nor a whole UDP datagram, a datagram to a port nobody bound. Reads no
    // state but the open ports, so a card's interrupt may ask it.
    bool Wanted(View frame) const override;

    Kit::Machine::FrameDevice* Device() const { return device_; }
    const Mac& MacAddress() const { return mac_; }
    void Configure(Address ip, Address mask, std::optional<Address> gateway);

    // Handles one frame as if the card had received it.
    void Input(View frame);
    // Handles at most one waiting frame and runs the ARP timers; true when a
    // frame (or a packet to ourselves) was handled.
    bool Poll(uint64_t now);

    SendResult SendIpv4(Address destination, uint8_t protocol, View payload, uint64_t now);
    SendResult SendUdp(uint16_t sourcePort, Address destination, uint16_t destinationPort, View payload, uint64_t now);
    // From 0.0.0.0 to everyone, for a client that has no address yet.
    SendResult BroadcastUdp(uint16_t sourcePort, uint16_t destinationPort, View payload);
    bool HasWaitingPackets() const { return arp_.HasWaiting(); }
    void LearnNeighbour(Address ip, const Mac& mac, uint64_t now);

    bool Bind(uint16_t port);
    void Unbind(uint16_t port);
    std::optional<Datagram> TakeDatagram(uint16_t port);

    std::optional<EchoReplySeen> TakeEchoReply();
    void ForgetEchoReplies() { echoReplies_.clear(); }

private:
    void HandleArp(View payload, uint64_t now);
    void HandleIpv4(View packet, const Mac& sourceMac, uint64_t now);
    bool IsForUs(Address destination, uint8_t protocol) const;
    bool IsBroadcastFor(Address destination) const;
    void Transmit(const Mac& destination, uint16_t type, View payload);
    void AskArp(uint64_t now);
    // Broadcasts "who has target?" from our own address.
    void BroadcastArpRequest(Address target);

    Kit::Machine::FrameDevice* device_;
    Mac mac_{};
    Address ip_;
    Address mask_;
    std::optional<Address> gateway_;
    uint16_t nextIdentification_ = 1;
    ArpTable arp_;
    std::deque<Bytes> loopback_;
    std::map<uint16_t, std::deque<Datagram>> ports_;
    std::array<uint8_t, 65536 / 8> openPorts_{}; // the bound ports, one bit each, for Wanted
    std::deque<EchoReplySeen> echoReplies_;
    uint64_t lastNow_ = 0;
};

} // namespace Kit::Net
