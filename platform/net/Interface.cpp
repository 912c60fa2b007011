/*
 * Frames reach HandleArp or HandleIpv4 through Input, either from Poll, which takes one packet
 * sent to ourselves or else one frame from the card, or directly from a caller. Wanted rejects
 * most unwanted frames by their headers before Input parses anything. ARP traffic teaches the ARP
 * table neighbours' MACs and releases the packets waiting for them. Echo requests are answered;
 * echo replies and UDP datagrams for bound ports are queued, each queue holding at most MaxQueued
 * by dropping its oldest entry. SendIpv4 picks loopback, broadcast, a direct neighbour or the
 * gateway, and parks a packet in the ARP table until the next hop's MAC is known. openPorts_
 * mirrors the keys of ports_ bit for bit, so Bind and Unbind must update both.
 */
#include "platform/net/Interface.h"

#include <algorithm>

#include "platform/net/Icmp.h"
#include "platform/net/Layout.h"
#include "platform/net/Udp.h"

namespace Kit::Net {

// With a null device mac_ keeps its zero value, and Transmit and Poll do nothing with the card.
Interface::Interface(Kit::Machine::FrameDevice* device) : device_(device) {
    if (device_) mac_ = device_->MacAddress();
}

bool Interface::Wanted(View frame) const {
    if (frame.size() < EthernetHeaderSize) return false;
    const uint16_t type = Get16(frame, EthType);
    if (type == EtherTypeArp) return true;
    if (type != EtherTypeIPv4) return false;
    const View ip = frame.subspan(EthernetHeaderSize);
    if (ip.size() < Ipv4HeaderSize || (ip[Ipv4VersionAndLength] >> 4) != 4) return false;
    if (ip[Ipv4Protocol] == ProtocolIcmp) return true;
    if (ip[Ipv4Protocol] != ProtocolUdp) return false;
    // Pieces of a datagram are never put together here; only the first
    // would hold the port anyway.
    if (Get16(ip, Ipv4Fragment) & (Ipv4MoreFragments | Ipv4FragmentOffsetMask)) return false;
    // The header length is the low nibble counted in 4-byte words: 0x45 gives 5 * 4 = 20, so the
    // UDP destination port is read at offset 22.
    const std::size_t header = std::size_t(ip[Ipv4VersionAndLength] & 0x0F) * 4;
    if (ip.size() < header + UdpHeaderSize) return false;
    const uint16_t port = Get16(ip, header + UdpDestinationPort);
    // One bit per port, eight ports a byte: port 53 is bit 5 of byte 6.
    return (openPorts_[port / 8] >> (port % 8)) & 1;
}

void Interface::Configure(Address ip, Address mask, std::optional<Address> gateway) {
    // Compared before ip_ is overwritten, so configuring the same address again sends no
    // announcement.
    bool changed = ip != ip_;
    ip_ = ip;
    mask_ = mask;
    gateway_ = gateway;
    if (changed && ip_ != Address()) {
        // Announce the new address (RFC 5227), so that neighbours which
        // looked for it before it was ours stop thinking it unreachable.
        BroadcastArpRequest(ip_);
    }
}

void Interface::Transmit(const Mac& destination, uint16_t type, View payload) {
    if (!device_) return;
    Bytes frame = BuildEthernet(destination, mac_, type, payload);
    device_->Send(frame);
}

bool Interface::IsBroadcastFor(Address d) const {
    if (IsLimitedBroadcast(d)) return true;
    uint32_t mask = mask_.ToUInt32();
    if (ip_ == Address() || mask == 0 || mask == 0xFFFFFFFFu) return false;
    uint32_t host = ~mask;
    return (d.ToUInt32() & mask) == (ip_.ToUInt32() & mask) && (d.ToUInt32() & host) == host;
}

bool Interface::IsForUs(Address d, uint8_t protocol) const {
    if (ip_ != Address() && d == ip_) return true;
    if (IsBroadcastFor(d)) return true;
    // Without an address a DHCP server may still answer us by unicast.
    return ip_ == Address() && protocol == ProtocolUdp;
}

void Interface::Input(View frame) {
    // Dismissed before any parsing, checksum or copy: under a flood to a
    // closed port every frame costs only this look.
    if (!Wanted(frame)) return;
    auto eth = ParseEthernet(frame);
    if (!eth) return;
    // Frames to other MACs are dropped, as are multicast frames other than broadcast.
    if (eth->destination != mac_ && eth->destination != BroadcastMac) return;
    if (IsMulticast(eth->source) || eth->source == mac_) return;
    // Input has no clock of its own and uses the time of the last Poll or SendIpv4.
    if (eth->type == EtherTypeArp) HandleArp(eth->payload, lastNow_);
    else if (eth->type == EtherTypeIPv4) HandleIpv4(eth->payload, eth->source, lastNow_);
}

void Interface::HandleArp(View payload, uint64_t now) {
    auto a = ParseArp(payload);
    if (!a || IsMulticast(a->senderMac) || a->senderMac == mac_) return;
    bool haveAddress = ip_ != Address();
    bool aboutUs = haveAddress && a->targetIp == ip_;
    Address sender = a->senderIp;
    bool usableSender = sender != Address() && !IsLimitedBroadcast(sender) && !IsMulticastAddress(sender) &&
                        !(haveAddress && sender == ip_);
    // Update what we know; learn a new neighbour only when it talks to us.
    if (usableSender && (aboutUs || arp_.Contains(sender))) LearnNeighbour(sender, a->senderMac, now);
    // Only requests for our own address are answered, by unicast to the asker's MAC.
    if (a->operation == ArpRequest && aboutUs) {
        ArpPacket reply;
        reply.operation = ArpReply;
        reply.senderMac = mac_;
        reply.senderIp = ip_;
        reply.targetMac = a->senderMac;
        reply.targetIp = a->senderIp;
        Transmit(a->senderMac, EtherTypeArp, BuildArp(reply));
    }
}

void Interface::LearnNeighbour(Address ip, const Mac& mac, uint64_t now) {
    arp_.Learn(ip, mac, now);
    // Every packet that was waiting for this address is sent now that its MAC is known.
    for (Bytes& packet : arp_.TakeWaiting(ip)) Transmit(mac, EtherTypeIPv4, packet);
}

void Interface::HandleIpv4(View bytes, const Mac& sourceMac, uint64_t now) {
    auto ip = ParseIpv4(bytes);
    if (!ip || !IsForUs(ip->destination, ip->protocol)) return;
    // Packets claiming a broadcast, multicast or 127.x.x.x source are dropped.
    if (IsLimitedBroadcast(ip->source) || IsMulticastAddress(ip->source) || ip->source.bytes[0] == 127) return;
    if (ip->protocol == ProtocolIcmp) {
        auto echo = ParseIcmpEcho(ip->payload);
        if (!echo) return;
        if (echo->type == IcmpEchoRequest) {
            // Broadcast pings go unanswered, as most hosts do.
            if (ip_ == Address() || ip->destination != ip_ || ip->source == Address()) return;
            Bytes reply = BuildIcmpEcho(IcmpEchoReply, echo->identifier, echo->sequence, echo->data);
            SendIpv4(ip->source, ProtocolIcmp, reply, now);
        } else {
            // Every reply is queued whatever its identifier; the echo client discards the ones
            // that are not its own.
            if (echoReplies_.size() >= MaxQueued) echoReplies_.pop_front();
            echoReplies_.push_back(EchoReplySeen{ip->source, echo->identifier, echo->sequence});
        }
    } else if (ip->protocol == ProtocolUdp) {
        auto udp = ParseUdp(ip->source, ip->destination, ip->payload);
        if (!udp) return;
        auto port = ports_.find(udp->destinationPort);
        if (port == ports_.end()) return;
        auto& queue = port->second;
        if (queue.size() >= MaxQueued) queue.pop_front();
        // The payload is copied because it points into the receive buffer, which lives only during
        // Poll.
        queue.push_back(Datagram{ip->source, udp->sourcePort, sourceMac, Bytes(udp->payload.begin(), udp->payload.end())});
    }
}

void Interface::AskArp(uint64_t now) {
    // DueRequests is consumed even without an address, but a question is only broadcast once we
    // have one.
    for (Address target : arp_.DueRequests(now))
        if (ip_ != Address()) BroadcastArpRequest(target);
}

void Interface::BroadcastArpRequest(Address target) {
    ArpPacket request;
    request.operation = ArpRequest;
    request.senderMac = mac_;
    request.senderIp = ip_;
    request.targetIp = target;
    Transmit(BroadcastMac, EtherTypeArp, BuildArp(request));
}

bool Interface::Poll(uint64_t now) {
    lastNow_ = now;
    AskArp(now);
    // One looped-back packet is handled per call, before the card is read.
    if (!loopback_.empty()) {
        Bytes packet = std::move(loopback_.front());
        loopback_.pop_front();
        HandleIpv4(packet, mac_, now);
        return true;
    }
    if (!device_) return false;
    std::array<uint8_t, 2048> buffer;
    auto length = device_->Receive(buffer);
    if (!length) return false;
    // The reported length is clamped to the 2048-byte buffer.
    Input(View(buffer.data(), std::min(*length, buffer.size())));
    return true;
}

SendResult Interface::SendIpv4(Address destination, uint8_t protocol, View payload, uint64_t now) {
    lastNow_ = now;
    // Loopback addresses never go on the wire, and we have no loopback
    // interface besides our own address.
    if (!device_ || ip_ == Address() || destination == Address() || IsMulticastAddress(destination) ||
        destination.bytes[0] == 127)
        return SendResult::NoRoute;
    // Packets are never fragmented: one larger than a single Ethernet payload is refused.
    if (payload.size() + Ipv4HeaderSize > EthernetMaxPayload) return SendResult::NoRoute;
    // The identification counter advances for every packet built, looped-back ones included, and
    // wraps at 65535.
    Bytes packet = BuildIpv4(ip_, destination, protocol, nextIdentification_++, payload);
    if (destination == ip_) {
        // When the loopback queue is full the packet is dropped, yet Sent is still returned.
        if (loopback_.size() < MaxQueued) loopback_.push_back(std::move(packet));
        return SendResult::Sent;
    }
    if (IsBroadcastFor(destination)) {
        Transmit(BroadcastMac, EtherTypeIPv4, packet);
        return SendResult::Sent;
    }
    uint32_t mask = mask_.ToUInt32();
    Address nextHop = destination;
    if ((destination.ToUInt32() & mask) != (ip_.ToUInt32() & mask)) {
        if (!gateway_ || *gateway_ == Address() || *gateway_ == ip_) return SendResult::NoRoute;
        nextHop = *gateway_;
    }
    if (auto mac = arp_.Lookup(nextHop, now)) {
        Transmit(*mac, EtherTypeIPv4, packet);
        return SendResult::Sent;
    }
    arp_.Queue(nextHop, std::move(packet), now);
    // Asked at once so the first ARP question goes out if it is due, rather than at the next Poll.
    AskArp(now);
    return SendResult::WaitingForArp;
}

SendResult Interface::SendUdp(uint16_t sourcePort, Address destination, uint16_t destinationPort, View payload,
                              uint64_t now) {
    Bytes segment = BuildUdp(ip_, destination, sourcePort, destinationPort, payload);
    return SendIpv4(destination, ProtocolUdp, segment, now);
}

SendResult Interface::BroadcastUdp(uint16_t sourcePort, uint16_t destinationPort, View payload) {
    if (!device_) return SendResult::NoRoute;
    Address everyone(255, 255, 255, 255);
    // Bypasses SendIpv4, which refuses to send while we have no address.
    Bytes segment = BuildUdp(Address(), everyone, sourcePort, destinationPort, payload);
    Bytes packet = BuildIpv4(Address(), everyone, ProtocolUdp, nextIdentification_++, segment);
    Transmit(BroadcastMac, EtherTypeIPv4, packet);
    return SendResult::Sent;
}

bool Interface::Bind(uint16_t port) {
    // Fails if the port is already bound; a new port starts with an empty queue.
    if (!ports_.try_emplace(port).second) return false;
    openPorts_[port / 8] = uint8_t(openPorts_[port / 8] | (1u << (port % 8)));
    return true;
}

void Interface::Unbind(uint16_t port) {
    // Any datagrams still queued for the port are discarded; unbinding an unbound port changes
    // nothing.
    ports_.erase(port);
    openPorts_[port / 8] = uint8_t(openPorts_[port / 8] & ~(1u << (port % 8)));
}

std::optional<Datagram> Interface::TakeDatagram(uint16_t port) {
    auto it = ports_.find(port);
    if (it == ports_.end() || it->second.empty()) return std::nullopt;
    Datagram d = std::move(it->second.front());
    it->second.pop_front();
    return d;
}

std::optional<EchoReplySeen> Interface::TakeEchoReply() {
    if (echoReplies_.empty()) return std::nullopt;
    EchoReplySeen r = echoReplies_.front();
    echoReplies_.pop_front();
    return r;
}

} // namespace Kit::Net
