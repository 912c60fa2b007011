// The serial ports COM1 and COM2 (16550 UARTs), written by polling.
#include "platform/pc/Serial.h"

#include "platform/pc/Io.h"

namespace Pc::Serial {
namespace {

constexpr uint16_t Com1 = 0x3F8;
constexpr uint16_t Com2 = 0x2F8;
bool present[2];

// A UART is there when its scratch register keeps what is written to it.
bool Probe(uint16_t base) {
    Out8(base + 7, 0x5A);
    if (In8(base + 7) != 0x5A) return false;
    Out8(base + 7, 0xA5);
    return In8(base + 7) == 0xA5;
}

void Setup(uint16_t base) {
    Out8(base + 1, 0x00); // no interrupts
    Out8(base + 3, 0x80); // divisor follows
    Out8(base + 0, 0x01); // 115200 baud
    Out8(base + 1, 0x00);
    Out8(base + 3, 0x03); // 8 bits, no parity, one stop bit
    Out8(base + 2, 0xC7); // FIFOs on and cleared
    Out8(base + 4, 0x03); // DTR, RTS
}

void Send(int index, uint16_t base, std::string_view text) {
    if (!present[index]) return;
    for (char c : text) {
        // A port whose line is stuck must not stop the machine: give up on
        // a byte after a while, and on the port after that.
        int spins = 100000;
        while (!(In8(base + 5) & 0x20) && --spins) {
        }
        if (!spins) {
            present[index] = false;
            return;
        }
        Out8(base, static_cast<uint8_t>(c));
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
