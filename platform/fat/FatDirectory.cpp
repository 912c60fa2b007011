// One directory's 32-byte entries: reading long and short names in on-disk
// order, adding an entry (growing the directory), updating and removing it.
#include "platform/fat/FatDirectory.h"

#include <algorithm>
#include <cstring>

#include "platform/fat/Bytes.h"
#include "platform/fat/Layout.h"
#include "platform/kit/Exception.h"

namespace Kit::FileSystem::Fat {

namespace {
constexpr uint32_t MaxSlots = 65536; // FAT limits a directory to 2 MiB

std::string ShortKey(const ShortName& n) { return std::string(n.begin(), n.end()); }

// FNV-1a: a collision only costs a look at one more entry (names) or a
// numeric tail skipped (short names).
uint32_t NameHash(const std::string& folded) {
    uint32_t h = 2166136261u;
    for (unsigned char c : folded) h = (h ^ c) * 16777619u;
    return h;
}
uint64_t ShortHash(const ShortName& n) {
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : n) h = (h ^ c) * 1099511628211ull;
    return h;
}
using NamePair = std::pair<uint32_t, uint32_t>;
} // namespace

Directory::Directory(SectorCache& disk, FatTable& fat, const Geometry& geometry, uint32_t firstCluster,
                     DirectoryIndex* index, bool built)
    : disk_(disk), fat_(fat), geometry_(geometry), firstCluster_(firstCluster), index_(index) {
    if (!index_) {
        own_ = std::make_unique<DirectoryIndex>();
        index_ = own_.get();
        built = false;
    }
    if (built) return;
    LoadChain();
    Build();
}

void Directory::LoadChain() {
    if (firstCluster_ != 0 && !fat_.IsCluster(firstCluster_))
        throw Kit::Exception("Corrupt FAT volume: directory outside the volume");
    *index_ = DirectoryIndex{};
    if (firstCluster_ != 0) index_->chain = fat_.Chain(firstCluster_);
}

uint32_t Directory::SlotCount() const {
    if (firstCluster_ == 0) return geometry_.rootEntries;
    uint64_t slots = static_cast<uint64_t>(index_->chain.size()) * geometry_.ClusterBytes() / 32;
    return static_cast<uint32_t>(slots < MaxSlots ? slots : MaxSlots);
}

uint64_t Directory::SlotLba(uint32_t index) const {
    uint64_t byte = static_cast<uint64_t>(index) * 32;
    if (firstCluster_ == 0) return geometry_.rootLba + byte / 512;
    uint32_t cluster = index_->chain[byte / geometry_.ClusterBytes()];
    return geometry_.ClusterLba(cluster) + (byte % geometry_.ClusterBytes()) / 512;
}

const uint8_t* Directory::ReadSlot(uint32_t index) { return disk_.Read(SlotLba(index)) + (index % 16) * 32; }
uint8_t* Directory::ModifySlot(uint32_t index) { return disk_.Modify(SlotLba(index)) + (index % 16) * 32; }

namespace {
// What a file's or subdirectory's short entry tells, but its name and slots.
Entry FromShortEntry(const uint8_t* s, bool fat32) {
    Entry e;
    std::memcpy(e.shortName.data(), s, 11);
    e.attributes = s[DirAttributes];
    e.firstCluster = Le16(s + DirFirstClusterLow);
    if (fat32) e.firstCluster |= static_cast<uint32_t>(Le16(s + DirFirstClusterHigh)) << 16;
    e.size = Le32(s + DirFileSize);
    return e;
}
} // namespace

