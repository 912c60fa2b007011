// The one stack behind the kit's network calls, shared by its clients: the
// interface for the board's card, the live configuration and the lease, and
// the waits that poll the card. Every wait reads the clock in its loop.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "platform/kit/Exception.h"
#include "platform/kit/Hardware.h"
#include "platform/kit/Machine.h"
#include "platform/kit/Network.h"
#include "platform/net/Interface.h"

namespace Kit::Network::Live {

struct Lease {
    Address server;
    Address address;
};

struct State {
    std::unique_ptr<Kit::Net::Interface> interface;
    Kit::Machine::FrameDevice* card = nullptr;
    std::optional<IPConfig> live;
    std::optional<Lease> lease;
    bool echoClientOpen = false;
    uint16_t nextEchoIdentifier = 0;
};

State& GetState();

// The interface for the board's card (or for none), started afresh when the
// card changed.
Kit::Net::Interface& Stack();

inline uint64_t Now() { return Kit::HAL::Milliseconds(); }

template <class T> T Random() {
    T value{};
    try {
        Kit::HAL::GetRandomBytes(std::span<uint8_t>(reinterpret_cast<uint8_t*>(&value), sizeof value));
    } catch (const Kit::Exception&) {
        // A board without a random source still gets varying ids.
        static uint64_t mix = 0x9E3779B97F4A7C15ull;
        mix = (mix ^ Now()) * 0xBF58476D1CE4E5B9ull;
        value = T(mix >> 17);
    }
    return value;
}

// Polls until done(now) holds or the clock passes deadline. The clock is
// read once a round: on the headless machine every read is a millisecond.
// A round takes every frame already waiting (up to a bound), so a flood of
// frames cannot hold back the one waited for by a clock that moves slowly.
template <class Done> bool WaitUntil(uint64_t deadline, Done done) {
    Kit::Net::Interface& net = Stack();
    for (;;) {
        uint64_t now = Now();
        if (done(now)) return true;
        if (now >= deadline) return false;
        for (int i = 0; i < 64 && net.Poll(now); ++i) {
            if (done(now)) return true;
        }
    }
}

// Configures the interface and makes that the live configuration.
void SetLive(Address ip, Address mask, std::optional<Address> gateway);

} // namespace Kit::Network::Live
