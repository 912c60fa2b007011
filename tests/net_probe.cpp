// Drives the network stack in-process over a TAP interface, for the
// whole-system network tests and the benchmark:
//   net_probe TAP STEP...
// Steps (run in order, one result line each on stdout):
//   static IP MASK [GW]      configure eth0
//   dhcp                     "dhcp ANSWERS IP MASK GW"
//   release                  "released IP MASK GW"
//   dns SERVER NAME          "dns NAME ADDRESS|none"
//   ping ADDRESS             "ping ADDRESS reply FROM|timeout"
//   idle MS                  serve ARP and echo requests, as the system does
//                            while it waits at the console, until something
//                            comes on standard input or it ends (at most MS ms)
//   resolver ADDRESS         set the board's public resolver
// dns and ping wait up to 5 s for their answer, long enough for a peer on a
// busy host: only silence costs the whole wait.
// With NET_PROBE_TIMES=1 each line also ends in " us=N", the step's wall time.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <string>
#include <vector>

#include "platform/hosted/Board.h"
#include "platform/hosted/Tap.h"
#include "platform/kit/Exception.h"
#include "platform/kit/Machine.h"
#include "platform/kit/Network.h"

namespace {

using namespace Kit::Network;
using Steady = std::chrono::steady_clock;

constexpr int AnswerWaitMs = 5000;

class RealClock : public Kit::Machine::Clock {
public:
    uint64_t Milliseconds() override {
        return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - start_).count());
    }
    Kit::Machine::DateTime Now() override { return {}; }

private:
    Steady::time_point start_ = Steady::now();
};

Address Parse(const std::string& text) {
    unsigned a, b, c, d;
    char extra;
    if (std::sscanf(text.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &extra) != 4 || a > 255 || b > 255 || c > 255 ||
        d > 255)
        throw Kit::Exception("not an address: " + text);
    return Address(uint8_t(a), uint8_t(b), uint8_t(c), uint8_t(d));
}

std::string Show(const std::optional<Address>& a) { return a ? a->ToString() : "none"; }

std::string Live() {
    if (!NetworkConfig::HasCurrentConfig()) return "none";
    const IPConfig& c = NetworkConfig::CurrentConfig();
    return c.IPAddress.ToString() + " " + c.SubnetMask.ToString() + " " + Show(c.DefaultGateway);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: net_probe TAP STEP...\n");
        return 2;
    }
    bool times = std::getenv("NET_PROBE_TIMES") != nullptr;
    try {
        auto card = Hosted::OpenTap(argv[1]);
        RealClock clock;
        Hosted::HostEntropy entropy;
        Kit::Machine::Board board;
        board.clock = &clock;
        board.entropy = &entropy;
        board.network = card.get();
        Kit::Machine::Install(board);

        std::vector<std::string> args(argv + 2, argv + argc);
        for (std::size_t i = 0; i < args.size();) {
            const std::string step = args[i++];
            auto need = [&](std::size_t n) {
                if (i + n > args.size()) throw Kit::Exception("missing arguments for " + step);
            };
            auto started = Steady::now();
            std::string line;
            if (step == "static") {
                need(2);
                Address ip = Parse(args[i]), mask = Parse(args[i + 1]);
                i += 2;
                std::optional<Address> gw;
                if (i < args.size() && args[i].find('.') != std::string::npos) gw = Parse(args[i++]);
                bool ok = IPConfig::Enable(NetworkDevice::GetDeviceByName("eth0"), ip, mask, gw);
                line = std::string("static ") + (ok ? "ok " : "failed ") + Live();
            } else if (step == "dhcp") {
                DHCPClient client;
                int answers = client.SendDiscoverPacket();
                client.Close();
                line = "dhcp " + std::to_string(answers) + " " + Live();
            } else if (step == "release") {
                DHCPClient client;
                client.SendReleasePacket();
                client.Close();
                line = "released " + Live();
            } else if (step == "dns") {
                need(2);
                Address server = Parse(args[i]);
                std::string name = args[i + 1];
                i += 2;
                DnsClient client;
                client.Connect(server);
                client.SendAsk(name);
                auto answer = client.Receive(AnswerWaitMs);
                client.Close();
                line = "dns " + name + " " + Show(answer);
            } else if (step == "ping") {
                need(1);
                Address target = Parse(args[i++]);
                ICMPClient client;
                client.Connect(target);
                client.SendEcho();
                EndPoint from{Address::Zero(), 0};
                int elapsed = client.Receive(from, AnswerWaitMs);
                client.Close();
                line = "ping " + target.ToString() + (elapsed < 0 ? " timeout" : " reply " + from.address.ToString());
            } else if (step == "idle") {
                need(1);
                auto until = Steady::now() + std::chrono::milliseconds(std::stoi(args[i++]));
                // The driver says when it is done, so its wait is a bound, not
                // a window it must finish in.
                pollfd input{0, POLLIN, 0};
                while (Steady::now() < until && poll(&input, 1, 0) == 0) Kit::Machine::Idle();
                line = "idle";
            } else if (step == "resolver") {
                need(1);
                board.publicResolver = Parse(args[i++]).bytes;
                line = "resolver " + PublicResolver().ToString();
            } else {
                throw Kit::Exception("unknown step " + step);
            }
            if (times) {
                auto us = std::chrono::duration_cast<std::chrono::microseconds>(Steady::now() - started).count();
                line += " us=" + std::to_string(us);
            }
            std::printf("%s\n", line.c_str());
            std::fflush(stdout);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "net_probe: %s\n", e.what());
        return 1;
    }
    return 0;
}
