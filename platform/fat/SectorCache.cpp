// Sector cache between a disk and the FAT driver: keeps FAT and directory
// sectors in memory; changes are held only until the operation commits, and
// then reach the disk in the order the operation asked for.
#include "platform/fat/SectorCache.h"

#include <algorithm>
#include <cstring>

#include "platform/kit/Exception.h"

namespace Kit::FileSystem::Fat {

namespace {
constexpr std::size_t SectorSize = Kit::Machine::BlockDevice::SectorSize;
constexpr std::size_t MaxRunSectors = 256;
} // namespace

// Clean sectors kept between operations: a sixteenth of the machine's
// memory, at most 16 MiB.
std::size_t SectorCache::MaxCleanSlots() {
    const std::size_t bySize = static_cast<std::size_t>(Kit::Machine::Current().ramMegabytes) * 128;
    return std::min<std::size_t>(bySize, 32768);
}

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

SectorCache::Slot& SectorCache::Touch(uint64_t lba, bool fill) {
    Slot& slot = Load(lba, fill);
    if (!slot.pending) {
        slot.pending = true;
        touched_.push_back(lba);
    }
    if (!slot.open) {
        slot.open = true;
        open_.push_back(lba);
    }
    return slot;
}

const uint8_t* SectorCache::Read(uint64_t lba) { return Load(lba, true).data.data(); }

uint8_t* SectorCache::Modify(uint64_t lba) { return Touch(lba, true).data.data(); }

uint8_t* SectorCache::ModifyZeroed(uint64_t lba) {
    Slot& slot = Touch(lba, false);
    slot.data.fill(0);
    return slot.data.data();
}

void SectorCache::ReadDirect(uint64_t lba, uint32_t count, uint8_t* buffer) {
    CheckRange(lba, count);
    device_.Read(lba, count, buffer);
    // Uncommitted metadata in the range wins over the disk.
    for (auto it = slots_.lower_bound(lba); it != slots_.end() && it->first < lba + count; ++it)
        if (it->second.pending)
            std::memcpy(buffer + (it->first - lba) * SectorSize, it->second.data.data(), SectorSize);
}

void SectorCache::WriteDirect(uint64_t lba, uint32_t count, const uint8_t* buffer) {
    CheckRange(lba, count);
    auto first = slots_.lower_bound(lba), last = slots_.lower_bound(lba + count);
    // Contents go only into clusters the operation took from the free ones;
    // a pending sector there would be written over them at the commit.
    for (auto it = first; it != last; ++it)
        if (it->second.pending) throw Kit::Exception("File data would overwrite uncommitted metadata");
    // A cluster that once held a directory may now hold file data.
    slots_.erase(first, last);
    Put(lba, count, buffer);
    directOpen_ = true;
}

void SectorCache::Erase(uint64_t lba, uint32_t count) {
    CheckRange(lba, count);
    auto first = slots_.lower_bound(lba), last = slots_.lower_bound(lba + count);
    for (auto it = first; it != last; ++it)
        if (it->second.pending) throw Kit::Exception("Erasing would overwrite uncommitted metadata");
    slots_.erase(first, last);
    if (count) zerosOpen_.emplace_back(lba, count);
}

void SectorCache::Put(uint64_t lba, uint32_t count, const uint8_t* buffer) {
    if (flushFirst_) Flush();
    device_.Write(lba, count, buffer);
    unflushed_ = true;
}

void SectorCache::Flush() {
    if (!unflushed_) return;
    try {
        device_.Flush();
    } catch (...) {
        flushFailed_ = true;
        throw;
    }
    unflushed_ = false;
    flushFirst_ = false;
}

void SectorCache::Barrier() {
    // Direct writes alone make a group too, of no sectors: the flush after it
    // puts them on the disk before the next group.
    if (open_.empty() && !directOpen_ && zerosOpen_.empty()) return;
    directOpen_ = false;
    std::sort(open_.begin(), open_.end());
    Group group;
    group.sectors.reserve(open_.size());
    for (uint64_t lba : open_) {
        Slot& slot = slots_.at(lba);
        slot.open = false;
        group.sectors.emplace_back(lba, slot.data);
    }
    open_.clear();
    group.zeros = std::move(zerosOpen_);
    zerosOpen_.clear();
    groups_.push_back(std::move(group));
}

bool SectorCache::ChangedOtherThan(uint64_t lba) const {
    return open_.size() > 1 || (open_.size() == 1 && open_.front() != lba);
}

void SectorCache::MarkDecisive() {
    Barrier();
    decisive_ = groups_.size();
}

void SectorCache::WriteGroup(const Group& group) {
    std::vector<uint8_t> run;
    uint64_t runStart = 0;
    auto writeRun = [&] {
        if (!run.empty()) Put(runStart, static_cast<uint32_t>(run.size() / SectorSize), run.data());
        run.clear();
    };
    for (const auto& [lba, data] : group.sectors) {
        if (run.empty() || lba != runStart + run.size() / SectorSize || run.size() >= MaxRunSectors * SectorSize) {
            writeRun();
            runStart = lba;
        }
        run.insert(run.end(), data.begin(), data.end());
    }
    writeRun();
    if (group.zeros.empty()) return;
    std::vector<uint8_t> zeros;
    for (const auto& [lba, count] : group.zeros) {
        for (uint32_t done = 0; done < count;) {
            const auto n = static_cast<uint32_t>(std::min<std::size_t>(count - done, MaxRunSectors));
            zeros.resize(std::max(zeros.size(), n * SectorSize), 0);
            Put(lba + done, n, zeros.data());
            done += n;
        }
    }
}

SectorCache::Outcome SectorCache::Commit() {
    Barrier();
    const std::size_t decisive = decisive_ ? decisive_ : groups_.size();
    // A failure decides the outcome by the group it may have left off the
    // disk: a write, its own group; a flush, the group before it.
    auto failed = [&](std::size_t group) {
        Forget();
        if (group < decisive) throw;
        return Outcome::TidyingLost;
    };
    for (std::size_t i = 0; i < groups_.size(); ++i) {
        if (i > 0) {
            // The group before, and every direct write, before this one.
            try {
                Flush();
            } catch (...) {
                return failed(i - 1);
            }
        }
        try {
            WriteGroup(groups_[i]);
        } catch (...) {
            return failed(i);
        }
    }
    // Success is reported only once the decisive groups are on the disk;
    // when tidying followed them, the flush before it did that already.
    if (!groups_.empty() && decisive == groups_.size()) {
        try {
            Flush();
        } catch (...) {
            return failed(decisive - 1);
        }
    }
    for (uint64_t lba : touched_) slots_.at(lba).pending = false;
    touched_.clear();
    groups_.clear();
    decisive_ = 0;
    if (slots_.size() > MaxCleanSlots()) slots_.clear();
    return Outcome::Written;
}

// Every sector the operation changed is dropped: those not yet written, and
// those written, which are read again when next needed. What was written of
// it may be what the next operation builds on, so it goes to the disk first.
void SectorCache::Forget() {
    flushFirst_ = unflushed_;
    directOpen_ = false;
    for (uint64_t lba : touched_) slots_.erase(lba);
    if (flushFailed_) slots_.clear();
    flushFailed_ = false;
    touched_.clear();
    open_.clear();
    zerosOpen_.clear();
    groups_.clear();
    decisive_ = 0;
}

void SectorCache::Rollback() { Forget(); }

} // namespace Kit::FileSystem::Fat
