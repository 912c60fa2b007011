// PCI configuration space through the legacy ports (mechanism 1): the bus
// scan at start, and the registers drivers read and write.
#pragma once
#include <cstdint>
#include <vector>

namespace Pc::Pci {

// Configuration space offsets (type 0 header).
constexpr uint8_t VendorDeviceId = 0x00, CommandRegister = 0x04, ClassRevision = 0x08, HeaderType = 0x0C,
                  FirstBar = 0x10, InterruptLine = 0x3C;
constexpr int BarCount = 6;
// The command register (the low half of its dword; the status above it is
// cleared by writing ones, so a write keeps it zero).
constexpr uint32_t CommandMask = 0xFFFF;
constexpr uint32_t IoSpace = 0x0001, MemorySpace = 0x0002, BusMaster = 0x0004, InterruptDisable = 0x0400;
// A BAR: I/O ports rather than memory, and the address bits of each kind.
constexpr uint32_t BarIo = 0x1, BarIoAddress = 0xFFFC, BarMemoryAddress = 0xFFFFFFF0u;
// Classes of mass storage: IDE, and SATA with its AHCI interface.
constexpr uint8_t MassStorage = 0x01, IdeController = 0x01, SataController = 0x06, AhciInterface = 0x01;

struct Function {
    uint8_t bus, device, function;
    uint16_t vendorId, deviceId;
    uint8_t classCode, subclass, progIf;
    uint32_t bars[BarCount];
};

std::vector<Function> Scan();
uint32_t Read32(const Function& f, uint8_t offset);
void Write32(const Function& f, uint8_t offset, uint32_t value);
// Sets bits of the command register, clears others, and writes the status
// bits back as zero.
void SetCommand(const Function& f, uint32_t on, uint32_t off = 0);

} // namespace Pc::Pci
