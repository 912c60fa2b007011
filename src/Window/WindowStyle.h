// The title bar: black on white across the whole row.
#pragma once
#include <string>

class WindowStyle {
public:
    static void Set(const std::string& title);
};
