#include "platform/pc/Pic.h"

#include "platform/pc/Io.h"

namespace Pc::Pic {
namespace {

// Each controller: a command port and a data port (the mask, between the
// initialization words).
constexpr uint16_t MasterCommand = 0x20, MasterData = 0x21;
constexpr uint16_t SlaveCommand = 0xA0, SlaveData = 0xA1;

// Initialization word 1: edge triggered, cascaded, word 4 follows.
constexpr uint8_t Icw1Init = 0x10, Icw1WithIcw4 = 0x01;
// Word 3: where the slave hangs on the master, and its identity there.
constexpr uint8_t Icw3MasterHasSlaveOn2 = 1u << CascadeLine, Icw3SlaveIdentity = CascadeLine;
// Word 4: 8086 mode.
constexpr uint8_t Icw4Mode8086 = 0x01;
// Operation words 3 (what the next command-port read returns) and 2.
constexpr uint8_t Ocw3ReadRequest = 0x0A, Ocw3ReadInService = 0x0B;
constexpr uint8_t Ocw2EndOfInterrupt = 0x20;

constexpr uint8_t SpuriousBit = 0x80; // line 7 of a controller, the one a spurious interrupt claims

IrqHandler handlers[Lines];

uint16_t DataPort(int line) { return line < 8 ? MasterData : SlaveData; }

} // namespace

void Initialize() {
    Out8(MasterCommand, Icw1Init | Icw1WithIcw4); IoWait();
    Out8(SlaveCommand, Icw1Init | Icw1WithIcw4); IoWait();
    Out8(MasterData, MasterVector); IoWait();
    Out8(SlaveData, SlaveVector); IoWait();
    Out8(MasterData, Icw3MasterHasSlaveOn2); IoWait();
    Out8(SlaveData, Icw3SlaveIdentity); IoWait();
    Out8(MasterData, Icw4Mode8086); IoWait();
    Out8(SlaveData, Icw4Mode8086); IoWait();
    // Everything masked but the cascade line; drivers unmask their own.
    Out8(MasterData, static_cast<uint8_t>(~(1u << CascadeLine)));
    Out8(SlaveData, 0xFF);
}

void SetHandler(int line, IrqHandler handler) {
    InterruptGuard guard;
    handlers[line] = handler;
    const uint16_t port = DataPort(line);
    Out8(port, In8(port) & ~(1u << (line & 7)));
}

void Interrupt(int line) {
    if (line == 7 || line == 15) {
        // A spurious line: the controller's in-service bit is clear.
        const uint16_t command = line == 7 ? MasterCommand : SlaveCommand;
        Out8(command, Ocw3ReadInService);
        if (!(In8(command) & SpuriousBit)) {
            // The master did take the slave's request on the cascade line.
            if (line == 15) Out8(MasterCommand, Ocw2EndOfInterrupt);
            return;
        }
    }
    if (line >= 0 && line < Lines && handlers[line]) handlers[line]();
    if (line >= 8) Out8(SlaveCommand, Ocw2EndOfInterrupt);
    Out8(MasterCommand, Ocw2EndOfInterrupt);
}

bool Requested(int line) {
    Out8(MasterCommand, Ocw3ReadRequest);
    return In8(MasterCommand) & (1u << line);
}

} // namespace Pc::Pic
