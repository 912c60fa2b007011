#include "platform/pc/Cmos.h"

#include "platform/pc/Io.h"

namespace Pc::Cmos {
namespace {

constexpr uint16_t Index = 0x70, Data = 0x71;
// In the index port: the non-maskable interrupt stays off while the index
// is set.
constexpr uint8_t NmiOff = 0x80;

} // namespace

uint8_t Read(uint8_t reg) {
    Out8(Index, NmiOff | reg);
    return In8(Data);
}

void Write(uint8_t reg, uint8_t value) {
    Out8(Index, NmiOff | reg);
    Out8(Data, value);
}

} // namespace Pc::Cmos
