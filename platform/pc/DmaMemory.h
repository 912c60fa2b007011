// Memory for bus-master devices, shared by the drivers that hand the
// hardware addresses of their buffers and descriptor rings.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

namespace Pc {

// Memory a bus-master device reads and writes: zeroed, aligned as the
// device needs, and never moved or freed while the machine runs. All memory
// is mapped one to one, so its address is also the one the device uses.
class DmaMemory {
public:
    DmaMemory(std::size_t size, std::size_t alignment);
    uint8_t* Data() const { return data_; }
    uint32_t Physical() const { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(data_)); }

private:
    std::unique_ptr<uint8_t[]> raw_;
    uint8_t* data_;
};

} // namespace Pc
