// Formatter for new disks: an MBR holding one FAT32 partition over the whole
// disk, formatted empty. Portable: it writes only through the block device.
// Both are on the disk when they return; what tells that a volume is there
// (the boot sector, then the MBR) is written last.
#pragma once
#include <cstdint>

#include "platform/kit/Machine.h"

namespace Kit::FileSystem::Fat {

// Raises when the disk is too small for FAT32 (MinimumBlankDiskSectors).
void FormatBlankDisk(Kit::Machine::BlockDevice& disk, uint32_t volumeId);

// The smallest disk FormatBlankDisk takes, in sectors (about 33.5 MiB).
uint64_t MinimumBlankDiskSectors();

// An empty FAT32 volume in the sectors [lba, lba + sectorCount).
void FormatFat32(Kit::Machine::BlockDevice& disk, uint64_t lba, uint64_t sectorCount, uint32_t volumeId);

} // namespace Kit::FileSystem::Fat
