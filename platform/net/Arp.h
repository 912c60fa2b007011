// ARP for IPv4 over Ethernet (RFC 826): the packet format, the cache of
// neighbours' hardware addresses and the packets that wait for a resolution.
#pragma once
#include <deque>
#include <map>
#include <optional>

#include "platform/net/Ethernet.h"

namespace Kit::Net {

using Kit::Network::Address;

constexpr uint16_t ArpRequest = 1;
constexpr uint16_t ArpReply = 2;

struct ArpPacket {
    uint16_t operation = 0;
    Mac senderMac{};
    Address senderIp;
    Mac targetMac{};
    Address targetIp;
};

// Only Ethernet/IPv4 requests and replies; anything else is nullopt.
std::optional<ArpPacket> ParseArp(View payload);
Bytes BuildArp(const ArpPacket& packet);

class ArpTable {
public:
    static constexpr uint64_t EntryLifetimeMs = 60000;
    static constexpr uint64_t RetryMs = 300;
    static constexpr uint64_t GiveUpMs = 3000;
    static constexpr std::size_t MaxEntries = 64;
    static constexpr std::size_t MaxPending = 16;

    std::optional<Mac> Lookup(Address ip, uint64_t now) const;
    bool Contains(Address ip) const { return entries_.count(ip.ToUInt32()) != 0; }
    void Learn(Address ip, const Mac& mac, uint64_t now);

    // An IPv4 packet that leaves once nextHop is resolved. The oldest waiting
    // packet gives way when too many wait.
    void Queue(Address nextHop, Bytes packet, uint64_t now);
    // The packets that waited for ip, in the order they were queued.
    std::vector<Bytes> TakeWaiting(Address ip);
    // Addresses to ask for now; forgets packets that waited too long.
    std::vector<Address> DueRequests(uint64_t now);
    bool HasWaiting() const { return !waiting_.empty(); }

private:
    struct Entry {
        Mac mac;
        uint64_t learnedAt;
    };
    struct Waiting {
        Address nextHop;
        Bytes packet;
        uint64_t queuedAt;
    };
    struct Asking {
        uint64_t firstAt;
        uint64_t lastAt;
        bool sent;
    };
    std::map<uint32_t, Entry> entries_;
    std::deque<Waiting> waiting_;
    std::map<uint32_t, Asking> asking_;
};

} // namespace Kit::Net
