/*
 * Parses and builds Ethernet/IPv4 ARP packets and keeps the neighbour table. The table holds
 * learned MACs with their age, packets queued for a next hop whose MAC is unknown, and one asking
 * record per such hop. Queue adds a packet and opens a record, and DueRequests names the hops to
 * ask now and drops what waited too long. Learn fills the table, after which TakeWaiting hands
 * back that hop's packets. Every call takes the current time in milliseconds from the caller.
 */
#include "platform/net/Arp.h"

#include <algorithm>

namespace Kit::Net {

std::optional<ArpPacket> ParseArp(View p) {
    // Ethernet hardware, the IPv4 protocol, address lengths 6 and 4.
    if (p.size() < ArpPacketSize) return std::nullopt;
    if (Get16(p, ArpHardwareType) != ArpHardwareEthernet || Get16(p, ArpProtocolType) != EtherTypeIPv4 ||
        p[ArpHardwareLength] != 6 || p[ArpProtocolLength] != 4)
        return std::nullopt;
    ArpPacket a;
    a.operation = Get16(p, ArpOperation);
    if (a.operation != ArpRequest && a.operation != ArpReply) return std::nullopt;
    std::copy_n(p.begin() + ArpSenderMac, a.senderMac.size(), a.senderMac.begin());
    a.senderIp = GetAddress(p, ArpSenderIp);
    std::copy_n(p.begin() + ArpTargetMac, a.targetMac.size(), a.targetMac.begin());
    a.targetIp = GetAddress(p, ArpTargetIp);
    return a;
}

Bytes BuildArp(const ArpPacket& a) {
    Bytes out;
    out.reserve(ArpPacketSize);
    Put16(out, ArpHardwareEthernet);
    Put16(out, EtherTypeIPv4);
    out.push_back(6); // address lengths: MAC, IPv4
    out.push_back(4);
    Put16(out, a.operation);
    out.insert(out.end(), a.senderMac.begin(), a.senderMac.end());
    PutAddress(out, a.senderIp);
    out.insert(out.end(), a.targetMac.begin(), a.targetMac.end());
    PutAddress(out, a.targetIp);
    return out;
}

std::optional<Mac> ArpTable::Lookup(Address ip, uint64_t now) const {
    auto it = entries_.find(ip.ToUInt32());
    // An entry older than EntryLifetimeMs counts as absent, but it stays stored until Learn
    // replaces or evicts it.
    if (it == entries_.end() || now - it->second.learnedAt > EntryLifetimeMs) return std::nullopt;
    return it->second.mac;
}

void ArpTable::Learn(Address ip, const Mac& mac, uint64_t now) {
    auto key = ip.ToUInt32();
    // Only a new address makes room, by evicting the entry learned longest ago; relearning a known
    // one just refreshes its time.
    if (!entries_.count(key) && entries_.size() >= MaxEntries) {
        auto oldest = std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
            return a.second.learnedAt < b.second.learnedAt;
        });
        entries_.erase(oldest);
    }
    entries_[key] = Entry{mac, now};
    asking_.erase(key);
}

void ArpTable::Queue(Address nextHop, Bytes packet, uint64_t now) {
    // A full queue loses its oldest packet, whichever hop it was for.
    if (waiting_.size() >= MaxPending) waiting_.pop_front();
    waiting_.push_back(Waiting{nextHop, std::move(packet), now});
    // try_emplace keeps an existing record, so queuing more packets does not restart its retry
    // timing.
    asking_.try_emplace(nextHop.ToUInt32(), Asking{now, now, false});
}

std::vector<Bytes> ArpTable::TakeWaiting(Address ip) {
    std::vector<Bytes> out;
    for (auto it = waiting_.begin(); it != waiting_.end();) {
        if (it->nextHop == ip) {
            out.push_back(std::move(it->packet));
            it = waiting_.erase(it);
        } else {
            ++it;
        }
    }
    return out;
}

std::vector<Address> ArpTable::DueRequests(uint64_t now) {
    // Packets queued longer than GiveUpMs are dropped first, so a hop with none left loses its
    // record below and is no longer asked for.
    std::erase_if(waiting_, [&](const Waiting& w) { return now - w.queuedAt > GiveUpMs; });
    std::vector<Address> due;
    for (auto it = asking_.begin(); it != asking_.end();) {
        auto ip = Address::FromUInt32(it->first);
        bool stillWanted = std::any_of(waiting_.begin(), waiting_.end(), [&](const Waiting& w) { return w.nextHop == ip; });
        if (!stillWanted) {
            it = asking_.erase(it);
            continue;
        }
        Asking& a = it->second;
        // A request is due at once for a new record, then again every RetryMs while packets wait.
        if (!a.sent || now - a.lastAt >= RetryMs) {
            a.sent = true;
            a.lastAt = now;
            due.push_back(ip);
        }
        ++it;
    }
    return due;
}

} // namespace Kit::Net
