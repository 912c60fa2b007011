// The hosted machine: NorvixOS as a Linux process, in a terminal or headless.
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/hosted/Board.h"
#include "platform/hosted/DiskImage.h"
#include "platform/hosted/Headless.h"
#include "platform/hosted/Options.h"
#include "platform/hosted/Tap.h"
#include "platform/hosted/Terminal.h"
#include "platform/kit/Kernel.h"
#include "platform/kit/Machine.h"

namespace {
// Prints the message to standard error with the program's prefix and returns 1, so callers can
// return its result from main directly.
int Fail(const std::string& message) {
    Hosted::WriteAll(2, "norvix: " + message + "\n");
    return 1;
}
} // namespace

int main(int argc, char** argv) {
    Hosted::RememberCommandLine(argc, argv);
    Hosted::Options options;
    try {
        options = Hosted::ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::invalid_argument& e) {
        return Fail(e.what());
    }
    // Help is answered before the terminal check, so usage can be printed even when output is
    // piped.
    if (options.help) {
        Hosted::WriteAll(1, Hosted::Usage(argc > 0 ? argv[0] : "norvix"));
        return 0;
    }
    // Only the terminal machine needs a terminal on both standard input and output; headless runs
    // skip this check.
    if (!options.headless) {
        const std::string problem = Hosted::TerminalMachine::Unsuitable();
        if (!problem.empty()) {
            Hosted::WriteAll(2, problem + "\n");
            return 1;
        }
    }

    Kit::Machine::Board board;
    board.ramMegabytes = options.ramMegabytes;
    if (options.resolver) board.publicResolver = *options.resolver;
    board.passwordRounds = options.passwordRounds;
    // The board holds only pointers to entropy, disk and network, so these locals must outlive the
    // kernel run below.
    Hosted::HostEntropy entropy;
    board.entropy = &entropy;

    std::unique_ptr<Kit::Machine::BlockDevice> disk;
    std::unique_ptr<Hosted::TapCard> network;
    // A disk image or tap device that cannot be opened ends the run with status 1, before the
    // terminal is taken over, so the message reaches the ordinary screen.
    try {
        disk = Hosted::OpenDiskImage(options.disk, options.diskSizeMb);
        board.disks.push_back(disk.get());
        if (!options.tap.empty()) {
            network = Hosted::OpenTap(options.tap);
            board.network = network.get();
            board.networkIds = Kit::Machine::PcnetIds;
        }
    } catch (const std::exception& e) {
        return Fail(e.what());
    }

    std::unique_ptr<Hosted::HeadlessMachine> headless;
    std::unique_ptr<Hosted::TerminalMachine> terminal;
    if (options.headless) {
        headless = std::make_unique<Hosted::HeadlessMachine>(options);
        headless->Attach(board);
        if (network) headless->WatchFrames(network->Descriptor());
    } else {
        terminal = std::make_unique<Hosted::TerminalMachine>(options);
        terminal->Attach(board);
        if (network) terminal->WatchFrames(network->Descriptor());
        // Begin comes after every early exit and returns only once the window is at least 80x25.
        terminal->Begin();
    }
    Kit::Machine::Install(board);

    std::unique_ptr<Kit::System::Kernel> kernel = Kit::System::CreateKernel();
    // If RunKernel returns, falling off the end of main gives status 0.
    Kit::System::RunKernel(*kernel);
}
