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

constexpr uint64_t FourGiB = 1ull << 32;

// A usable region of the firmware's map, as [base, end).
struct Range {
    uint64_t base, end;
};
constexpr int MaxRanges = 128;

// The bytes the ranges cover, each counted once: a firmware may list a
// region twice or let two overlap.
uint64_t CoveredBytes(Range* ranges, int count) {
    for (int i = 1; i < count; ++i) {
        const Range r = ranges[i];
        int j = i;
        for (; j > 0 && ranges[j - 1].base > r.base; --j) ranges[j] = ranges[j - 1];
        ranges[j] = r;
    }
    uint64_t total = 0, coveredTo = 0;
    for (int i = 0; i < count; ++i) {
        const uint64_t from = std::max(ranges[i].base, coveredTo);
        if (ranges[i].end > from) total += ranges[i].end - from;
        coveredTo = std::max(coveredTo, ranges[i].end);
    }
    return total;
}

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
        Range ranges[MaxRanges];
        int count = 0;
        uint32_t at = info->mapAddress;
        const uint32_t end = info->mapAddress + info->mapLength;
        while (at < end) {
            const auto* e = reinterpret_cast<const Multiboot::MapEntry*>(at);
            at += e->size + 4;
            if (e->type != Multiboot::Usable || e->length == 0) continue;
            const uint64_t regionEnd = e->base + e->length < e->base ? ~0ull : e->base + e->length;
            // Below 4 GiB the RAM ends where the devices' registers begin.
            if (e->base < FourGiB) layout.lowRamEnd = std::max(layout.lowRamEnd, std::min(regionEnd, FourGiB));
            // The heap is the usable region that holds the kernel's end.
            if (e->base <= kernelEnd && regionEnd > kernelEnd) heapEnd = regionEnd;
            if (count < MaxRanges) {
                ranges[count++] = Range{e->base, regionEnd};
            } else {
                usable += regionEnd - e->base; // a map this long is not expected; count the rest as given
            }
        }
        usable += CoveredBytes(ranges, count);
    } else if (info->flags & 1u) {
        usable = static_cast<uint64_t>(info->memLower + info->memUpper) * 1024;
        heapEnd = 0x100000ull + static_cast<uint64_t>(info->memUpper) * 1024;
        layout.lowRamEnd = std::min(heapEnd, FourGiB);
    } else {
        Fail("The boot loader gave no memory map.");
    }
    if (heapEnd > 0xFFFFF000ull) heapEnd = 0xFFFFF000ull;
    if (heapEnd < kernelEnd + 8 * 1024 * 1024) Fail("Too little memory: NorvixOS needs at least 16 MB.");
    layout.heapStart = kernelEnd;
    layout.heapEnd = static_cast<uintptr_t>(heapEnd);
    // The amount of RAM, not the address where it ends: on a machine with
    // more than about 3 GB, part of it sits above 4 GiB, past the hole the
    // PCI devices' registers leave below 4 GiB.
    layout.ramMegabytes = static_cast<uint32_t>((usable + 0xFFFFF) >> 20);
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
