// The boot banner with its logo.
#pragma once

class BootScreen {
public:
    static void Display();
};
