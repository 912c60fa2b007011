// Power control: ACPI power-off with what the firmware's tables give, the
// restart through the 8042's reset line, and the halt.
#pragma once
#include <cstdint>
#include <string>

#include "platform/kit/Machine.h"

namespace Pc {

// Reads what the power-off needs from the BIOS data area; before paging.
void RememberBiosDataArea();

class PcPower final : public Kit::Machine::PowerControl {
public:
    // Returns a line for the progress report.
    std::string Initialize();
    void PowerOff() override;
    [[noreturn]] void Reboot() override;
    [[noreturn]] void Stop(Kit::Machine::StopReason reason) override;

private:
    uint16_t pm1aControl_ = 0, pm1bControl_ = 0;
    uint16_t sleepTypeA_ = 0, sleepTypeB_ = 0;
    uint32_t smiCommand_ = 0;
    uint8_t acpiEnable_ = 0;
    bool fromTables_ = false;
};

} // namespace Pc
