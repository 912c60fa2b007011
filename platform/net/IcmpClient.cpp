// The kit's ICMP echo client: one connected client at a time.
#include "platform/kit/Network.h"

#include <array>

#include "platform/net/Icmp.h"
#include "platform/net/Live.h"

namespace Kit::Network {

using namespace Live;
using Kit::Net::Interface;
using Kit::Net::SendResult;

namespace {

// Each request carries this many data bytes, 'a' through 'x'.
constexpr std::size_t EchoDataSize = 24;

} // namespace

ICMPClient::ICMPClient() {}

ICMPClient::~ICMPClient() { Close(); }

void ICMPClient::Connect(Address destination) {
    State& s = GetState();
    Stack();
    if (!open_) {
        // Only one client may hold the echo slot; reconnecting an open client keeps the slot,
        // takes a new identifier and drops queued replies.
        if (s.echoClientOpen) throw Kit::Exception("another ICMP client is connected");
        s.echoClientOpen = true;
        open_ = true;
    }
    destination_ = destination;
    identifier_ = s.nextEchoIdentifier++;
    sequence_ = 0;
    sent_ = false;
    Stack().ForgetEchoReplies();
}

void ICMPClient::SendEcho() {
    if (!open_) throw Kit::Exception("ICMP client is not connected");
    Interface& net = Stack();
    ++sequence_;
    std::array<uint8_t, EchoDataSize> data;
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = uint8_t('a' + i);
    Kit::Net::Bytes message = Kit::Net::BuildIcmpEcho(Kit::Net::IcmpEchoRequest, identifier_, sequence_, data);
    sentAt_ = Now();
    // WaitingForArp also counts as sent: the request leaves once the neighbour answers.
    sent_ = net.SendIpv4(destination_, Kit::Net::ProtocolIcmp, message, sentAt_) != SendResult::NoRoute;
}

// Returns the round trip in milliseconds, or -1. Only a reply from destination_ with the current
// identifier and sequence counts; other queued replies are taken and thrown away. A negative
// timeout only checks replies already queued.
int ICMPClient::Receive(EndPoint& source, int timeoutMs) {
    if (!open_ || !sent_) return -1;
    Interface& net = Stack();
    std::optional<Address> from;
    uint64_t arrivedAt = 0;
    uint64_t deadline = Now() + uint64_t(timeoutMs < 0 ? 0 : timeoutMs);
    WaitUntil(deadline, [&](uint64_t now) {
        while (auto r = net.TakeEchoReply()) {
            if (r->from == destination_ && r->identifier == identifier_ && r->sequence == sequence_) {
                from = r->from;
                arrivedAt = now;
                return true;
            }
        }
        return false;
    });
    if (!from) return -1;
    // A second Receive for the same request returns -1 at once.
    sent_ = false;
    source.address = *from;
    source.port = 0;
    return int(arrivedAt > sentAt_ ? arrivedAt - sentAt_ : 0);
}

void ICMPClient::Close() {
    if (!open_) return;
    open_ = false;
    sent_ = false;
    // Frees the slot for another client; the destructor calls this too.
    GetState().echoClientOpen = false;
}

} // namespace Kit::Network
