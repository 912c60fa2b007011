// The 8042 PS/2 controller: a data port shared by the controller and the
// devices behind it, a status port, and a command port. The keyboard sits
// on its first port; its output line resets the processor. Every wait on
// it is bounded.
#pragma once
#include <cstdint>
#include <optional>

namespace Pc::Ps2Controller {

// Status bits: a byte waits to be read; the controller has not yet taken
// the last byte written; the byte waiting came from the second port.
constexpr uint8_t OutputFull = 0x01, InputFull = 0x02, FromSecondPort = 0x20;

// Controller commands.
constexpr uint8_t ReadConfiguration = 0x20, WriteConfiguration = 0x60;
constexpr uint8_t DisableSecondPort = 0xA7, DisableFirstPort = 0xAD, EnableFirstPort = 0xAE;
constexpr uint8_t PulseReset = 0xFE; // the processor's reset line, pulsed low
// Configuration bits: interrupts from the first and second port; scan
// codes translated to set 1.
constexpr uint8_t FirstPortInterrupt = 0x01, SecondPortInterrupt = 0x02, Translate = 0x40;

uint8_t Status();
// The waiting byte, without looking at the status first.
uint8_t ReadData();
// True when the controller took the last byte in time.
bool WaitWritable();
// A command to the controller, or a byte to it or its first port's device;
// dropped when the controller never becomes writable.
void SendCommand(uint8_t command);
void SendData(uint8_t value);
// A byte from the controller or a device, or nothing in time.
std::optional<uint8_t> ReadReply();
// Restarts the processor through the reset line, whatever the controller's
// state (interrupts off).
void ResetProcessor();

} // namespace Pc::Ps2Controller
