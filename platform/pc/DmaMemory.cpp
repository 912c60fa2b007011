/*
 * Over-allocates by the alignment, then zeroes only the aligned part.
 */
#include "platform/pc/DmaMemory.h"

#include <cstring>

namespace Pc {

DmaMemory::DmaMemory(std::size_t size, std::size_t alignment) : raw_(new uint8_t[size + alignment]) {
    const uintptr_t start = reinterpret_cast<uintptr_t>(raw_.get());
    // The alignment must be a power of two: start 0x1003 with alignment 16 gives 0x1010.
    data_ = reinterpret_cast<uint8_t*>((start + alignment - 1) & ~(alignment - 1));
    std::memset(data_, 0, size);
}

} // namespace Pc