// The one pass: every slot up to the end mark once, a sector at a time.
// taken(i) hears of each slot in use, found(s, firstSlot, shortSlot, name)
// of each file and subdirectory (s: its short slot) and returns false to end
// the pass there. Returns the end mark (the slot count when there is none)
// when the pass got that far.
template <typename Taken, typename Found> uint32_t Directory::Walk(Taken taken, Found found) const {
    std::u16string longName;
    int expected = 0;          // next long-name piece number, 0 when none pending
    uint8_t checksum = 0;
    uint32_t longStart = 0;
    const uint32_t count = SlotCount();
    const uint8_t* sector = nullptr;
    for (uint32_t i = 0; i < count; ++i) {
        // After found the sector is looked up again: what it did may have
        // read other sectors.
        if (i % 16 == 0 || !sector) sector = disk_.Read(SlotLba(i));
        const uint8_t* s = sector + (i % 16) * 32;
        if (s[DirName] == 0x00) return i;
        if (s[DirName] == 0xE5) { expected = 0; continue; }
        taken(i);
        if ((s[DirAttributes] & 0x3F) == AttrLongName) {
            int order = s[LdirOrder] & 0x1F;
            if (s[LdirOrder] & 0x40) {
                if (order == 0 || order > 20) { expected = 0; continue; }
                longName.assign(static_cast<std::size_t>(order) * 13, u'\0');
                checksum = s[LdirChecksum];
                longStart = i;
                expected = order;
            } else if (expected == 0 || order != expected || s[LdirChecksum] != checksum) {
                expected = 0;
                continue;
            }
            for (int k = 0; k < 13; ++k)
                longName[(order - 1) * 13 + k] = static_cast<char16_t>(Le16(s + LdirCharacters[k]));
            expected = order - 1 == 0 ? -1 : order - 1; // -1: complete, waiting for its short entry
            continue;
        }
        bool haveLong = expected == -1;
        expected = 0;
        if (s[DirAttributes] & AttrVolume) continue;
        if (s[DirName] == '.') continue; // "." and ".."
        ShortName shortName;
        std::memcpy(shortName.data(), s, 11);
        std::string name;
        uint32_t first = i;
        if (haveLong && checksum == ShortNameChecksum(shortName)) {
            name = Utf16ToUtf8(longName.substr(0, longName.find(u'\0')));
            first = longStart;
        }
        if (name.empty()) {
            name = ShortNameText(shortName, s[DirCaseFlags]);
            first = i;
        }
        if (!found(s, first, i, name)) return count;
        sector = nullptr;
    }
    return count;
}

void Directory::Build() {
    DirectoryIndex& x = *index_;
    x.used.assign(SlotCount(), 0);
    x.endMark = Walk([&](uint32_t i) { x.used[i] = 1; },
                     [&](const uint8_t* s, uint32_t first, uint32_t shortSlot, std::string& name) {
                         ShortName shortName;
                         std::memcpy(shortName.data(), s, 11);
                         x.shortNames.push_back(ShortHash(shortName));
                         x.names.emplace_back(NameHash(FoldCase(name)), shortSlot);
                         x.items.push_back(DirectoryIndex::Item{first, shortSlot});
                         return true;
                     });
    x.used.resize(x.endMark);
    x.used.shrink_to_fit();
    while (x.firstFree < x.endMark && x.used[x.firstFree]) ++x.firstFree;
    std::sort(x.shortNames.begin(), x.shortNames.end());
    std::sort(x.names.begin(), x.names.end());
    x.items.shrink_to_fit();
    x.names.shrink_to_fit();
    x.shortNames.shrink_to_fit();
    // Two entries of one hash: the same name shown twice (a damaged
    // directory) or a rare collision; only reading them tells which.
    for (std::size_t k = 1; k < x.names.size() && !x.sameNames; ++k) {
        if (x.names[k].first != x.names[k - 1].first) continue;
        auto item = [&](uint32_t slot) {
            return *std::lower_bound(x.items.begin(), x.items.end(), slot,
                                     [](const DirectoryIndex::Item& a, uint32_t b) { return a.shortSlot < b; });
        };
        if (FoldCase(ReadEntry(item(x.names[k].second)).name) == FoldCase(ReadEntry(item(x.names[k - 1].second)).name))
            x.sameNames = true;
    }
}

void Directory::Scan(SectorCache& disk, FatTable& fat, const Geometry& geometry, uint32_t firstCluster,
                     const std::function<bool(const Entry&)>& visit) {
    DirectoryIndex chainOnly; // the chain alone: no names, no slots
    Directory directory(disk, fat, geometry, firstCluster, &chainOnly, true);
    directory.LoadChain();
    const bool fat32 = geometry.type == FatType::Fat32;
    directory.Walk([](uint32_t) {}, [&](const uint8_t* s, uint32_t first, uint32_t shortSlot, std::string& name) {
        Entry e = FromShortEntry(s, fat32);
        e.name = std::move(name);
        e.firstSlot = first;
        e.shortSlot = shortSlot;
        return visit(e);
    });
}

