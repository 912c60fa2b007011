// The kit's DNS client: one A query at a time, each from a fresh random port.
#include "platform/kit/Network.h"

#include "platform/net/Dns.h"
#include "platform/net/Live.h"

namespace Kit::Network {

using namespace Live;
using Kit::Net::Interface;
using Kit::Net::SendResult;

namespace {

constexpr uint32_t DnsFirstPort = 49152; // the dynamic ports, up to 65535
constexpr int DnsPortAttempts = 64;

} // namespace

DnsClient::DnsClient() {}

void DnsClient::Connect(Address server) {
    server_ = server;
    asked_ = false;
}

void DnsClient::SendAsk(std::string_view name) {
    asked_ = false;
    transactionId_ = Random<uint16_t>();
    auto query = Kit::Net::BuildDnsQuery(transactionId_, name);
    if (!query) return;
    name_ = std::string(name);
    // A fresh port for every query: with a fixed one the 16-bit id was all a
    // blind forger had to guess. Answers to the last query's port die with it.
    bool bound = false;
    for (int attempt = 0; attempt < DnsPortAttempts && !bound; ++attempt)
        bound = Rebind(uint16_t(DnsFirstPort + Random<uint16_t>() % (65536 - DnsFirstPort)));
    if (!bound) return;
    auto sent = Stack().SendUdp(LocalPort(), server_, Kit::Net::DnsPort, *query, Now());
    asked_ = sent != SendResult::NoRoute;
}

std::optional<Address> DnsClient::Receive(int timeoutMs) {
    using namespace Kit::Net;
    if (!asked_) return std::nullopt;
    Interface& net = Stack();
    std::optional<Address> found;
    bool answered = false;
    uint64_t deadline = Now() + uint64_t(timeoutMs < 0 ? 0 : timeoutMs);
    WaitUntil(deadline, [&](uint64_t) {
        while (auto d = net.TakeDatagram(LocalPort())) {
            if (d->source != server_ || d->sourcePort != DnsPort) continue;
            auto result = ParseDnsResponse(d->payload, transactionId_, name_);
            if (result.verdict == DnsVerdict::NotOurs) continue;
            if (result.verdict == DnsVerdict::Found) found = result.address;
            answered = true;
            return true;
        }
        return false;
    });
    if (answered) asked_ = false;
    return found;
}

} // namespace Kit::Network
