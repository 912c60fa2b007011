// The 8253/8254 programmable interval timer: channel 0 interrupts on the
// timer line, channel 2 drives the PC speaker. Both count down at the same
// input clock.
#pragma once
#include <cstdint>

namespace Pc::Pit {

constexpr uint32_t InputHz = 1193182;
// A count of 0 stands for this, the 16-bit counter's reach.
constexpr uint32_t LongestCount = 65535;

// Channel 0 as a rate generator: an interrupt every divisor input clocks.
// With interrupts off.
void StartPeriodic(uint32_t divisor);
// What is left of channel 0's current period, in input clocks (0 when the
// counter has just reloaded). With interrupts off.
uint32_t ReadCount();

// The speaker sounds a square wave of about that frequency (channel 2),
// until SpeakerOff.
void SpeakerOn(uint32_t frequencyHz);
void SpeakerOff();

} // namespace Pc::Pit
