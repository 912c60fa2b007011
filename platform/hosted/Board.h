// What both hosted front ends share: the kernel's random source, and
// starting this program again for a restart.
#pragma once
#include <span>
#include <string>
#include <vector>

#include "platform/kit/Machine.h"

namespace Hosted {

class HostEntropy : public Kit::Machine::Entropy {
public:
    void Fill(std::span<uint8_t> out) override;
};

// Remembers the command line, for Restart.
void RememberCommandLine(int argc, char** argv);

// Starts this program afresh with the same command line, in this process:
// all static state is new, standard input stays where it was read up to.
// Every other open file is closed first (a disk image, a TAP device).
[[noreturn]] void Restart();

// Writes all of text to fd, retrying after interruptions; false on failure.
bool WriteAll(int fd, const std::string& text);

} // namespace Hosted
