// ping: four echo requests to an address or a host name, then statistics.
#include <array>
#include <vector>

#include "platform/kit/Console.h"
#include "src/Command.h"
#include "src/Language.h"
#include "src/Network.h"
#include "src/Text.h"

using Kit::Network::Address;
using Kit::System::Console;

namespace {

// Totals for one ping run, filled step by step by EchoStep and read once by Statistics. minimum
// and maximum mean something only once received is above zero, so Statistics prints them only
// then.
struct PingCounters {
    int32_t sent = 0;
    int32_t received = 0;
    int32_t failed = 0;
    int32_t minimum = 0;
    int32_t maximum = 0;
};

std::string Msg(const char* key) { return Language::Print(key); }

// Each step opens its own client, connects, sends one echo, waits and closes, so nothing carries
// over between the four steps. sent goes up before any reply is awaited, and each step adds one to
// either received or failed.
void EchoStep(const Address& address, const std::string& named, PingCounters& c) {
    Kit::Network::ICMPClient client;
    ++c.sent;
    client.Connect(address);
    Kit::Network::EndPoint source{Address::Zero(), 0};
    client.SendEcho();
    // A result of -1 is the only one taken as no reply. Any other value is printed as the elapsed
    // time and fed to the bounds. The wait passed here is 1000.
    const int elapsed = client.Receive(source, 1000);
    if (elapsed != -1) {
        Console::WriteLine(Msg("reply") + Msg("from") + named + Msg("timeping") + Text::Decimal(elapsed) + Msg("msttl"));
        ++c.received;
        // The first reply, in whichever step it comes, sets both bounds.
        if (c.received == 1) {
            c.minimum = elapsed;
            c.maximum = elapsed;
        } else if (elapsed < c.minimum) {
            c.minimum = elapsed;
        } else if (elapsed > c.maximum) {
            c.maximum = elapsed;
        }
    } else {
        Console::WriteLine(Msg("rto"));
        ++c.failed;
    }
    client.Close();
}

void Statistics(const std::string& destination, const PingCounters& c) {
    static const std::array<const char*, 5> percent{"0%", "25%", "50%", "75%", "100%"};
    // received indexes the five texts directly, one per quarter of the four requests: 3 replies
    // pick "75%". A count outside 0 to 4 prints an empty share.
    const char* success = c.received >= 0 && c.received <= 4 ? percent[static_cast<std::size_t>(c.received)] : "";
    Console::WriteLine();
    Console::WriteLine(Msg("pingstats") + destination + ":");
    Console::WriteLine(Msg("packetsent") + Text::Decimal(c.sent) + Msg("received") + Text::Decimal(c.received) +
                       Msg("failed") + Text::Decimal(c.failed) + " (" + success + Msg("success"));
    if (c.received > 0) {
        Console::WriteLine(Msg("approx"));
        Console::WriteLine(Msg("minimum") + Text::Decimal(c.minimum) + Msg("maximum") + Text::Decimal(c.maximum) +
                           Msg("ms"));
    }
    Console::WriteLine();
}

void PingAddress(const std::string& destination, const Address& address) {
    PingCounters counters;
    Console::WriteLine();
    Console::WriteLine(Msg("pinging") + destination + Msg("pingbytes"));
    // The destination already is an address, so replies show it as typed.
    for (int step = 0; step < 4; ++step) EchoStep(address, destination, counters);
    Statistics(destination, counters);
}

void PingName(const std::string& destination) {
    PingCounters counters;
    auto address = Network::GetIPFromDNS(destination);
    // An empty result means the name did not resolve. Nothing is sent and no statistics are
    // printed.
    if (!address) {
        Console::WriteLine(Msg("notfoundping") + destination + Msg("notfoundping2"));
        Console::WriteLine();
        return;
    }
    // Replies name the resolved address, while the header and the statistics keep the name as
    // typed.
    const std::string named = address->ToString();
    Console::WriteLine();
    Console::WriteLine(Msg("pinging") + destination + " [" + named + "]" + Msg("pingbytes"));
    for (int step = 0; step < 4; ++step) EchoStep(*address, named, counters);
    Statistics(destination, counters);
}

} // namespace

// Four parts that are not all numbers make a name, and so does any other
// count of parts.
Network::PingTarget Network::ReadPingTarget(const std::string& destination) {
    PingTarget target;
    auto parts = Text::Split(destination, ".");
    // The dotted form needs exactly four parts. An input such as a.b.c is returned untouched and
    // is therefore pinged as a name.
    if (parts.size() != 4) return target;
    for (const auto& part : parts) {
        const int value = it(part);
        if (value < 0 || value > 255) {
            target.quiet = true;
            return target;
        }
    }
    target.address = ReadDotted(destination, true);
    return target;
}

void Network::PING(const CommandLine& command) {
    const auto& words = command.words;
    // The command must have exactly one argument after its word; any other count only prints the
    // usage.
    if (words.size() != 2) {
        command.PrintUsage();
        return;
    }
    const std::string destination = words[1];
    // This handler catches whatever ReadPingTarget or PingName throws and turns it into a single
    // error line.
    try {
        const PingTarget target = ReadPingTarget(destination);
        if (target.quiet) return;
        // An address whose ping fails before it starts is tried as a name.
        try {
            if (target.address) {
                PingAddress(destination, *target.address);
                return;
            }
        } catch (...) {
        }
        PingName(destination);
    } catch (...) {
        // The same English line in both languages.
        Command::errorMessage("-system: incomplete command");
    }
}
