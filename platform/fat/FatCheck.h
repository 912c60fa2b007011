// The check a volume gets at mount when it was not shut down cleanly (a
// FAT12 volume, which has no clean-shutdown flag, at every mount; and any
// volume whose checks at mount met a damaged directory entry): what a
// crash of ours can leave behind is repaired; when anything else is found,
// nothing at all is changed: it is reported and left for a disk check.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/fat/FatTable.h"

namespace Kit::FileSystem::Fat {

struct CheckReport {
    bool ran = false;
    uint32_t lostClusters = 0;     // taken in the FAT, reached by no entry: freed
    uint32_t filesCut = 0;         // chain and size made to agree
    uint32_t strayLongNames = 0;   // long-name pieces without their entry: erased
    bool fatCopiesMerged = false;  // the other copies made equal to the first
    bool freeCountFixed = false;   // the FAT32 FSInfo free count
    std::vector<std::string> damage; // left alone, one text each
    std::string skipped;           // why the check could not run, if it could not
    // Free clusters that a damaged chain runs into: they may hold its data,
    // so nothing is written there until a disk check has decided.
    std::vector<uint32_t> held;

    bool Repaired() const {
        return lostClusters || filesCut || strayLongNames || fatCopiesMerged || freeCountFixed;
    }
    // "3 lost clusters freed, FAT copies made equal", for the boot line.
    std::string RepairText() const;
};

// True for FAT12, and for a FAT16/32 volume whose flag says it is in use.
bool NeedsStartCheck(SectorCache& disk, const Geometry& geometry);

// Checks the whole volume and writes the repairs, crash-safe in their own
// order, only when it found nothing but what a crash leaves. Memory: the FAT
// and a byte per cluster, within a share of the machine's memory (beyond it
// the check is skipped and says so), and a few bytes per directory entry of
// one directory at a time. Never raises (a failure is reported as skipped).
CheckReport CheckAndRepair(SectorCache& disk, const Geometry& geometry);

} // namespace Kit::FileSystem::Fat
