// Sector cache between a disk and the FAT driver: keeps FAT and directory
// sectors in memory; changes are held only until the operation commits.
#pragma once
#include <array>
#include <cstdint>
#include <map>

#include "kit/Machine.h"

namespace Kit::FileSystem::Fat {

using Sector = std::array<uint8_t, Kit::Machine::BlockDevice::SectorSize>;

// Metadata goes through Read/Modify and reaches the disk at Commit (every
// public file operation commits before it returns, so the image is always up
// to date between operations). Rollback drops uncommitted changes, which is
// how a failed operation leaves the volume as it was. File contents bypass the
// cache with ReadDirect/WriteDirect.
class SectorCache {
public:
    explicit SectorCache(Kit::Machine::BlockDevice& device) : device_(device) {}

    uint64_t SectorCount() const { return sectorCount_; }
    const uint8_t* Read(uint64_t lba);
    uint8_t* Modify(uint64_t lba);           // marks the sector changed
    uint8_t* ModifyZeroed(uint64_t lba);     // a sector to be overwritten whole

    void ReadDirect(uint64_t lba, uint32_t count, uint8_t* buffer);
    void WriteDirect(uint64_t lba, uint32_t count, const uint8_t* buffer);

    void Commit();
    void Rollback();

private:
    struct Slot {
        Sector data;
        bool dirty = false;
    };
    Slot& Load(uint64_t lba, bool fill);
    void CheckRange(uint64_t lba, uint64_t count) const;

    Kit::Machine::BlockDevice& device_;
    uint64_t sectorCount_ = device_.SectorCount();
    std::map<uint64_t, Slot> slots_;
    static constexpr std::size_t MaxCleanSlots = 32768; // 16 MiB
};

} // namespace Kit::FileSystem::Fat
