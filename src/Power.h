// The shutdown and restart commands.
#pragma once

class Power {
public:
    static void Shutdown();
    static void Restart();
};
