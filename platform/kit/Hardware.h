// Hardware queries and power control: real-time clock, memory size,
// randomness, power-off and restart.
#pragma once
#include <cstdint>
#include <optional>
#include <span>

namespace Kit::HAL {

namespace RTC {
int Second(); // 0..59
// Returns when the seconds may have changed, having rested meanwhile.
void RestUntilNextSecond();
} // namespace RTC

// Monotonic milliseconds since the machine started.
uint64_t Milliseconds();

// Whether the machine found any disk at all (with one, volume 0: may still
// be missing: no FAT partition on it).
bool HasDisk();

// Fills out with unpredictable bytes (salts).
void GetRandomBytes(std::span<uint8_t> out);

// The rounds of password hashing the machine asks for instead of the
// system's own strength, or 0 when it asks for none (a setting for test
// machines, whose every sign-in would otherwise cost seconds under emulation).
uint32_t PasswordRounds();

} // namespace Kit::HAL

namespace Kit::Core::CPU {
// Installed memory in megabytes.
uint32_t GetAmountOfRAM();
} // namespace Kit::Core::CPU

namespace Kit::System::Power {
// Clears the screen and asks the machine to switch off; returns only when the
// machine ignores the request.
void Shutdown();
// Resets the machine at once, without clearing the screen.
[[noreturn]] void Reboot();
} // namespace Kit::System::Power
