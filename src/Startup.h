// The system's kernel as the platform runs it (Kit::System::CreateKernel
// makes it): the start-up order once, then the read-and-dispatch loop.
#pragma once
#include "platform/kit/Kernel.h"

class Startup : public Kit::System::Kernel {
public:
    void BeforeRun() override;
    void Run() override;
};