Entry Directory::ReadEntry(const DirectoryIndex::Item& item) const {
    const uint8_t* s = disk_.Read(SlotLba(item.shortSlot)) + (item.shortSlot % 16) * 32;
    Entry e = FromShortEntry(s, geometry_.type == FatType::Fat32);
    e.shortSlot = item.shortSlot;
    e.firstSlot = item.firstSlot;
    if (item.firstSlot == item.shortSlot) {
        e.name = ShortNameText(e.shortName, s[DirCaseFlags]);
        return e;
    }
    // The pieces were checked when the index was built (order, checksum).
    const uint32_t pieces = item.shortSlot - item.firstSlot;
    std::u16string longName(static_cast<std::size_t>(pieces) * 13, u'\0');
    for (uint32_t i = item.firstSlot; i < item.shortSlot; ++i) {
        const uint8_t* p = disk_.Read(SlotLba(i)) + (i % 16) * 32;
        const uint32_t order = p[LdirOrder] & 0x1F;
        if (order == 0 || order > pieces) continue;
        for (int k = 0; k < 13; ++k) longName[(order - 1) * 13 + k] = static_cast<char16_t>(Le16(p + LdirCharacters[k]));
    }
    e.name = Utf16ToUtf8(longName.substr(0, longName.find(u'\0')));
    return e;
}

std::optional<DirectoryIndex::Item> Directory::FindItem(const std::string& folded) const {
    const DirectoryIndex& x = *index_;
    const uint32_t hash = NameHash(folded);
    for (auto it = std::lower_bound(x.names.begin(), x.names.end(), NamePair{hash, 0});
         it != x.names.end() && it->first == hash; ++it) {
        auto item = std::lower_bound(x.items.begin(), x.items.end(), it->second,
                                     [](const DirectoryIndex::Item& a, uint32_t b) { return a.shortSlot < b; });
        if (item == x.items.end() || item->shortSlot != it->second) continue;
        if (FoldCase(ReadEntry(*item).name) == folded) return *item;
    }
    return std::nullopt;
}

// Names are found by the name an entry shows, never by the short alias made up
// for a long name: "johnat~1" must not reach the directory "johnathan" (an
// account of that name would otherwise share another account's home).
std::optional<Entry> Directory::Find(const std::string& name) const {
    std::optional<DirectoryIndex::Item> item = FindItem(FoldCase(name));
    if (!item) return std::nullopt;
    return ReadEntry(*item);
}

void Directory::WriteShortEntry(uint8_t* s, const ShortName& name, uint8_t attributes, uint32_t cluster,
                                uint32_t size, Stamp stamp, bool fat32) {
    std::memset(s, 0, 32);
    std::memcpy(s, name.data(), 11);
    s[DirAttributes] = attributes;
    PutLe16(s + DirCreateTime, stamp.time);
    PutLe16(s + DirCreateDate, stamp.date);
    PutLe16(s + DirAccessDate, stamp.date);
    PutLe16(s + DirFirstClusterHigh, fat32 ? static_cast<uint16_t>(cluster >> 16) : 0);
    PutLe16(s + DirWriteTime, stamp.time);
    PutLe16(s + DirWriteDate, stamp.date);
    PutLe16(s + DirFirstClusterLow, static_cast<uint16_t>(cluster));
    PutLe32(s + DirFileSize, size);
}

