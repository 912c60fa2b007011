// Sector cache between a disk and the FAT driver: keeps FAT and directory
// sectors in memory; changes are held only until the operation commits, and
// then reach the disk in the order the operation asked for.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "platform/kit/Machine.h"

namespace Kit::FileSystem::Fat {

using Sector = std::array<uint8_t, Kit::Machine::BlockDevice::SectorSize>;

// Metadata goes through Read/Modify and reaches the disk at Commit (every
// public file operation commits before it returns, so the image is always up
// to date between operations). File contents bypass the cache with
// ReadDirect/WriteDirect.
//
// Write order. A power cut can stop the disk after any write, and it can
// keep any of the writes made since the disk's last flush and lose the others
// (BlockDevice::Flush). So an operation splits its changes into groups with
// Barrier: every sector changed before a barrier is on the disk before any
// sector changed after it is written (the disk is flushed between the two
// groups; a sector changed on both sides is written twice, as it was at the
// barrier and as it is at the end). Inside a group the order is free, so the
// operations put into one group only changes that are harmless in any subset.
// A direct write belongs to the group open when it is made: it reaches the
// disk before any later group, so what points at it (an entry) is changed
// after a barrier.
//
// Flushes are the price of that order, so there is one at each barrier and
// one where the operation is decided (see MarkDecisive), nowhere else: what
// an operation writes after that only tidies up, and the next operation's
// writes may overtake it on the disk. After a failed operation, whatever it
// left written is flushed before the next write, since the next operation
// builds on what the disk shows.
//
// Failure. Rollback drops every change not yet written. When a write fails,
// the cache forgets every sector of the operation, written or not, so that
// what it shows afterwards is read again from the disk: it never holds a
// change the disk may not have. When a flush fails, any write since the last
// one may be lost, an earlier operation's too: the cache forgets everything.
class SectorCache {
public:
    explicit SectorCache(Kit::Machine::BlockDevice& device) : device_(device) {}

    uint64_t SectorCount() const { return sectorCount_; }
    const uint8_t* Read(uint64_t lba);
    uint8_t* Modify(uint64_t lba);           // marks the sector changed
    uint8_t* ModifyZeroed(uint64_t lba);     // a sector to be overwritten whole

    void ReadDirect(uint64_t lba, uint32_t count, uint8_t* buffer);
    // Only into sectors this operation has not changed through the cache.
    void WriteDirect(uint64_t lba, uint32_t count, const uint8_t* buffer);
    // Zeros over count sectors from lba, written with the group open now (at
    // the commit, unlike a direct write): after every earlier group is on
    // the disk, and flushed before any later group is written. For the
    // clusters of old contents once nothing points at them, before the group
    // that frees them; the same rule as WriteDirect for changed sectors.
    void Erase(uint64_t lba, uint32_t count);

    // Seals the changes made so far, direct writes included, as one group
    // (nothing when there are none).
    void Barrier();
    // True when sectors other than lba were changed since the last barrier.
    bool ChangedOtherThan(uint64_t lba) const;
    // The groups sealed so far decide the operation: once they are on the
    // disk, the operation has taken effect. Later groups only tidy up (free
    // clusters of a chain nothing points at any more, erase name pieces that
    // show nothing); when one of them fails to be written, Commit reports it
    // instead of raising. Nothing may rely on them being on the disk: they
    // are not flushed when the operation ends.
    void MarkDecisive();

    enum class Outcome { Written, TidyingLost };
    // Writes every group in order, flushing the disk between groups and
    // after the decisive ones: when it returns, the operation is on the
    // disk. Raises when a write or flush before the decisive point fails;
    // the cache has then forgotten the operation's sectors.
    Outcome Commit();
    void Rollback();
    // Every write made so far reaches the disk before any later one: for
    // an order between operations (the volume marked clean only after what
    // the last operation tidied up). Raises when the disk fails it.
    void Flush();

private:
    struct Slot {
        Sector data;
        bool pending = false;   // differs from the disk until the commit
        bool open = false;      // changed since the last barrier
    };
    struct Group {
        std::vector<std::pair<uint64_t, Sector>> sectors; // sorted by lba
        std::vector<std::pair<uint64_t, uint32_t>> zeros; // runs to erase: first sector, count
    };
    Slot& Load(uint64_t lba, bool fill);
    Slot& Touch(uint64_t lba, bool fill);
    void CheckRange(uint64_t lba, uint64_t count) const;
    void WriteGroup(const Group& group);
    void Put(uint64_t lba, uint32_t count, const uint8_t* buffer);
    void Forget();

    Kit::Machine::BlockDevice& device_;
    uint64_t sectorCount_ = device_.SectorCount();
    std::map<uint64_t, Slot> slots_;
    std::vector<uint64_t> touched_;   // pending sectors of this operation
    std::vector<uint64_t> open_;      // changed since the last barrier
    std::vector<std::pair<uint64_t, uint32_t>> zerosOpen_; // erased since the last barrier
    std::vector<Group> groups_;
    std::size_t decisive_ = 0;        // groups that decide the operation; 0: all
    bool unflushed_ = false;          // written since the disk's last flush
    bool flushFirst_ = false;         // ... by a failed operation: flush before writing
    bool flushFailed_ = false;        // since the last Forget: what the disk holds is unknown
    bool directOpen_ = false;         // direct writes since the last barrier
    static std::size_t MaxCleanSlots();
};

} // namespace Kit::FileSystem::Fat
