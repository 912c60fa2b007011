#include "platform/pc/Ps2Controller.h"

#include "platform/pc/Io.h"

namespace Pc::Ps2Controller {
namespace {

constexpr uint16_t DataPort = 0x60;
constexpr uint16_t StatusPort = 0x64;  // read
constexpr uint16_t CommandPort = 0x64; // written

constexpr int Patience = 100000; // status reads, each about a microsecond

} // namespace

uint8_t Status() { return In8(StatusPort); }

uint8_t ReadData() { return In8(DataPort); }

bool WaitWritable() {
    for (int i = 0; i < Patience; ++i) {
        if (!(Status() & InputFull)) return true;
    }
    return false;
}

void SendCommand(uint8_t command) {
    if (WaitWritable()) Out8(CommandPort, command);
}

void SendData(uint8_t value) {
    if (WaitWritable()) Out8(DataPort, value);
}

std::optional<uint8_t> ReadReply() {
    for (int i = 0; i < Patience; ++i) {
        if (Status() & OutputFull) return ReadData();
    }
    return std::nullopt;
}

void ResetProcessor() {
    // A controller that never takes it is told anyway: there is nothing
    // else to try here.
    WaitWritable();
    Out8(CommandPort, PulseReset);
}

} // namespace Pc::Ps2Controller
