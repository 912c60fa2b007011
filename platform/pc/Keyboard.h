// The PS/2 keyboard on the first port of the 8042 controller, by interrupt
// into a ring buffer; scan code set 1 (as the controller translates), US
// layout.
#pragma once
#include <optional>
#include <string>

#include "platform/kit/Machine.h"

namespace Pc {

// Takes the lock keys' state (Num, Caps, Scroll) from the firmware's flags in
// the BIOS data area; before paging.
void RememberKeyboardFlags();

class PcKeyboard final : public Kit::Machine::Keyboard {
public:
    // Returns a line for the progress report.
    std::string Initialize();
    std::optional<Kit::Machine::KeyEvent> Poll(int timeoutMs) override;
};

} // namespace Pc