Entry Directory::Add(const std::string& name, uint8_t attributes, uint32_t firstCluster, uint32_t size, Stamp stamp) {
    CheckName(name);
    const std::string folded = FoldCase(name);
    DirectoryIndex& x = *index_;
    if (std::optional<DirectoryIndex::Item> item = FindItem(folded))
        throw Kit::Exception("An entry named \"" + ReadEntry(*item).name + "\" already exists");
    auto taken = [&](const ShortName& n) { return std::binary_search(x.shortNames.begin(), x.shortNames.end(), ShortHash(n)); };

    // Numeric tails are tried upward from the lowest one not known to be
    // taken, so a directory of many similar names does not retry the same
    // tails for every new entry.
    ShortBasis basis = MakeShortBasis(name);
    ShortName shortName = basis.name;
    std::string basisKey;
    uint32_t tail = 0;
    if (basis.needsTail || taken(shortName)) {
        basisKey = ShortKey(basis.name);
        auto hint = x.tailFrom.find(basisKey);
        uint32_t n = hint == x.tailFrom.end() ? 1 : hint->second;
        for (; n < 1000000; ++n) {
            shortName = WithNumericTail(basis, n);
            if (!taken(shortName)) break;
        }
        if (n == 1000000) throw Kit::Exception("No short name left for \"" + name + "\"");
        tail = n;
    }
    std::u16string longName;
    uint32_t longSlots = 0;
    // A name that is its own short name keeps it unless another entry's alias
    // already holds it; then it gets a tail and its name goes in a long entry.
    if (!basis.exact || shortName != basis.name) {
        longName = Utf8ToUtf16(name);
        longSlots = static_cast<uint32_t>((longName.size() + 12) / 13);
    }
    const uint32_t needed = longSlots + 1;

    // The first run of free slots long enough; slots from the end mark on are
    // free. No free slot lies below firstFree.
    uint32_t count = SlotCount();
    uint32_t runStart = 0, runLength = 0;
    bool atEnd = false;
    uint32_t endMark = 0xFFFFFFFF; // where the end mark was, inside the run
    for (uint32_t i = x.firstFree; i < count && runLength < needed; ++i) {
        if (atEnd || SlotFree(i)) {
            if (i == x.endMark && !atEnd) {
                atEnd = true;
                endMark = i;
            }
            if (runLength == 0) runStart = i;
            ++runLength;
        } else {
            runLength = 0;
        }
    }
    if (runLength < needed) {
        if (runLength == 0) runStart = count;
        if (firstCluster_ == 0) throw Kit::Exception("The root directory is full");
        uint32_t perCluster = geometry_.ClusterBytes() / 32;
        uint32_t missing = needed - runLength;
        uint32_t clusters = (missing + perCluster - 1) / perCluster;
        if (static_cast<uint64_t>(x.chain.size() + clusters) * perCluster > MaxSlots)
            throw Kit::Exception("The directory is full");
        // The new clusters are empty and taken on the disk before the
        // directory's chain reaches them: a crash between leaves them lost,
        // never a directory running into a free cluster or old contents.
        std::vector<uint32_t> added = fat_.Allocate(clusters, 0);
        for (uint32_t c : added)
            for (uint32_t k = 0; k < geometry_.sectorsPerCluster; ++k) disk_.ModifyZeroed(geometry_.ClusterLba(c) + k);
        disk_.Barrier();
        fat_.Set(x.chain.back(), added.front());
        x.chain.insert(x.chain.end(), added.begin(), added.end());
        count = SlotCount();
        atEnd = true;
    }

    const uint32_t shortSlot = runStart + longSlots;
    // Slots past the end mark may hold leftovers of old entries. Those the new
    // entry takes, and the one after it (the new end mark), are cleared
    // before anything covers the old end mark: cut short at any point, the
    // directory never shows a leftover again.
    if (atEnd) {
        for (uint32_t i = std::max(runStart, endMark + 1); i <= shortSlot + 1 && i < count && endMark != 0xFFFFFFFF; ++i)
            if (ReadSlot(i)[0] != 0x00) ModifySlot(i)[0] = 0x00;
        if (shortSlot + 1 < count && ReadSlot(shortSlot + 1)[0] != 0x00) ModifySlot(shortSlot + 1)[0] = 0x00;
        disk_.Barrier();
    }

    // The long-name pieces go first, the short entry last: until it is
    // written, nothing of the new entry shows, and what it points at (written
    // by the caller before) is already there. Past the old end mark the
    // pieces go a sector at a time, each after the one before it: a piece
    // behind an end mark still on the disk would be a stray nobody reads
    // past the mark to clear.
    uint8_t sum = ShortNameChecksum(shortName);
    for (uint32_t k = longSlots; k >= 1; --k) {
        const uint32_t slot = runStart + (longSlots - k);
        if (atEnd && slot > runStart && slot % 16 == 0 && (slot - 1) / 16 >= x.endMark / 16) disk_.Barrier();
        uint8_t* s = ModifySlot(slot);
        std::memset(s, 0, 32);
        s[LdirOrder] = static_cast<uint8_t>(k | (k == longSlots ? 0x40 : 0));
        s[DirAttributes] = AttrLongName;
        s[LdirChecksum] = sum;
        for (int j = 0; j < 13; ++j) {
            std::size_t at = (k - 1) * 13 + j;
            uint16_t ch = at < longName.size() ? longName[at] : at == longName.size() ? 0x0000 : 0xFFFF;
            PutLe16(s + LdirCharacters[j], ch);
        }
    }
    if (disk_.ChangedOtherThan(SlotLba(shortSlot))) disk_.Barrier();
    WriteShortEntry(ModifySlot(shortSlot), shortName, attributes, firstCluster, size, stamp,
                    geometry_.type == FatType::Fat32);

    Entry e;
    e.name = name;
    e.shortName = shortName;
    e.attributes = attributes;
    e.firstCluster = firstCluster;
    e.size = size;
    e.firstSlot = runStart;
    e.shortSlot = shortSlot;

    // The index follows: the slots taken, the end mark moved past the entry
    // when it was written at the end, the names it holds.
    if (atEnd) {
        x.endMark = std::min(shortSlot + 1, count);
        x.used.resize(x.endMark, 0);
    }
    for (uint32_t i = runStart; i <= shortSlot; ++i) x.used[i] = 1;
    while (x.firstFree < x.endMark && x.used[x.firstFree]) ++x.firstFree;
    if (tail) x.tailFrom[basisKey] = tail + 1;
    const uint64_t shortHash = ShortHash(shortName);
    x.shortNames.insert(std::upper_bound(x.shortNames.begin(), x.shortNames.end(), shortHash), shortHash);
    const NamePair hashed{NameHash(folded), shortSlot};
    x.names.insert(std::upper_bound(x.names.begin(), x.names.end(), hashed), hashed);
    auto at = std::lower_bound(x.items.begin(), x.items.end(), shortSlot,
                               [](const DirectoryIndex::Item& a, uint32_t b) { return a.shortSlot < b; });
    x.items.insert(at, DirectoryIndex::Item{runStart, shortSlot});
    return e;
}

