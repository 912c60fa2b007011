// MBR partition table: the primary partitions of a disk, in table order.
// A disk without a valid table (or a whole-disk FAT boot sector) has none.
#include "platform/fat/Partitions.h"

#include <cstring>

#include "platform/fat/Bytes.h"
#include "platform/fat/Layout.h"

namespace Kit::FileSystem::Fat {

namespace {
constexpr std::size_t TableOffset = 446;

// A FAT boot sector sitting at sector 0 also ends in 55 AA; its boot code
// would read as nonsense partitions.
bool LooksLikeBootSector(const uint8_t* s) {
    if (s[BpbJump] != 0xEB && s[BpbJump] != 0xE9) return false;
    uint16_t bytesPerSector = Le16(s + BpbBytesPerSector);
    uint8_t perCluster = s[BpbSectorsPerCluster];
    return bytesPerSector >= 512 && bytesPerSector <= 4096 && (bytesPerSector & (bytesPerSector - 1)) == 0 && perCluster != 0 && (perCluster & (perCluster - 1)) == 0 &&
           Le16(s + BpbReservedSectors) != 0 && s[BpbFatCount] != 0;
}

void PutChs(uint8_t* p, uint64_t lba) {
    // Beyond the reach of CHS addressing the conventional "maximum" is written.
    constexpr uint64_t heads = 255, sectors = 63;
    uint64_t cylinder = lba / (heads * sectors);
    if (cylinder > 1023) {
        p[0] = 0xFE; p[1] = 0xFF; p[2] = 0xFF;
        return;
    }
    uint64_t head = (lba / sectors) % heads;
    uint64_t sector = lba % sectors + 1;
    p[0] = static_cast<uint8_t>(head);
    p[1] = static_cast<uint8_t>(sector | ((cylinder >> 2) & 0xC0));
    p[2] = static_cast<uint8_t>(cylinder & 0xFF);
}
} // namespace

std::vector<Partition> ReadPartitions(SectorCache& disk) {
    std::vector<Partition> result;
    if (disk.SectorCount() == 0) return result;
    const uint8_t* s = disk.Read(0);
    if (s[SectorSignature] != 0x55 || s[SectorSignature + 1] != 0xAA || LooksLikeBootSector(s)) return result;
    for (int i = 0; i < 4; ++i) {
        const uint8_t* e = s + TableOffset + 16 * i;
        if (e[0] != 0x00 && e[0] != 0x80) return {}; // not a partition table
    }
    for (int i = 0; i < 4; ++i) {
        const uint8_t* e = s + TableOffset + 16 * i;
        Partition p;
        p.type = e[4];
        p.firstLba = Le32(e + 8);
        p.sectorCount = Le32(e + 12);
        if (p.type == 0 || p.sectorCount == 0) continue;
        if (p.firstLba == 0 || p.firstLba >= disk.SectorCount() ||
            p.sectorCount > disk.SectorCount() - p.firstLba)
            p.sectorCount = 0;
        result.push_back(p);
    }
    return result;
}

void WritePartitionTable(uint8_t* sector0, const std::vector<Partition>& partitions, uint32_t diskSignature) {
    std::memset(sector0 + TableOffset, 0, 64);
    PutLe32(sector0 + 440, diskSignature);
    PutLe16(sector0 + 444, 0);
    for (std::size_t i = 0; i < partitions.size() && i < 4; ++i) {
        uint8_t* e = sector0 + TableOffset + 16 * i;
        const Partition& p = partitions[i];
        e[0] = 0x00;
        PutChs(e + 1, p.firstLba);
        e[4] = p.type;
        PutChs(e + 5, p.firstLba + p.sectorCount - 1);
        PutLe32(e + 8, static_cast<uint32_t>(p.firstLba));
        PutLe32(e + 12, static_cast<uint32_t>(p.sectorCount));
    }
    sector0[SectorSignature] = 0x55;
    sector0[SectorSignature + 1] = 0xAA;
}

} // namespace Kit::FileSystem::Fat
