// The 16550 UART as the PC's serial ports use it: the ports' bases, its
// registers by their offset from a base, and the values this system writes
// to them. Constants only, no code: the processor check, built for the 386
// and calling nothing outside itself, includes it as the drivers do.
#pragma once
#include <cstdint>

namespace Pc::Uart {

constexpr uint16_t Com1 = 0x3F8;
constexpr uint16_t Com2 = 0x2F8;

// The registers. With the line control's divisor latch bit set, Data and
// InterruptEnable are the divisor's low and high byte instead.
constexpr uint16_t Data = 0;
constexpr uint16_t InterruptEnable = 1;
constexpr uint16_t FifoControl = 2;
constexpr uint16_t LineControl = 3;
constexpr uint16_t ModemControl = 4;
constexpr uint16_t LineStatus = 5;
constexpr uint16_t Scratch = 7;

// Line status: the transmitter takes another byte.
constexpr uint8_t TransmitterReady = 0x20;

// A port is there when its scratch register keeps what is written to it:
// these two values, one after the other.
constexpr uint8_t ScratchProbe[] = {0x5A, 0xA5};

// The set-up, in order: 115200 baud, 8 bits, no parity, one stop bit, no
// interrupts, FIFOs on and cleared, DTR and RTS.
struct Write {
    uint16_t reg;
    uint8_t value;
};
constexpr Write Setup[] = {
    {InterruptEnable, 0x00}, // no interrupts
    {LineControl, 0x80},     // the divisor follows
    {Data, 0x01},            // 115200 baud
    {InterruptEnable, 0x00},
    {LineControl, 0x03},     // 8 bits, no parity, one stop bit
    {FifoControl, 0xC7},     // FIFOs on and cleared
    {ModemControl, 0x03},    // DTR, RTS
};

} // namespace Pc::Uart
