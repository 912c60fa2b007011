// The kernel: the signed-in user and the current path that every command
// reads, and the start-up order, loop and logout (Startup.cpp) that the
// platform runs.
#pragma once
#include <string>

#include "platform/kit/Kernel.h"

class Kernel : public Kit::System::Kernel {
public:
    static std::string user; // the signed-in user name
    static std::string path; // the current directory, "0:\..." with a trailing backslash

    void BeforeRun() override;
    void Run() override;
    static void Logout();
};
