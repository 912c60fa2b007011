#include "platform/pc/Memory.h"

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

[[noreturn]] void Fail(const char* problem) {
    const char* lines[] = {problem, "The machine has been halted."};
    ShowPanic(lines, 2);
}

} // namespace

Layout Discover(const Multiboot::Info* info) {
    Layout layout;
    const uintptr_t kernelEnd = (reinterpret_cast<uintptr_t>(__kernel_end) + 4095) & ~uintptr_t{4095};
    uint64_t top = 0;
    uint64_t heapEnd = 0;
    if (info->flags & (1u << 6)) {
        uint32_t at = info->mapAddress;
        const uint32_t end = info->mapAddress + info->mapLength;
        while (at < end) {
            const auto* e = reinterpret_cast<const Multiboot::MapEntry*>(at);
            if (e->type == 1 && e->length > 0) {
                const uint64_t regionEnd = e->base + e->length;
                if (regionEnd > top) top = regionEnd;
                // The heap is the usable region that holds the kernel's end.
                if (e->base <= kernelEnd && regionEnd > kernelEnd) heapEnd = regionEnd;
            }
            at += e->size + 4;
        }
    } else if (info->flags & 1u) {
        top = 0x100000ull + static_cast<uint64_t>(info->memUpper) * 1024;
        heapEnd = top;
    } else {
        Fail("The boot loader gave no memory map.");
    }
    if (heapEnd > 0xFFFFF000ull) heapEnd = 0xFFFFF000ull;
    if (heapEnd < kernelEnd + 8 * 1024 * 1024) Fail("Too little memory: NorvixOS needs at least 16 MB.");
    layout.heapStart = kernelEnd;
    layout.heapEnd = static_cast<uintptr_t>(heapEnd);
    layout.ramMegabytes = static_cast<uint32_t>((top + 0xFFFFF) >> 20);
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
    const uint64_t ramTop = static_cast<uint64_t>(layout.ramMegabytes) << 20;
    for (uint32_t i = 1; i < 1024; ++i) {
        uint32_t entry = (i << 22) | Present | Writable | Large;
        // Above the RAM live devices' registers: never cached.
        if ((static_cast<uint64_t>(i) << 22) >= ramTop) entry |= NoCache | WriteThrough;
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
