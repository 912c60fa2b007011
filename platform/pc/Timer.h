// The machine's milliseconds, kept by the interval timer's channel 0, and
// the waits built on them: a sleep, a rest until a deadline or an
// interrupt, and the signal by which a device's interrupt ends a wait.
#pragma once
#include <cstdint>

namespace Pc {

// The timer at 1 kHz on its interrupt line; after the interrupt controllers.
void StartTimer();

// Milliseconds since the timer started, and waiting on it.
uint64_t Ticks();
void SleepMs(uint32_t ms);
// Halts until an interrupt or the deadline (in Ticks), whichever comes
// first, with the timer quiet in between. Called with interrupts off, after
// the caller saw nothing to do; returns with them on.
void RestUntil(uint64_t deadlineMs);
// A device's interrupt says there is work for the system (a frame came):
// a wait for a key ends early so that it is seen to.
void SignalWork();
bool WorkSignalled();
bool TakeWork();
// Milliseconds the system spent polling the clock in a wait loop, and the
// clock's way to count them.
uint64_t PausedMs();
void CountPause(uint64_t ms);

} // namespace Pc
