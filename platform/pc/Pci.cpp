// PCI configuration space through the legacy ports (mechanism 1).
#include "platform/pc/Devices.h"
#include "platform/pc/Io.h"

namespace Pc::Pci {
namespace {

uint32_t Address(uint8_t bus, uint8_t device, uint8_t function, uint8_t offset) {
    return 0x80000000u | (static_cast<uint32_t>(bus) << 16) | (static_cast<uint32_t>(device) << 11) |
           (static_cast<uint32_t>(function) << 8) | (offset & 0xFC);
}

uint32_t Read(uint8_t bus, uint8_t device, uint8_t function, uint8_t offset) {
    Out32(0xCF8, Address(bus, device, function, offset));
    return In32(0xCFC);
}

} // namespace

uint32_t Read32(const Function& f, uint8_t offset) { return Read(f.bus, f.device, f.function, offset); }

void Write32(const Function& f, uint8_t offset, uint32_t value) {
    Out32(0xCF8, Address(f.bus, f.device, f.function, offset));
    Out32(0xCFC, value);
}

std::vector<Function> Scan() {
    std::vector<Function> found;
    for (int bus = 0; bus < 256; ++bus) {
        for (int device = 0; device < 32; ++device) {
            const uint32_t id0 = Read(static_cast<uint8_t>(bus), static_cast<uint8_t>(device), 0, 0);
            if ((id0 & 0xFFFF) == 0xFFFF) continue;
            const bool multi = (Read(static_cast<uint8_t>(bus), static_cast<uint8_t>(device), 0, 0x0C) >> 16) & 0x80;
            for (int function = 0; function < (multi ? 8 : 1); ++function) {
                Function f{};
                f.bus = static_cast<uint8_t>(bus);
                f.device = static_cast<uint8_t>(device);
                f.function = static_cast<uint8_t>(function);
                const uint32_t id = Read32(f, 0);
                if ((id & 0xFFFF) == 0xFFFF) continue;
                f.vendorId = static_cast<uint16_t>(id & 0xFFFF);
                f.deviceId = static_cast<uint16_t>(id >> 16);
                const uint32_t classes = Read32(f, 0x08);
                f.classCode = static_cast<uint8_t>(classes >> 24);
                f.subclass = static_cast<uint8_t>(classes >> 16);
                f.progIf = static_cast<uint8_t>(classes >> 8);
                for (int b = 0; b < 6; ++b) f.bars[b] = Read32(f, static_cast<uint8_t>(0x10 + 4 * b));
                found.push_back(f);
            }
        }
    }
    return found;
}

} // namespace Pc::Pci
