// Formatter for new disks: an MBR holding one FAT32 partition over the whole
// disk, formatted empty. Portable: it writes only through the block device.
#include "platform/fat/Format.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/fat/Bytes.h"
#include "platform/fat/Layout.h"
#include "platform/fat/Partitions.h"
#include "platform/kit/Exception.h"

namespace Kit::FileSystem::Fat {

namespace {
constexpr uint32_t Reserved = 32;
constexpr uint32_t FatCopies = 2;
constexpr uint32_t BackupBootSector = 6;
constexpr uint64_t BlankDiskPartitionStart = 2048; // 1 MiB in, where partitioning tools put it
constexpr uint64_t MinimumClusters = 65525;         // fewer makes a FAT16 volume

uint32_t ClusterSectorsFor(uint64_t sectorCount) {
    const uint64_t mb = sectorCount / 2048;
    if (mb <= 260) return 1;
    if (mb <= 8 * 1024) return 8;
    if (mb <= 16 * 1024) return 16;
    if (mb <= 32 * 1024) return 32;
    return 64;
}

struct Fat32Size {
    uint32_t perCluster = 1;
    uint32_t fatSectors = 1;
    uint64_t clusters = 0; // 0 when not even the FATs fit
};

Fat32Size SizeFat32(uint64_t sectorCount) {
    Fat32Size size;
    size.perCluster = ClusterSectorsFor(sectorCount);
    // The FAT must cover the clusters that remain after it: settle on a size.
    while (true) {
        uint64_t metadata = Reserved + static_cast<uint64_t>(FatCopies) * size.fatSectors;
        if (metadata >= sectorCount) return Fat32Size{};
        size.clusters = (sectorCount - metadata) / size.perCluster;
        uint32_t need = static_cast<uint32_t>((size.clusters + 2) * 4 / 512 + ((size.clusters + 2) * 4 % 512 ? 1 : 0));
        if (need <= size.fatSectors) return size;
        size.fatSectors = need;
    }
}

void WriteZeros(Kit::Machine::BlockDevice& disk, uint64_t lba, uint64_t count) {
    std::vector<uint8_t> zeros(256 * 512, 0);
    while (count) {
        uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(count, 256));
        disk.Write(lba, n, zeros.data());
        lba += n;
        count -= n;
    }
}
} // namespace

void FormatFat32(Kit::Machine::BlockDevice& disk, uint64_t lba, uint64_t sectorCount, uint32_t volumeId) {
    if (sectorCount > 0xFFFFFFFFull) throw Kit::Exception("Partition too large for FAT32");
    const Fat32Size size = SizeFat32(sectorCount);
    if (size.clusters < MinimumClusters) throw Kit::Exception("Disk too small for FAT32");
    const uint32_t perCluster = size.perCluster;
    const uint32_t fatSectors = size.fatSectors;
    const uint64_t clusters = size.clusters;

    uint8_t boot[512] = {};
    boot[BpbJump] = 0xEB; boot[BpbJump + 1] = 0x58; boot[BpbJump + 2] = 0x90;
    std::memcpy(boot + BpbOemName, "NORVIXOS", 8);
    PutLe16(boot + BpbBytesPerSector, 512);
    boot[BpbSectorsPerCluster] = static_cast<uint8_t>(perCluster);
    PutLe16(boot + BpbReservedSectors, Reserved);
    boot[BpbFatCount] = FatCopies;
    boot[BpbMedia] = 0xF8;
    PutLe16(boot + BpbSectorsPerTrack, 63);
    PutLe16(boot + BpbHeads, 255);
    PutLe32(boot + BpbHiddenSectors, static_cast<uint32_t>(lba));
    PutLe32(boot + BpbTotalSectors32, static_cast<uint32_t>(sectorCount));
    PutLe32(boot + BpbFatSectors32, fatSectors);
    PutLe32(boot + BpbRootCluster, 2);
    PutLe16(boot + BpbFsInfoSector, 1);
    PutLe16(boot + BpbBackupBootSector, BackupBootSector);
    boot[BpbDriveNumber32] = 0x80;
    boot[BpbBootSignature32] = 0x29;
    PutLe32(boot + BpbVolumeId32, volumeId);
    std::memcpy(boot + BpbVolumeLabel32, "NO NAME    ", 11);
    std::memcpy(boot + BpbFileSystemType32, "FAT32   ", 8);
    // Not bootable: the boot code halts.
    boot[BpbBootCode32] = 0xF4; boot[BpbBootCode32 + 1] = 0xEB; boot[BpbBootCode32 + 2] = 0xFD;
    boot[SectorSignature] = 0x55; boot[SectorSignature + 1] = 0xAA;

    uint8_t info[512] = {};
    PutLe32(info + FsInfoLeadSignature, FsInfoLeadMagic);
    PutLe32(info + FsInfoStructSignature, FsInfoStructMagic);
    PutLe32(info + FsInfoFreeCount, static_cast<uint32_t>(clusters - 1)); // the root holds cluster 2
    PutLe32(info + FsInfoNextFree, 2);
    info[SectorSignature] = 0x55; info[SectorSignature + 1] = 0xAA;

    const uint64_t dataLba = lba + Reserved + static_cast<uint64_t>(FatCopies) * fatSectors;
    WriteZeros(disk, lba, dataLba - lba + perCluster);
    uint8_t fat[512] = {};
    PutLe32(fat, 0x0FFFFFF8);
    PutLe32(fat + 4, 0x0FFFFFFF);
    PutLe32(fat + 8, 0x0FFFFFFF);
    for (uint32_t copy = 0; copy < FatCopies; ++copy)
        disk.Write(lba + Reserved + static_cast<uint64_t>(copy) * fatSectors, 1, fat);
    disk.Write(lba + 1, 1, info);
    disk.Write(lba + BackupBootSector + 1, 1, info);
    disk.Write(lba + BackupBootSector, 1, boot);
    // Last: the volume exists only once all else is on the disk.
    disk.Flush();
    disk.Write(lba, 1, boot);
    disk.Flush();
}

uint64_t MinimumBlankDiskSectors() {
    // Clusters of one sector (the size small disks get) and a FAT for the
    // fewest clusters make a lower bound; the sizing above settles on a
    // slightly larger FAT, so step up from there.
    const uint64_t fatSectors = ((MinimumClusters + 2) * 4 + 511) / 512;
    uint64_t count = Reserved + FatCopies * fatSectors + MinimumClusters;
    while (SizeFat32(count).clusters < MinimumClusters) ++count;
    return BlankDiskPartitionStart + count;
}

void FormatBlankDisk(Kit::Machine::BlockDevice& disk, uint32_t volumeId) {
    const uint64_t total = disk.SectorCount();
    const uint64_t start = BlankDiskPartitionStart;
    if (total < MinimumBlankDiskSectors()) {
        const uint64_t mb = (MinimumBlankDiskSectors() + 2047) / 2048;
        throw Kit::Exception("Disk too small for FAT32: a blank disk needs at least " + std::to_string(mb) + " MB");
    }
    const uint64_t count = std::min<uint64_t>(total - start, 0xFFFFFFFFull);
    FormatFat32(disk, start, count, volumeId);
    uint8_t mbr[512] = {};
    Partition p;
    p.type = 0x0C; // FAT32, LBA addressed
    p.firstLba = start;
    p.sectorCount = count;
    WritePartitionTable(mbr, {p}, volumeId);
    disk.Write(0, 1, mbr);
    disk.Flush();
}

} // namespace Kit::FileSystem::Fat
