#include "platform/kit/Kernel.h"

#include <exception>
#include <string>

#include "platform/kit/Console.h"
#include "platform/kit/Machine.h"
#include "platform/kit/VFS.h"

namespace Kit::System {

namespace {
[[noreturn]] void Halt(const std::string& message) {
    try {
        // The report starts on a row of its own, in colours that can be read
        // whatever the failed code had set (a password prompt sets black).
        Console::ResetColor();
        if (Console::CursorLeft() != 0) Console::WriteLine();
        Console::WriteLine("Exception occurred while running kernel:");
        Console::WriteLine("Exception: " + message);
    } catch (...) {
        // Nothing more can be shown; halting is all that is left.
    }
    // Every file operation has committed or been undone by now, so the
    // volumes are at rest; one whose writes failed stays marked in use.
    FileSystem::VFSManager::MarkVolumesClean();
    Machine::PowerControl* power = Machine::Current().power;
    if (power) power->Stop(Machine::StopReason::Halted);
    std::terminate();
}
} // namespace

void RunKernel(Kernel& kernel) {
    std::string message;
    try {
        kernel.BeforeRun();
        for (;;) kernel.Run();
    } catch (const std::exception& e) {
        message = e.what();
    } catch (...) {
        message = "An unknown error occurred";
    }
    Halt(message);
}

} // namespace Kit::System
