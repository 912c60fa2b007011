// The command line of the hosted machine.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Hosted {

struct Options {
    bool headless = false;
    std::string disk = "norvix.img";
    uint64_t diskSizeMb = 64;             // size of a disk image made afresh
    bool colors = false;                  // headless: the final screen's colours too
    std::optional<int> rtcSecond;         // the real-time clock's second at power-on
    bool ignorePowerOff = false;
    std::string tap;                      // attach a network card on this TAP device
    std::optional<std::array<uint8_t, 4>> resolver;
    uint32_t ramMegabytes = 256;
    uint32_t passwordRounds = 0; // 0: the system's own strength
    // How long the rest of an escape sequence may take to arrive: a lone Esc
    // is known only when it has passed (terminal front end).
    uint32_t escapeWaitMs = 250;
    bool help = false;
};

// Reads argv (without the program name). Throws std::invalid_argument with a
// message for the user when an option is unknown or its value is bad.
Options ParseOptions(const std::vector<std::string>& args);

// The text printed by --help.
std::string Usage(const std::string& program);

} // namespace Hosted
