// The serial ports COM1 and COM2 (16550 UARTs), written by polling.
#include "platform/pc/Serial.h"

#include "platform/pc/Io.h"
#include "platform/pc/Uart.h"

namespace Pc::Serial {
namespace {

using Uart::Com1;
using Uart::Com2;
bool present[2];

bool Probe(uint16_t base) {
    for (uint8_t value : Uart::ScratchProbe) {
        Out8(base + Uart::Scratch, value);
        if (In8(base + Uart::Scratch) != value) return false;
    }
    return true;
}

void Setup(uint16_t base) {
    for (const Uart::Write& w : Uart::Setup) Out8(base + w.reg, w.value);
}

void Send(int index, uint16_t base, std::string_view text) {
    if (!present[index]) return;
    for (char c : text) {
        // A port whose line is stuck must not stop the machine: give up on
        // a byte after a while, and on the port after that.
        int spins = 100000;
        while (!(In8(base + Uart::LineStatus) & Uart::TransmitterReady) && --spins) {
        }
        if (!spins) {
            present[index] = false;
            return;
        }
        Out8(base + Uart::Data, static_cast<uint8_t>(c));
    }
}

} // namespace

void Initialize() {
    present[0] = Probe(Com1);
    present[1] = Probe(Com2);
    if (present[0]) Setup(Com1);
    if (present[1]) Setup(Com2);
}

void Transcript(std::string_view text) { Send(0, Com1, text); }

void Event(std::string_view text, std::string_view more) {
    Send(1, Com2, text);
    Send(1, Com2, more);
    Send(1, Com2, "\n");
}

} // namespace Pc::Serial
