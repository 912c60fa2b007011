// The two 8259 interrupt controllers, cascaded: the master takes lines
// 0..7, the slave lines 8..15 through the master's line 2. They are moved
// above the processor's exceptions (vectors 32..47), every line masked until
// a driver installs its handler.
#pragma once
#include <cstdint>

namespace Pc {

using IrqHandler = void (*)();

namespace Pic {

constexpr int Lines = 16;
constexpr uint8_t MasterVector = 32, SlaveVector = 40;

// The lines the PC wires the same way on every board.
constexpr int TimerLine = 0, KeyboardLine = 1, CascadeLine = 2, ClockLine = 8;

// Moves the controllers to their vectors, every line masked but the cascade.
void Initialize();
// Installs a handler for the line (0..15) and unmasks it. The handler runs
// with interrupts off; the end of interrupt is sent for it.
void SetHandler(int line, IrqHandler handler);
// From the interrupt stubs: the line's handler, then the end of interrupt;
// nothing for a spurious interrupt on line 7 or 15.
void Interrupt(int line);
// True when the line has an interrupt waiting in the master controller
// (lines 0..7), not yet delivered.
bool Requested(int line);

} // namespace Pic
} // namespace Pc
