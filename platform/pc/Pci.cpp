// PCI configuration space through the legacy ports (mechanism 1).
#include "platform/pc/Pci.h"

#include "platform/pc/Io.h"

namespace Pc::Pci {
namespace {

// The address of a configuration dword goes to one port, the dword moves
// through the other.
constexpr uint16_t AddressPort = 0xCF8, DataPort = 0xCFC;
// Bit 31 must be set in the address dword, or the data port does not reach configuration space.
constexpr uint32_t AddressEnable = 0x80000000u;
// The data port moves whole dwords, so the low two offset bits are dropped: offset 0x0E reads the
// dword at 0x0C.
constexpr uint8_t DwordOffset = 0xFC;

constexpr int Buses = 256, Devices = 32, Functions = 8;
constexpr uint16_t NoVendor = 0xFFFF; // what an empty slot reads
// The header type is the byte at 0x0E, bits 16 to 23 of the dword at 0x0C, so its top bit is bit
// 23.
constexpr uint32_t MultiFunction = 0x80u << 16; // header type's top bit, in its dword

// Bus goes in bits 16 to 23, device in 11 to 15, function in 8 to 10: bus 0, device 3, function 0,
// offset 0x10 gives 0x80001810.
uint32_t Address(uint8_t bus, uint8_t device, uint8_t function, uint8_t offset) {
    return AddressEnable | (static_cast<uint32_t>(bus) << 16) | (static_cast<uint32_t>(device) << 11) |
           (static_cast<uint32_t>(function) << 8) | (offset & DwordOffset);
}

uint32_t Read(uint8_t bus, uint8_t device, uint8_t function, uint8_t offset) {
    Out32(AddressPort, Address(bus, device, function, offset));
    return In32(DataPort);
}

} // namespace

uint32_t Read32(const Function& f, uint8_t offset) { return Read(f.bus, f.device, f.function, offset); }

void Write32(const Function& f, uint8_t offset, uint32_t value) {
    Out32(AddressPort, Address(f.bus, f.device, f.function, offset));
    Out32(DataPort, value);
}

// The status half is masked to zero before the write, and off is applied after on, so a bit in
// both ends cleared.
void SetCommand(const Function& f, uint32_t on, uint32_t off) {
    Write32(f, CommandRegister, ((Read32(f, CommandRegister) & CommandMask) | on) & ~off);
}

std::vector<Function> Scan() {
    std::vector<Function> found;
    for (int bus = 0; bus < Buses; ++bus) {
        for (int device = 0; device < Devices; ++device) {
            const uint32_t id0 = Read(static_cast<uint8_t>(bus), static_cast<uint8_t>(device), 0, VendorDeviceId);
            // An empty function 0 means no device, so its other functions are never probed.
            if ((id0 & 0xFFFF) == NoVendor) continue;
            const bool multi =
                Read(static_cast<uint8_t>(bus), static_cast<uint8_t>(device), 0, HeaderType) & MultiFunction;
            // Functions 1 to 7 are read only when function 0's header says the device has several.
            for (int function = 0; function < (multi ? Functions : 1); ++function) {
                Function f{};
                f.bus = static_cast<uint8_t>(bus);
                f.device = static_cast<uint8_t>(device);
                f.function = static_cast<uint8_t>(function);
                const uint32_t id = Read32(f, VendorDeviceId);
                if ((id & 0xFFFF) == NoVendor) continue;
                f.vendorId = static_cast<uint16_t>(id & 0xFFFF);
                f.deviceId = static_cast<uint16_t>(id >> 16);
                const uint32_t classes = Read32(f, ClassRevision);
                f.classCode = static_cast<uint8_t>(classes >> 24);
                f.subclass = static_cast<uint8_t>(classes >> 16);
                f.progIf = static_cast<uint8_t>(classes >> 8);
                // The BARs are kept raw, type bits included, for drivers to decode.
                for (int b = 0; b < BarCount; ++b) f.bars[b] = Read32(f, static_cast<uint8_t>(FirstBar + 4 * b));
                found.push_back(f);
            }
        }
    }
    return found;
}

} // namespace Pc::Pci
