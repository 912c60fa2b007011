// One directory's 32-byte entries: reading long and short names in on-disk
// order, adding an entry (growing the directory), updating and removing it.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/fat/FatNames.h"
#include "platform/fat/FatTable.h"

namespace Kit::FileSystem::Fat {

constexpr uint8_t AttrReadOnly = 0x01, AttrHidden = 0x02, AttrSystem = 0x04, AttrVolume = 0x08,
                  AttrDirectory = 0x10, AttrArchive = 0x20, AttrLongName = 0x0F;

// A FAT date and time pair.
struct Stamp {
    uint16_t date = 0x21; // 1980-01-01
    uint16_t time = 0;
};

struct Entry {
    std::string name;          // the long name, or the short name as text
    ShortName shortName{};
    uint8_t attributes = 0;
    uint32_t firstCluster = 0;
    uint32_t size = 0;
    uint32_t firstSlot = 0;    // first long-name slot, or the short slot
    uint32_t shortSlot = 0;
    bool IsDirectory() const { return (attributes & AttrDirectory) != 0; }
};

// What one pass over a directory learns, kept by the volume between
// operations (as many as its memory budget holds; one past it serves only
// the operation that built it) so that a lookup, a create or a delete costs
// a binary search and a sector or two instead of a pass: the directory's
// chain, where each entry lies, hashes of the names they show (folded) and
// of the short names in use, which slots are taken and where the end mark
// is. The entries
// themselves stay on the disk (in the sector cache): a few bytes per entry
// here, so a directory of tens of thousands of long names costs well under
// a megabyte. Operations keep it in step with the changes they make; the
// volume drops it whenever the cache forgets changes (a failed or undone
// operation), so it never shows what the disk may not hold.
struct DirectoryIndex {
    struct Item {
        uint32_t firstSlot;     // first long-name slot, or the short slot
        uint32_t shortSlot;
    };
    std::vector<uint32_t> chain;
    std::vector<Item> items;                            // by short slot
    std::vector<std::pair<uint32_t, uint32_t>> names;   // (hash of the folded name, short slot), sorted
    std::vector<uint64_t> shortNames;                   // hashes of the 11-byte short names in use, sorted
    std::unordered_map<std::string, uint32_t> tailFrom; // basis: no lower numeric tail is free
    std::vector<uint8_t> used;  // slots before the end mark: 1 when taken
    uint32_t endMark = 0;       // first slot of the free tail (the end mark), or the slot count
    uint32_t firstFree = 0;     // no free slot lies below
    bool sameNames = false;     // two entries show the same name (a damaged directory)

    std::size_t Bytes() const {
        return chain.capacity() * 4 + items.capacity() * sizeof(Item) + names.capacity() * 8 +
               shortNames.capacity() * 8 + used.capacity() + tailFrom.size() * 48;
    }
};

class Directory {
public:
    // firstCluster 0 is the fixed root directory of FAT12/16. The index is
    // built here when empty (built false) and kept in step afterwards;
    // without one, the directory keeps its own for this use only.
    Directory(SectorCache& disk, FatTable& fat, const Geometry& geometry, uint32_t firstCluster,
              DirectoryIndex* index = nullptr, bool built = false);

    // Files and subdirectories in on-disk order, one at a time, until visit
    // returns false; never "." or "..", long-name pieces, deleted entries or
    // the volume label. One pass over the directory's sectors that builds
    // no index and holds none of them: its cost grows with the directory
    // alone, whatever memory the indexes may have, and a listing or the
    // walk of a tree needs nothing more.
    static void Scan(SectorCache& disk, FatTable& fat, const Geometry& geometry, uint32_t firstCluster,
                     const std::function<bool(const Entry&)>& visit);
    // By long or short name, without regard to letter case.
    std::optional<Entry> Find(const std::string& name) const;
    // Adds an entry; raises when the name is taken (in any letter case), when
    // a fixed root directory is full or when no cluster is free to grow.
    // Everything the caller changed before (the chain the entry points at)
    // reaches the disk before the entry does.
    Entry Add(const std::string& name, uint8_t attributes, uint32_t firstCluster, uint32_t size, Stamp stamp);
    // Changes the entry's one slot in place (a single sector write).
    void Update(const Entry& entry, uint32_t firstCluster, uint32_t size, Stamp stamp);
    // Erases the entry; writing its short slot decides the operation (see
    // SectorCache::MarkDecisive): what the caller changes after is tidying up.
    // Returns false when the index can no longer be kept in step (the caller
    // drops it).
    bool Remove(const Entry& entry);

    // Writes "." and ".." into a new directory's first cluster (zeroed here).
    static void Initialise(SectorCache& disk, const Geometry& geometry, uint32_t cluster,
                           uint32_t parentCluster, Stamp stamp);

private:
    // The directory's chain into an empty index (firstCluster checked).
    void LoadChain();
    template <typename Taken, typename Found> uint32_t Walk(Taken taken, Found found) const;
    void Build();
    // The entry whose slots the item names, read from the disk.
    Entry ReadEntry(const DirectoryIndex::Item& item) const;
    // The item showing the folded name, if any (the first in on-disk order).
    std::optional<DirectoryIndex::Item> FindItem(const std::string& folded) const;
    uint32_t SlotCount() const;
    uint64_t SlotLba(uint32_t index) const;
    const uint8_t* ReadSlot(uint32_t index);
    uint8_t* ModifySlot(uint32_t index);
    bool SlotFree(uint32_t index) const {
        return index >= index_->endMark || !index_->used[index];
    }
    static void WriteShortEntry(uint8_t* slot, const ShortName& name, uint8_t attributes, uint32_t cluster,
                                uint32_t size, Stamp stamp, bool fat32);

    SectorCache& disk_;
    FatTable& fat_;
    const Geometry& geometry_;
    uint32_t firstCluster_;
    std::unique_ptr<DirectoryIndex> own_;
    DirectoryIndex* index_;
};

} // namespace Kit::FileSystem::Fat
