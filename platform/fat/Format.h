// Formatter for new disks: an MBR holding one FAT32 partition over the whole
// disk, formatted empty. Portable: it writes only through the block device.
#pragma once
#include <cstdint>

#include "kit/Machine.h"

namespace Kit::FileSystem::Fat {

// Raises when the disk is too small for FAT32 (about 33 MiB at least).
void FormatBlankDisk(Kit::Machine::BlockDevice& disk, uint32_t volumeId);

// An empty FAT32 volume in the sectors [lba, lba + sectorCount).
void FormatFat32(Kit::Machine::BlockDevice& disk, uint64_t lba, uint64_t sectorCount, uint32_t volumeId);

} // namespace Kit::FileSystem::Fat
