// The boot sector's geometry and the file allocation table of one volume:
// FAT12/16/32 entries, cluster chains, allocation; every FAT copy kept equal.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/fat/SectorCache.h"

namespace Kit::FileSystem::Fat {

enum class FatType { Fat12, Fat16, Fat32 };

struct Geometry {
    FatType type = FatType::Fat32;
    uint64_t firstLba = 0;          // of the volume (its boot sector)
    uint64_t sectorCount = 0;       // sectors the volume covers
    uint32_t sectorsPerCluster = 1;
    uint32_t reservedSectors = 1;
    uint32_t fatCount = 2;
    uint32_t fatSectors = 0;        // per copy
    uint32_t rootEntries = 0;       // fixed root of FAT12/16
    uint64_t rootLba = 0;           // fixed root of FAT12/16
    uint32_t rootSectors = 0;
    uint32_t rootCluster = 0;       // FAT32 root directory
    uint64_t dataLba = 0;
    uint32_t clusterCount = 0;      // clusters 2 .. clusterCount + 1
    uint32_t fsInfoSector = 0;      // relative to firstLba; 0 when none

    uint32_t ClusterBytes() const { return sectorsPerCluster * 512; }
    uint64_t ClusterLba(uint32_t cluster) const {
        return dataLba + static_cast<uint64_t>(cluster - 2) * sectorsPerCluster;
    }
};

// The marks every FAT boot sector carries (the jump, the signature): what
// tells a FAT volume from a partition of another kind.
bool HasBootSectorMarks(const uint8_t* sector);
// Reads and checks the boot sector at lba; raises on anything that does not
// describe a usable FAT volume inside the given sectors. Sets *damaged when
// the checks met a directory entry that looks damaged (which proves nothing
// about the boot sector, but calls for the start-up check).
Geometry ReadGeometry(SectorCache& disk, uint64_t lba, uint64_t sectorCount, bool* damaged = nullptr);
// Checks the geometry against the disk (FatLayout.cpp): the FATs, the root
// directory, the data area and FSInfo (fsInfoSector: counted from the
// volume's first sector, 0 when the boot sector names none) are where it
// says. Raises when not; true when an entry it read looks damaged.
bool CheckGeometry(SectorCache& disk, const Geometry& geometry, uint8_t media, uint32_t fsInfoSector);

class FatTable {
public:
    FatTable(SectorCache& disk, const Geometry& geometry);

    bool IsCluster(uint32_t value) const { return value >= 2 && value < geometry_.clusterCount + 2; }
    uint32_t Get(uint32_t cluster);
    // Which FAT copies a change goes to: a change that switches a file from
    // its old contents to its new ones is written to the first copy alone
    // (the one that counts after a crash), and to the others after it.
    enum class Copies { All, First, Others };
    void Set(uint32_t cluster, uint32_t value, Copies copies = Copies::All);
    // True when the cluster's entry lies in one sector: every FAT16 and
    // FAT32 entry, and every FAT12 entry but the few that straddle a sector
    // boundary. Only such an entry changes in one sector write.
    bool EntryInOneSector(uint32_t cluster) const {
        return geometry_.type != FatType::Fat12 || (cluster + cluster / 2) % 512 != 511;
    }
    uint32_t EndOfChain() const;

    // The clusters of a chain in order; raises when it loops, leaves the
    // volume or runs into a free or bad cluster.
    std::vector<uint32_t> Chain(uint32_t first);
    // Allocates count free clusters linked as one chain, appended to the
    // chain ending at tail (0: a new chain). Raises, changing nothing, when
    // the volume has too few free clusters.
    // A cluster freed earlier in the same operation is never handed out: its
    // old owner still points at it on the disk until the commit.
    std::vector<uint32_t> Allocate(uint32_t count, uint32_t tail);
    void Free(const std::vector<uint32_t>& clusters);
    uint32_t FreeCount();
    // Free clusters that Allocate may hand out in this operation.
    uint32_t Available();
    // Free clusters never to be handed out (sorted): a damaged chain may
    // hold data there.
    void Hold(std::vector<uint32_t> clusters) { held_ = std::move(clusters); }

    // The clean-shutdown flag of FAT16 and FAT32 (in the second FAT entry);
    // FAT12 has none and reads as never cleanly shut down.
    bool HasCleanFlag() const { return geometry_.type != FatType::Fat12; }
    void SetMarkedClean(bool clean);
    // The FAT32 FSInfo free count and next-free hint (nothing on FAT12/16);
    // Unknown is the value that tells readers to count for themselves.
    static constexpr uint32_t Unknown = 0xFFFFFFFF;
    void SetInfo(uint32_t freeCount, uint32_t nextFree);
    uint32_t NextFree() const { return nextFree_; }

    // In-memory counters follow the cache's commit and rollback. A commit
    // that fails leaves the disk holding part of the operation, so the free
    // count is taken again from the disk when next needed.
    SectorCache::Outcome Commit();
    void Rollback();

private:
    void CountFree();

    SectorCache& disk_;
    Geometry geometry_;
    uint32_t freeCount_ = 0;
    bool freeKnown_ = false;
    uint32_t nextFree_ = 2;
    uint32_t committedFree_ = 0;
    uint32_t committedNext_ = 2;
    std::vector<uint32_t> freedNow_;   // freed in this operation, sorted lazily
    std::vector<uint32_t> held_;
};

} // namespace Kit::FileSystem::Fat
