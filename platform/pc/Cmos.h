// The CMOS real-time clock: its registers behind an index and a data port,
// the date and time in them, and its update-ended interrupt (on the
// interrupt controllers' clock line) at the turn of each second.
#pragma once
#include <cstdint>

namespace Pc::Cmos {

// Registers, by index.
constexpr uint8_t Seconds = 0x00, Minutes = 0x02, Hours = 0x04, Day = 0x07, Month = 0x08, Year = 0x09;
constexpr uint8_t StatusA = 0x0A, StatusB = 0x0B, StatusC = 0x0C;
// Status A: the clock is updating its registers (under 2 ms, once a second).
constexpr uint8_t UpdateInProgress = 0x80;
// Status B: the update-ended interrupt on; values binary (not BCD); 24 hours.
constexpr uint8_t UpdateEndedInterrupt = 0x10, Binary = 0x04, Hours24 = 0x02;
// Status C, whose reading lets the clock interrupt again: the update ended.
constexpr uint8_t UpdateEnded = 0x10;
// In the hours register of a 12-hour clock: afternoon.
constexpr uint8_t Pm = 0x80;

uint8_t Read(uint8_t reg);
void Write(uint8_t reg, uint8_t value);
inline bool Updating() { return Read(StatusA) & UpdateInProgress; }

} // namespace Pc::Cmos
