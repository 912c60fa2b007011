// Small console commands: clear and echo.
#pragma once
#include <string>

class Utils {
public:
    static void clearScreen();
    static void echo(const std::string& line);
};
