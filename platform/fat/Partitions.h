// MBR partition table: the primary partitions of a disk, in table order.
// A disk without a valid table (or a whole-disk FAT boot sector) has none.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/fat/SectorCache.h"

namespace Kit::FileSystem::Fat {

struct Partition {
    uint8_t type = 0;
    uint64_t firstLba = 0;
    uint64_t sectorCount = 0;
};

// Non-empty entries of the partition table in table order. Entries reaching
// past the end of the disk are clipped to nothing (sectorCount 0).
std::vector<Partition> ReadPartitions(SectorCache& disk);

// Writes a table with the given entries (at most four) into sector 0.
void WritePartitionTable(uint8_t* sector0, const std::vector<Partition>& partitions, uint32_t diskSignature);

} // namespace Kit::FileSystem::Fat
