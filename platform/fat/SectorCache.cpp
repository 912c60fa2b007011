// Sector cache between a disk and the FAT driver: keeps FAT and directory
// sectors in memory; changes are held only until the operation commits.
#include "fat/SectorCache.h"

#include <cstring>
#include <vector>

#include "kit/Exception.h"

namespace Kit::FileSystem::Fat {

void SectorCache::CheckRange(uint64_t lba, uint64_t count) const {
    if (lba > sectorCount_ || count > sectorCount_ - lba)
        throw Kit::Exception("Disk access beyond the end of the disk");
}

SectorCache::Slot& SectorCache::Load(uint64_t lba, bool fill) {
    auto it = slots_.find(lba);
    if (it != slots_.end()) return it->second;
    CheckRange(lba, 1);
    Slot slot;
    if (fill) device_.Read(lba, 1, slot.data.data());
    else slot.data.fill(0);
    return slots_.emplace(lba, slot).first->second;
}

const uint8_t* SectorCache::Read(uint64_t lba) { return Load(lba, true).data.data(); }

uint8_t* SectorCache::Modify(uint64_t lba) {
    Slot& slot = Load(lba, true);
    slot.dirty = true;
    return slot.data.data();
}

uint8_t* SectorCache::ModifyZeroed(uint64_t lba) {
    Slot& slot = Load(lba, false);
    slot.data.fill(0);
    slot.dirty = true;
    return slot.data.data();
}

void SectorCache::ReadDirect(uint64_t lba, uint32_t count, uint8_t* buffer) {
    CheckRange(lba, count);
    device_.Read(lba, count, buffer);
    // Uncommitted metadata in the range wins over the disk.
    for (auto it = slots_.lower_bound(lba); it != slots_.end() && it->first < lba + count; ++it)
        if (it->second.dirty)
            std::memcpy(buffer + (it->first - lba) * Kit::Machine::BlockDevice::SectorSize,
                        it->second.data.data(), Kit::Machine::BlockDevice::SectorSize);
}

void SectorCache::WriteDirect(uint64_t lba, uint32_t count, const uint8_t* buffer) {
    CheckRange(lba, count);
    // A cluster that once held a directory may now hold file data.
    slots_.erase(slots_.lower_bound(lba), slots_.lower_bound(lba + count));
    device_.Write(lba, count, buffer);
}

void SectorCache::Commit() {
    constexpr std::size_t size = Kit::Machine::BlockDevice::SectorSize;
    std::vector<uint8_t> run;
    uint64_t runStart = 0;
    auto writeRun = [&] {
        if (!run.empty()) device_.Write(runStart, static_cast<uint32_t>(run.size() / size), run.data());
        run.clear();
    };
    for (auto& [lba, slot] : slots_) {
        if (!slot.dirty) continue;
        if (run.empty() || lba != runStart + run.size() / size || run.size() >= 256 * size) {
            writeRun();
            runStart = lba;
        }
        run.insert(run.end(), slot.data.begin(), slot.data.end());
        slot.dirty = false;
    }
    writeRun();
    if (slots_.size() > MaxCleanSlots) slots_.clear();
}

void SectorCache::Rollback() {
    for (auto it = slots_.begin(); it != slots_.end();)
        it = it->second.dirty ? slots_.erase(it) : std::next(it);
}

} // namespace Kit::FileSystem::Fat
