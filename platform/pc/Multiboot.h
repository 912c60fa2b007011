// What a multiboot (version 1) loader hands the kernel.
#pragma once
#include <cstdint>

namespace Pc::Multiboot {

constexpr uint32_t LoaderMagic = 0x2BADB002;

struct [[gnu::packed]] Info {
    uint32_t flags;
    uint32_t memLower, memUpper; // KB below 1 MiB and above it (flag bit 0)
    uint32_t bootDevice;
    uint32_t commandLine;        // flag bit 2
    uint32_t moduleCount, moduleAddress;
    uint32_t symbols[4];
    uint32_t mapLength, mapAddress; // flag bit 6
};

struct [[gnu::packed]] MapEntry {
    uint32_t size; // of the rest of the entry
    uint64_t base;
    uint64_t length;
    uint32_t type;
};
constexpr uint32_t Usable = 1; // the map entry type of RAM the kernel may use

} // namespace Pc::Multiboot
