// The kernel's state: the signed-in user and the current path that every
// command reads. The start-up order, loop and logout are Startup's.
#pragma once
#include <string>

class Kernel {
public:
    static std::string user; // the signed-in user name
    static std::string path; // the current directory, "0:\..." with a trailing backslash
};
