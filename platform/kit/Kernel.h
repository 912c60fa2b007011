// The kernel base type. The platform constructs the system's one kernel,
// calls BeforeRun once and Run for the rest of the machine's life.
#pragma once
#include <memory>

namespace Kit::System {

class TextScreen;

class Kernel {
public:
    virtual ~Kernel() = default;
    virtual void BeforeRun() {}
    virtual void Run() {}
};

// Provided by the system: makes its kernel object.
std::unique_ptr<Kernel> CreateKernel();

// The platform's loop: BeforeRun once, then Run forever. An exception that
// escapes either prints "Exception occurred while running kernel:" and
// "Exception: <message>", then halts the machine. Never returns.
[[noreturn]] void RunKernel(Kernel& kernel);

} // namespace Kit::System
