// The PC's reading of the loader's memory map: how much RAM there is, where
// the RAM below 4 GiB ends, and the region the heap goes in, for maps as
// firmwares give them (with the PCI hole, overlapping or repeated regions,
// other types, odd entry sizes).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/pc/Memory.h"

namespace {

using Pc::Memory::SummarizeMap;

constexpr uint64_t MiB = 1ull << 20, GiB = 1ull << 30;
constexpr uint32_t Usable = 1, Reserved = 2, AcpiData = 3, Nvs = 4, Bad = 5;

struct Region {
    uint64_t base, length;
    uint32_t type;
    uint32_t extra = 0; // bytes a loader adds after the standard fields
};

std::vector<uint8_t> Map(const std::vector<Region>& regions) {
    std::vector<uint8_t> bytes;
    for (const Region& r : regions) {
        Pc::Multiboot::MapEntry e{static_cast<uint32_t>(sizeof e - 4 + r.extra), r.base, r.length, r.type};
        const auto* p = reinterpret_cast<const uint8_t*>(&e);
        bytes.insert(bytes.end(), p, p + sizeof e);
        bytes.insert(bytes.end(), r.extra, 0xEE);
    }
    return bytes;
}

TEST(PcMemoryMap, CountsTheUsableRamOnceWhereverItLies) {
    const uint64_t kernelEnd = 3 * MiB;
    struct Case {
        const char* name;
        std::vector<Region> regions;
        uint64_t usable, lowRamEnd, heapRegionEnd;
    } cases[] = {
        {"RAM on both sides of the PCI hole (4096 MB)",
         {{0, 0x9FC00, Usable},
          {0x9FC00, 0x400, Reserved},
          {0xF0000, 0x10000, Reserved},
          {MiB, 0xBFFE0000 - MiB, Usable},
          {0xBFFE0000, 0x20000, Reserved},
          {0xFFFC0000, 0x40000, Reserved},
          {4 * GiB, GiB, Usable}},
         0x9FC00 + 0xBFFE0000 - MiB + GiB, 0xBFFE0000, 0xBFFE0000},
        {"repeated and overlapping regions count once",
         {{0, 640 * 1024, Usable},
          {MiB, 63 * MiB, Usable},
          {MiB, 63 * MiB, Usable},
          {32 * MiB, 64 * MiB, Usable},
          {40 * MiB, 8 * MiB, Usable}},
         640 * 1024 + 95 * MiB, 96 * MiB, 64 * MiB},
        {"other types and empty regions are not RAM",
         {{MiB, 127 * MiB, Usable},
          {128 * MiB, MiB, AcpiData},
          {129 * MiB, MiB, Nvs},
          {130 * MiB, MiB, Bad},
          {131 * MiB, 0, Usable},
          {3 * GiB, GiB, Reserved}},
         127 * MiB, 128 * MiB, 128 * MiB},
        {"entries longer than the standard fields",
         {{0, 640 * 1024, Usable, 8}, {MiB, 255 * MiB, Usable, 4}},
         640 * 1024 + 255 * MiB, 256 * MiB, 256 * MiB},
        {"no usable region holds the kernel's end",
         {{0, 640 * 1024, Usable}, {16 * MiB, 16 * MiB, Usable}},
         640 * 1024 + 16 * MiB, 32 * MiB, 0},
        {"a region running past the end of the address space",
         {{MiB, 127 * MiB, Usable}, {5 * GiB, ~0ull, Usable}},
         127 * MiB + (~0ull - 5 * GiB), 128 * MiB, 128 * MiB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> map = Map(c.regions);
        const auto summary = SummarizeMap(map.data(), static_cast<uint32_t>(map.size()), kernelEnd);
        EXPECT_EQ(summary.usableBytes, c.usable);
        EXPECT_EQ(summary.lowRamEnd, c.lowRamEnd);
        EXPECT_EQ(summary.regionEndAt, c.heapRegionEnd);
    }
}

TEST(PcMemoryMap, StopsAtTheEndOfTheMap) {
    // A truncated last entry, and a size field that would run far past the
    // map, are not read.
    std::vector<uint8_t> map = Map({{MiB, 63 * MiB, Usable}, {64 * MiB, 64 * MiB, Usable}});
    map.resize(map.size() - 4);
    EXPECT_EQ(SummarizeMap(map.data(), static_cast<uint32_t>(map.size()), 0).usableBytes, 63 * MiB);

    map = Map({{MiB, 63 * MiB, Usable}, {64 * MiB, 64 * MiB, Usable}});
    const uint32_t huge = 0xFFFFFFF0;
    std::memcpy(map.data(), &huge, sizeof huge);
    EXPECT_EQ(SummarizeMap(map.data(), static_cast<uint32_t>(map.size()), 0).usableBytes, 63 * MiB);
    EXPECT_EQ(SummarizeMap(map.data(), 0, 0).usableBytes, 0u);
}

} // namespace
