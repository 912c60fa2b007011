#include "platform/pc/Memory.h"

#include <algorithm>

#include "platform/pc/Pc.h"

extern "C" {
extern char __kernel_end[];
extern char __stack_guard[];
}

namespace Pc::Memory {
namespace {

alignas(4096) uint32_t pageDirectory[1024];
alignas(4096) uint32_t firstTable[1024]; // the first 4 MiB in 4 KiB pages

constexpr uint32_t Present = 1, Writable = 2, WriteThrough = 8, NoCache = 16, Large = 0x80;

// The least memory NorvixOS runs in, counted as the machine counts it (the
// figure the system shows as its RAM), so that the check and its message
// cannot part: past the kernel it leaves a heap of over 8 MB, which holds
// the largest things the system keeps at once (the start-up check's FAT
// and cluster states, a listing of a directory of 16,000 long names, the
// network card's buffers) with room to spare.
constexpr uint32_t LeastMegabytes = 11;
constexpr const char* TooLittle = "Too little memory: NorvixOS needs at least 11 MB.";

[[noreturn]] void Fail(const char* problem) {
    const char* lines[] = {problem, "The machine has been halted."};
    ShowPanic(lines, 2);
}

} // namespace

Layout Discover(const Multiboot::Info* info) {
    Layout layout;
    const uintptr_t kernelEnd = (reinterpret_cast<uintptr_t>(__kernel_end) + 4095) & ~uintptr_t{4095};
    uint64_t usable = 0;
    uint64_t heapEnd = 0;
    if (info->flags & (1u << 6)) {
        const MapSummary map =
            SummarizeMap(reinterpret_cast<const uint8_t*>(info->mapAddress), info->mapLength, kernelEnd);
        usable = map.usableBytes;
        layout.lowRamEnd = map.lowRamEnd;
        // The heap is the usable region that holds the kernel's end.
        heapEnd = map.regionEndAt;
    } else if (info->flags & 1u) {
        usable = static_cast<uint64_t>(info->memLower + info->memUpper) * 1024;
        heapEnd = 0x100000ull + static_cast<uint64_t>(info->memUpper) * 1024;
        layout.lowRamEnd = std::min(heapEnd, uint64_t{1} << 32);
    } else {
        Fail("The boot loader gave no memory map.");
    }
    if (heapEnd > 0xFFFFF000ull) heapEnd = 0xFFFFF000ull;
    // The amount of RAM, not the address where it ends: on a machine with
    // more than about 3 GB, part of it sits above 4 GiB, past the hole the
    // PCI devices' registers leave below 4 GiB.
    layout.ramMegabytes = static_cast<uint32_t>((usable + 0xFFFFF) >> 20);
    if (layout.ramMegabytes < LeastMegabytes || heapEnd <= kernelEnd) Fail(TooLittle);
    layout.heapStart = kernelEnd;
    layout.heapEnd = static_cast<uintptr_t>(heapEnd);
    return layout;
}

void EnablePaging(const Layout& layout) {
    const uint32_t guard = reinterpret_cast<uint32_t>(__stack_guard);
    if (guard >= 0x400000) Fail("The kernel is too large for its first page table.");
    for (uint32_t i = 0; i < 1024; ++i) firstTable[i] = (i << 12) | Present | Writable;
    // A null pointer and a stack that runs over its end fault at once.
    firstTable[0] = 0;
    firstTable[guard >> 12] = 0;
    pageDirectory[0] = reinterpret_cast<uint32_t>(firstTable) | Present | Writable;
    for (uint32_t i = 1; i < 1024; ++i) {
        uint32_t entry = (i << 22) | Present | Writable | Large;
        // Above the RAM live devices' registers: never cached.
        if ((static_cast<uint64_t>(i) << 22) >= layout.lowRamEnd) entry |= NoCache | WriteThrough;
        pageDirectory[i] = entry;
    }
    asm volatile(
        "mov %%cr4, %%eax\n"
        "or $0x10, %%eax\n" // 4 MiB pages
        "mov %%eax, %%cr4\n"
        "mov %0, %%cr3\n"
        "mov %%cr0, %%eax\n"
        "or $0x80010000, %%eax\n" // paging, and write protection in the kernel too
        "mov %%eax, %%cr0\n"
        :
        : "r"(pageDirectory)
        : "eax", "memory");
}

} // namespace Pc::Memory
