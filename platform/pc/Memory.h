// Physical memory: the usable RAM from the loader's map, the heap placed in
// it, and the page tables (everything mapped one to one, but the null page
// and the guard page below the boot stack).
#pragma once
#include <cstdint>

#include "platform/pc/Multiboot.h"

namespace Pc::Memory {

struct Layout {
    uint32_t ramMegabytes = 0; // the usable RAM of the loader's map, all of it, in MB rounded up
    uint64_t lowRamEnd = 0;    // where the usable RAM below 4 GiB ends
    uintptr_t heapStart = 0;
    uintptr_t heapEnd = 0;
};

// What the loader's memory map (length bytes at map) says: the usable RAM in
// all, each byte once however the regions overlap; where the usable RAM
// below 4 GiB ends; and the end of the usable region that holds address (0
// when none does).
struct MapSummary {
    uint64_t usableBytes = 0;
    uint64_t lowRamEnd = 0;
    uint64_t regionEndAt = 0;
};
MapSummary SummarizeMap(const uint8_t* map, uint32_t length, uint64_t address);

// Finds the RAM and places the heap after the kernel. Stops the machine
// with a report when the loader gave no memory map or too little memory.
Layout Discover(const Multiboot::Info* info);
void EnablePaging(const Layout& layout);

} // namespace Pc::Memory
