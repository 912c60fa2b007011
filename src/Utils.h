// Small console commands: clear and echo.
#pragma once
#include <string>

struct CommandLine; // src/Command.h

class Utils {
public:
    static void clearScreen();
    static void echo(const CommandLine& command);
};
