// The boot sector's geometry and the file allocation table of one volume:
// FAT12/16/32 entries, cluster chains, allocation; every FAT copy kept equal.
#include "platform/fat/FatTable.h"

#include <algorithm>

#include "platform/fat/Bytes.h"
#include "platform/fat/Layout.h"
#include "platform/kit/Exception.h"

namespace Kit::FileSystem::Fat {

namespace {
// Marked noreturn so a check can call it where control must not go on; every message it raises
// starts with the same prefix.
[[noreturn]] void Corrupt(const char* what) { throw Kit::Exception(std::string("Corrupt FAT volume: ") + what); }
// FAT32 entries use the low 28 bits. Reads mask off the top four, and Set keeps whatever the disk
// holds there.
constexpr uint32_t Fat32Mask = 0x0FFFFFFF;
} // namespace

bool HasBootSectorMarks(const uint8_t* s) {
    // Both signature bytes must be 0x55 then 0xAA, and the first byte must be one of the two jump
    // opcodes.
    return s[SectorSignature] == 0x55 && s[SectorSignature + 1] == 0xAA && (s[BpbJump] == 0xEB || s[BpbJump] == 0xE9);
}

Geometry ReadGeometry(SectorCache& disk, uint64_t lba, uint64_t sectorCount, bool* damaged) {
    if (sectorCount < 16) throw Kit::Exception("Partition too small for a FAT volume");
    const uint8_t* s = disk.Read(lba);
    if (!HasBootSectorMarks(s)) throw Kit::Exception("No FAT boot sector");
    Geometry g;
    g.firstLba = lba;
    // A logical sector of 1024, 2048 or 4096 bytes is that many of the
    // disk's 512-byte sectors in a row: every count the boot sector gives in
    // logical sectors is taken here in the disk's, and nothing past this
    // point knows the difference (a FAT entry, a directory slot and a
    // cluster all lie in the disk's sectors as before).
    const uint32_t bytesPerSector = Le16(s + BpbBytesPerSector);
    // The AND test rejects sizes that are not powers of two: 1536 & 1535 = 1024, so 1536 is
    // refused, while 2048 & 2047 = 0.
    if (bytesPerSector < 512 || bytesPerSector > 4096 || (bytesPerSector & (bytesPerSector - 1)) != 0)
        Corrupt("unsupported sector size");
    // For example, 2048-byte logical sectors give a scale of 4, so 8 sectors per cluster become 32
    // disk sectors.
    const uint32_t scale = bytesPerSector / 512;
    const uint32_t perCluster = s[BpbSectorsPerCluster];
    if (perCluster == 0 || (perCluster & (perCluster - 1)) != 0) Corrupt("bad sectors per cluster");
    g.sectorsPerCluster = perCluster * scale;
    const uint8_t media = s[BpbMedia];
    const uint32_t fsInfoField = Le16(s + BpbFsInfoSector);
    const uint32_t reserved = Le16(s + BpbReservedSectors);
    g.fatCount = s[BpbFatCount];
    g.rootEntries = Le16(s + BpbRootEntries);
    // The 16-bit field wins when it is nonzero; only a zero there sends the reader to the 32-bit
    // field. The FAT size below follows the same rule.
    const uint64_t total = Le16(s + BpbTotalSectors16) ? Le16(s + BpbTotalSectors16) : Le32(s + BpbTotalSectors32);
    const uint64_t fatSectors = Le16(s + BpbFatSectors16) ? Le16(s + BpbFatSectors16) : Le32(s + BpbFatSectors32);
    if (reserved == 0 || g.fatCount == 0 || g.fatCount > 4 || fatSectors == 0) Corrupt("bad boot sector fields");
    if (total == 0 || total * scale > sectorCount) Corrupt("volume larger than its partition");
    if (fatSectors * scale > 0xFFFFFFFFull) Corrupt("FAT too large");
    g.reservedSectors = reserved * scale;
    g.fatSectors = static_cast<uint32_t>(fatSectors * scale);
    g.sectorCount = total * scale;
    // The fixed root takes whole logical sectors.
    g.rootSectors = (g.rootEntries * 32 + bytesPerSector - 1) / bytesPerSector * scale;
    uint64_t metadata = g.reservedSectors + static_cast<uint64_t>(g.fatCount) * g.fatSectors + g.rootSectors;
    if (metadata >= g.sectorCount) Corrupt("no room for data");
    uint64_t clusters = (g.sectorCount - metadata) / g.sectorsPerCluster;
    if (clusters == 0) Corrupt("no data clusters");
    // The type follows from the cluster count alone: 4084 clusters give FAT12, 4085 give FAT16,
    // and 65525 give FAT32.
    if (clusters < 4085) g.type = FatType::Fat12;
    else if (clusters < 65525) g.type = FatType::Fat16;
    else g.type = FatType::Fat32;
    if (clusters > 0x0FFFFFF5) Corrupt("too many clusters");
    // A FAT12 entry is 1.5 bytes, so one sector holds 341 entries (512 × 2 / 3). FAT16 holds 256
    // per sector and FAT32 holds 128. The two extra entries checked below are entries 0 and 1,
    // which precede cluster 2.
    uint64_t entriesInFat = g.type == FatType::Fat12   ? g.fatSectors * 512ull * 2 / 3
                            : g.type == FatType::Fat16 ? g.fatSectors * 256ull
                                                       : g.fatSectors * 128ull;
    if (entriesInFat < clusters + 2) Corrupt("FAT too small for the volume");
    g.clusterCount = static_cast<uint32_t>(clusters);
    // On FAT32, rootEntries is forced to 0, which makes rootSectors 0, so dataLba equals rootLba.
    g.rootLba = lba + g.reservedSectors + static_cast<uint64_t>(g.fatCount) * g.fatSectors;
    g.dataLba = g.rootLba + g.rootSectors;
    if (g.type == FatType::Fat32) {
        if (g.rootEntries != 0 || Le16(s + BpbFatSectors16) != 0) Corrupt("FAT32 with a fixed root directory");
        g.rootCluster = Le32(s + BpbRootCluster);
        if (g.rootCluster < 2 || g.rootCluster >= g.clusterCount + 2) Corrupt("root directory outside the volume");
        // FSInfo's fields lie in the first 512 bytes of its logical sector.
        if (fsInfoField >= 1 && fsInfoField < reserved) {
            const uint8_t* f = disk.Read(lba + fsInfoField * scale);
            if (Le32(f + FsInfoLeadSignature) == FsInfoLeadMagic && Le32(f + FsInfoStructSignature) == FsInfoStructMagic)
                g.fsInfoSector = fsInfoField * scale;
        }
    } else if (g.rootEntries == 0) {
        Corrupt("no root directory");
    }
    const bool entryDamaged =
        CheckGeometry(disk, g, media, g.type == FatType::Fat32 && fsInfoField != 0xFFFF ? fsInfoField * scale : 0);
    if (damaged) *damaged = entryDamaged;
    return g;
}

FatTable::FatTable(SectorCache& disk, const Geometry& geometry) : disk_(disk), geometry_(geometry) {
    // The free count comes from the FAT itself. The FSInfo hint is used only as the start of the
    // search, and only when it names a real cluster. The committed copies set here are what
    // Rollback returns to.
    CountFree();
    if (geometry_.fsInfoSector) {
        const uint8_t* f = disk_.Read(geometry_.firstLba + geometry_.fsInfoSector);
        uint32_t hint = Le32(f + FsInfoNextFree);
        if (IsCluster(hint)) nextFree_ = hint;
    }
    committedFree_ = freeCount_;
    committedNext_ = nextFree_;
}

void FatTable::CountFree() {
    // One pass over the first FAT copy, read in large pieces.
    const uint64_t fatLba = geometry_.firstLba + geometry_.reservedSectors;
    const uint32_t last = geometry_.clusterCount + 2;
    freeCount_ = 0;
    freeKnown_ = false;
    if (geometry_.type == FatType::Fat12) {
        // The whole first FAT12 copy is read at once, because an entry may straddle two sectors.
        // Cluster 5 sits at offset 7 and is odd, so it takes the high 12 bits of the 16-bit word
        // there.
        std::vector<uint8_t> fat(static_cast<std::size_t>(geometry_.fatSectors) * 512);
        disk_.ReadDirect(fatLba, geometry_.fatSectors, fat.data());
        for (uint32_t c = 2; c < last; ++c) {
            uint32_t off = c + c / 2;
            uint16_t v = Le16(&fat[off]);
            v = (c & 1) ? v >> 4 : v & 0xFFF;
            if (v == 0) ++freeCount_;
        }
        freeKnown_ = true;
        return;
    }
    const uint32_t width = geometry_.type == FatType::Fat16 ? 2 : 4;
    const uint32_t perSector = 512 / width;
    // Only the sectors holding entries 0 to last − 1 are read, in pieces of up to 256 sectors. A
    // FAT32 volume with last = 1000 reads ceil(1000 / 128) = 8 sectors.
    const uint32_t needed = (last + perSector - 1) / perSector;
    std::vector<uint8_t> chunk(256 * 512);
    for (uint32_t sector = 0; sector < needed; sector += 256) {
        uint32_t n = std::min<uint32_t>(256, needed - sector);
        disk_.ReadDirect(fatLba + sector, n, chunk.data());
        for (uint32_t i = 0; i < n * perSector; ++i) {
            uint32_t c = sector * perSector + i;
            // Entries 0 and 1 are not clusters. The break stops at the padding past the last
            // cluster in the final sector.
            if (c < 2) continue;
            if (c >= last) break;
            uint32_t v = width == 2 ? Le16(&chunk[i * 2]) : (Le32(&chunk[i * 4]) & Fat32Mask);
            if (v == 0) ++freeCount_;
        }
    }
    freeKnown_ = true;
}

uint32_t FatTable::FreeCount() {
    if (!freeKnown_) {
        // After a failed commit this is a fresh count from the disk. The committed count is reset
        // with it, so a later Rollback returns to the true figure.
        CountFree();
        committedFree_ = freeCount_;
    }
    return freeCount_;
}

uint32_t FatTable::EndOfChain() const {
    switch (geometry_.type) {
    case FatType::Fat12: return 0xFFF;
    case FatType::Fat16: return 0xFFFF;
    default: return Fat32Mask;
    }
}

// Reads always go to the first FAT copy, the one Set updates first under Copies::First.
uint32_t FatTable::Get(uint32_t cluster) {
    const uint64_t fatLba = geometry_.firstLba + geometry_.reservedSectors;
    switch (geometry_.type) {
    case FatType::Fat12: {
        uint32_t off = cluster + cluster / 2;
        uint8_t lo = disk_.Read(fatLba + off / 512)[off % 512];
        // The two bytes of a FAT12 entry may lie in different sectors, so each is fetched through
        // its own sector.
        uint8_t hi = disk_.Read(fatLba + (off + 1) / 512)[(off + 1) % 512];
        uint16_t v = static_cast<uint16_t>(lo | (hi << 8));
        return (cluster & 1) ? v >> 4 : v & 0xFFF;
    }
    case FatType::Fat16: {
        uint32_t off = cluster * 2;
        return Le16(disk_.Read(fatLba + off / 512) + off % 512);
    }
    default: {
        uint32_t off = cluster * 4;
        return Le32(disk_.Read(fatLba + off / 512) + off % 512) & Fat32Mask;
    }
    }
}

void FatTable::Set(uint32_t cluster, uint32_t value, Copies copies) {
    const uint32_t from = copies == Copies::Others ? 1 : 0;
    // All writes copies 0 to fatCount − 1, First writes copy 0 alone, and Others writes copies 1
    // onward.
    const uint32_t to = copies == Copies::First ? 1 : geometry_.fatCount;
    for (uint32_t copy = from; copy < to; ++copy) {
        const uint64_t fatLba = geometry_.firstLba + geometry_.reservedSectors +
                                static_cast<uint64_t>(copy) * geometry_.fatSectors;
        switch (geometry_.type) {
        case FatType::Fat12: {
            uint32_t off = cluster + cluster / 2;
            uint8_t* lo = disk_.Modify(fatLba + off / 512) + off % 512;
            uint8_t* hi = disk_.Modify(fatLba + (off + 1) / 512) + (off + 1) % 512;
            // An odd cluster's entry starts in the high nibble of its first byte. The nibble
            // written back beside it belongs to the neighbouring entry and is kept.
            if (cluster & 1) {
                *lo = static_cast<uint8_t>((*lo & 0x0F) | ((value & 0x0F) << 4));
                *hi = static_cast<uint8_t>(value >> 4);
            } else {
                *lo = static_cast<uint8_t>(value);
                *hi = static_cast<uint8_t>((*hi & 0xF0) | ((value >> 8) & 0x0F));
            }
            break;
        }
        case FatType::Fat16: {
            uint32_t off = cluster * 2;
            PutLe16(disk_.Modify(fatLba + off / 512) + off % 512, static_cast<uint16_t>(value));
            break;
        }
        default: {
            uint32_t off = cluster * 4;
            uint8_t* p = disk_.Modify(fatLba + off / 512) + off % 512;
            PutLe32(p, (Le32(p) & ~Fat32Mask) | (value & Fat32Mask));
            break;
        }
        }
    }
}

std::vector<uint32_t> FatTable::Chain(uint32_t first) {
    std::vector<uint32_t> chain;
    // A first cluster of 0 is an empty file and has no chain.
    if (first == 0) return chain;
    const uint32_t end = EndOfChain();
    uint32_t cluster = first;
    while (true) {
        if (!IsCluster(cluster)) Corrupt("cluster chain leaves the volume");
        // A chain cannot be longer than the volume has clusters. Reaching that length without an
        // end mark means the chain loops.
        if (chain.size() >= geometry_.clusterCount) Corrupt("cluster chain loops");
        chain.push_back(cluster);
        uint32_t next = Get(cluster);
        // On FAT16, any value from 0xFFF8 to 0xFFFF ends the chain. The value eight below the end
        // mark is the bad-cluster mark. Other out-of-range values fail the IsCluster test on the
        // next pass.
        if (next >= (end & ~7u)) break;   // end-of-chain marks
        if (next == 0 || next == end - 8) Corrupt("cluster chain runs into a free or bad cluster");
        cluster = next;
    }
    return chain;
}

uint32_t FatTable::Available() {
    const uint32_t free = FreeCount(), withheld = static_cast<uint32_t>(freedNow_.size() + held_.size());
    // The result is clamped at zero, so the unsigned subtraction never wraps.
    return free > withheld ? free - withheld : 0;
}

std::vector<uint32_t> FatTable::Allocate(uint32_t count, uint32_t tail) {
    // freedNow_ is sorted here so it can be binary-searched. held_ is expected to be sorted
    // already, as Hold requires.
    std::sort(freedNow_.begin(), freedNow_.end());
    // This check comes before any Set, so a shortfall leaves the table unchanged.
    if (count > Available()) throw Kit::Exception("Not enough free space on the volume");
    std::vector<uint32_t> result;
    result.reserve(count);
    const uint32_t total = geometry_.clusterCount;
    uint32_t cluster = IsCluster(nextFree_) ? nextFree_ : 2;
    for (uint32_t scanned = 0; result.size() < count && scanned < total; ++scanned) {
        if (Get(cluster) == 0 && !std::binary_search(freedNow_.begin(), freedNow_.end(), cluster) &&
            !std::binary_search(held_.begin(), held_.end(), cluster))
            result.push_back(cluster);
        // The scan wraps from the last cluster back to 2. For example, with nextFree_ = 8, cluster
        // 8 used and 9, 2 and 3 free, a count of 3 gives the chain 9 → 2 → 3 → end.
        cluster = cluster + 1 < total + 2 ? cluster + 1 : 2;
    }
    if (result.size() < count) Corrupt("free cluster count does not match the FAT");
    for (std::size_t i = 0; i < result.size(); ++i)
        Set(result[i], i + 1 < result.size() ? result[i + 1] : EndOfChain());
    if (tail != 0 && !result.empty()) Set(tail, result.front());
    freeCount_ -= count;
    // The next search starts at the last cluster handed out. A count of 0 changes nothing and does
    // not link the tail.
    if (!result.empty()) nextFree_ = result.back();
    return result;
}

void FatTable::Free(const std::vector<uint32_t>& clusters) {
    // This makes sure freeCount_ holds a real count before it is incremented.
    FreeCount();
    for (uint32_t c : clusters) {
        if (Get(c) == 0) continue; // cross-linked chains must not count a cluster twice
        Set(c, 0);
        ++freeCount_;
        // Freed clusters stay withheld from Allocate until Commit clears this list.
        freedNow_.push_back(c);
    }
}

namespace {
// This is bit 15 of entry 1 on FAT16 and bit 27 on FAT32. A set bit marks the volume clean.
uint32_t CleanBit(FatType type) { return type == FatType::Fat16 ? 0x8000u : 0x08000000u; }
} // namespace


void FatTable::SetMarkedClean(bool clean) {
    if (!HasCleanFlag()) return;
    const uint32_t bit = CleanBit(geometry_.type);
    const uint32_t value = Get(1);
    // Entry 1 is written only when the flag really changes, so an unchanged flag leaves no sector
    // to write.
    if (((value & bit) != 0) != clean) Set(1, clean ? value | bit : value & ~bit);
}

void FatTable::SetInfo(uint32_t freeCount, uint32_t nextFree) {
    if (!geometry_.fsInfoSector) return;
    const uint64_t lba = geometry_.firstLba + geometry_.fsInfoSector;
    const uint8_t* f = disk_.Read(lba);
    // Equal values return early, so the FSInfo sector is not marked modified for nothing.
    if (Le32(f + FsInfoFreeCount) == freeCount && Le32(f + FsInfoNextFree) == nextFree) return;
    uint8_t* m = disk_.Modify(lba);
    PutLe32(m + FsInfoFreeCount, freeCount);
    PutLe32(m + FsInfoNextFree, nextFree);
}

SectorCache::Outcome FatTable::Commit() {
    // The list is cleared even when the commit fails. After a commit the freed clusters are free
    // on the disk too.
    freedNow_.clear();
    SectorCache::Outcome outcome;
    try {
        outcome = disk_.Commit();
    } catch (...) {
        // After a failed commit the disk may hold part of the operation. The free count is
        // therefore taken again when next needed, and the committed figures stay as they were.
        freeKnown_ = false;
        nextFree_ = committedNext_;
        throw;
    }
    if (outcome == SectorCache::Outcome::TidyingLost) {
        freeKnown_ = false;
        nextFree_ = committedNext_;
        return outcome;
    }
    committedFree_ = freeCount_;
    committedNext_ = nextFree_;
    return outcome;
}

void FatTable::Rollback() {
    disk_.Rollback();
    freedNow_.clear();
    // This returns the counters to the last successful commit, or to the values from construction
    // or the last recount.
    freeCount_ = committedFree_;
    nextFree_ = committedNext_;
}

} // namespace Kit::FileSystem::Fat