void Directory::Update(const Entry& entry, uint32_t firstCluster, uint32_t size, Stamp stamp) {
    uint8_t* s = ModifySlot(entry.shortSlot);
    s[DirAttributes] |= AttrArchive;
    PutLe16(s + DirAccessDate, stamp.date);
    if (geometry_.type == FatType::Fat32) PutLe16(s + DirFirstClusterHigh, static_cast<uint16_t>(firstCluster >> 16));
    PutLe16(s + DirWriteTime, stamp.time);
    PutLe16(s + DirWriteDate, stamp.date);
    PutLe16(s + DirFirstClusterLow, static_cast<uint16_t>(firstCluster));
    PutLe32(s + DirFileSize, size);
}

bool Directory::Remove(const Entry& entry) {
    // The short entry goes first: once it is gone, so is the name. Long-name
    // pieces left behind show nothing and are cleared by the start-up check.
    const bool oneSector = SlotLba(entry.firstSlot) == SlotLba(entry.shortSlot);
    ModifySlot(entry.shortSlot)[0] = 0xE5;
    if (oneSector)
        for (uint32_t i = entry.firstSlot; i < entry.shortSlot; ++i) ModifySlot(i)[0] = 0xE5;
    disk_.MarkDecisive();
    if (!oneSector)
        for (uint32_t i = entry.firstSlot; i < entry.shortSlot; ++i) ModifySlot(i)[0] = 0xE5;

    DirectoryIndex& x = *index_;
    // Another entry showing the same name would have to show again: only a
    // new pass can say which.
    if (x.sameNames) return false;
    const NamePair name{NameHash(FoldCase(entry.name)), entry.shortSlot};
    if (auto it = std::lower_bound(x.names.begin(), x.names.end(), name); it != x.names.end() && *it == name)
        x.names.erase(it);
    const uint64_t shortHash = ShortHash(entry.shortName);
    if (auto it = std::lower_bound(x.shortNames.begin(), x.shortNames.end(), shortHash);
        it != x.shortNames.end() && *it == shortHash)
        x.shortNames.erase(it);
    auto at = std::lower_bound(x.items.begin(), x.items.end(), entry.shortSlot,
                               [](const DirectoryIndex::Item& a, uint32_t b) { return a.shortSlot < b; });
    if (at != x.items.end() && at->shortSlot == entry.shortSlot) x.items.erase(at);
    for (uint32_t i = entry.firstSlot; i <= entry.shortSlot && i < x.endMark; ++i) x.used[i] = 0;
    x.firstFree = std::min(x.firstFree, entry.firstSlot);
    x.tailFrom.clear(); // its tail, if it had one, is free again
    return true;
}

void Directory::Initialise(SectorCache& disk, const Geometry& geometry, uint32_t cluster,
                           uint32_t parentCluster, Stamp stamp) {
    const uint64_t lba = geometry.ClusterLba(cluster);
    for (uint32_t k = 1; k < geometry.sectorsPerCluster; ++k) disk.ModifyZeroed(lba + k);
    uint8_t* s = disk.ModifyZeroed(lba);
    ShortName dot, dotdot;
    dot.fill(' ');
    dotdot.fill(' ');
    dot[0] = '.';
    dotdot[0] = '.';
    dotdot[1] = '.';
    const bool fat32 = geometry.type == FatType::Fat32;
    // ".." of a directory in the root holds 0, also on FAT32.
    if (fat32 && parentCluster == geometry.rootCluster) parentCluster = 0;
    WriteShortEntry(s, dot, AttrDirectory, cluster, 0, stamp, fat32);
    WriteShortEntry(s + 32, dotdot, AttrDirectory, parentCluster, 0, stamp, fat32);
}

} // namespace Kit::FileSystem::Fat
