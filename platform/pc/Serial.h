// The serial ports COM1 and COM2 (16550 UARTs), written by polling.
#pragma once
#include <string_view>

namespace Pc {

// COM1 mirrors the screen's transcript (rows as they leave the screen, the
// final screen when the machine stops); COM2 carries machine events ("wait"
// when the keyboard is asked for a key it does not have, "beep F MS",
// "second S MS" when a rest ends as the clock turns to second S, "halt",
// "poweroff"...). A port that is not there is left alone.
namespace Serial {
void Initialize();
void Transcript(std::string_view text);
void Event(std::string_view text, std::string_view more = {});
} // namespace Serial

} // namespace Pc
