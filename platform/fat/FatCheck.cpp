// The check a volume gets at mount after an unclean shutdown: reclaims lost
// clusters, cuts chains longer than their file's size, erases stray
// long-name pieces, makes the FAT copies equal and corrects the FSInfo free
// count.
//
// What it relies on is what the driver's write order guarantees after a crash
// at any point: a directory entry only ever points at a complete chain, so a
// crash leaves lost clusters, chains longer than their size (the tail not yet
// cut), stray long-name pieces, FAT copies that differ (the first copy is
// always written first and is the one that counts) and a stale free count.
// Anything else did not come from us: clusters shared by two entries, chains
// that loop, leave the volume, run into a free cluster or end before their
// size, a directory that does not begin with its own "." and "..", or one
// that cannot be read whole. Then the clusters nothing seems to reach may
// well belong to the damaged entry (a flipped bit in a cluster number hides
// a whole subtree), so the check changes nothing at all: it reports what it
// found and leaves the volume for a disk check.
#include "platform/fat/FatCheck.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <new>

#include "platform/fat/Bytes.h"
#include "platform/fat/Layout.h"
#include "platform/fat/FatNames.h"
#include "platform/kit/Exception.h"
#include "platform/kit/Machine.h"

namespace Kit::FileSystem::Fat {

namespace {

constexpr uint8_t AttrVolume = 0x08, AttrDirectory = 0x10, AttrLongName = 0x0F;
constexpr uint32_t MaxSlots = 65536;   // FAT limits a directory to 2 MiB
// A loop is caught by the cluster states (a directory reached twice); this
// only bounds the memory of the path names, well beyond any tree that mkdir
// makes and rmdir -r removes.
constexpr int MaxDepth = 4096;
constexpr uint64_t MaxFatBytes = 64ull << 20;

// The FAT and the cluster states are held whole: at most a quarter of the
// machine's memory.
uint64_t MemoryBudget() {
    const uint64_t ram = static_cast<uint64_t>(Kit::Machine::Current().ramMegabytes) << 20;
    return std::min<uint64_t>(MaxFatBytes, ram / 4);
}

std::string Plural(uint32_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

class Checker {
public:
    Checker(SectorCache& disk, const Geometry& g) : disk_(disk), g_(g) {}
    CheckReport Run();

private:
    enum class End { Eoc, Free, Broken, Shared };
    struct EntryEdit {
        uint64_t lba;
        uint32_t offset;
        uint32_t first, size;
    };
    struct Cut {
        uint32_t first, keep; // keep the first `keep` clusters of the chain
    };
    struct Slot {
        uint64_t lba;
        uint32_t offset;
    };
    struct Pending {
        uint32_t first, parent; // first cluster (0: the fixed root); parent as ".." names it
        std::string path;
        int depth;
    };

    uint64_t FatLba(uint32_t copy) const {
        return g_.firstLba + g_.reservedSectors + static_cast<uint64_t>(copy) * g_.fatSectors;
    }
    bool IsCluster(uint32_t v) const { return v >= 2 && v < g_.clusterCount + 2; }
    uint32_t Eoc() const { return g_.type == FatType::Fat12 ? 0xFFF : g_.type == FatType::Fat16 ? 0xFFFF : 0x0FFFFFFF; }
    uint32_t Bad() const { return Eoc() - 8; }
    bool IsEnd(uint32_t v) const { return v >= (Eoc() & ~7u); }
    uint32_t Get(uint32_t c) const;
    void Put(uint32_t c, uint32_t v);
    uint32_t RootFirst() const { return g_.type == FatType::Fat32 ? g_.rootCluster : 0; }

    void LoadFat();
    bool ReadDirectoryChain(uint32_t first, const std::string& path);
    void ScanDirectory(const Pending& dir);
    void Walk();
    void CheckFile(const uint8_t* s, const Slot& slot, uint32_t first, const std::string& path);
    void Write();
    void Damage(const std::string& text) { report_.damage.push_back(text); }

    SectorCache& disk_;
    const Geometry& g_;
    CheckReport report_;
    std::vector<uint8_t> fat_;           // the first FAT copy, repaired in place
    std::vector<bool> fatChanged_;       // per FAT sector
    std::vector<uint8_t> state_;         // per cluster: 0 unreached, 1 reached, 2 reached twice
    // Per other copy: the sectors unlike the first, as they were.
    std::vector<std::map<uint32_t, Sector>> copyDiffers_;
    std::vector<EntryEdit> edits_;
    std::vector<Cut> cuts_;
    uint32_t filesCut_ = 0;
    std::vector<Slot> stray_;
    std::vector<Pending> pending_;
};

uint32_t Checker::Get(uint32_t c) const {
    switch (g_.type) {
    case FatType::Fat12: {
        uint32_t off = c + c / 2;
        uint16_t v = static_cast<uint16_t>(fat_[off] | (fat_[off + 1] << 8));
        return (c & 1) ? v >> 4 : v & 0xFFF;
    }
    case FatType::Fat16: return Le16(&fat_[c * 2]);
    default: return Le32(&fat_[c * 4]) & 0x0FFFFFFF;
    }
}

void Checker::Put(uint32_t c, uint32_t v) {
    switch (g_.type) {
    case FatType::Fat12: {
        uint32_t off = c + c / 2;
        if (c & 1) {
            fat_[off] = static_cast<uint8_t>((fat_[off] & 0x0F) | ((v & 0x0F) << 4));
            fat_[off + 1] = static_cast<uint8_t>(v >> 4);
        } else {
            fat_[off] = static_cast<uint8_t>(v);
            fat_[off + 1] = static_cast<uint8_t>((fat_[off + 1] & 0xF0) | ((v >> 8) & 0x0F));
        }
        fatChanged_[off / 512] = true;
        fatChanged_[(off + 1) / 512] = true;
        break;
    }
    case FatType::Fat16:
        PutLe16(&fat_[c * 2], static_cast<uint16_t>(v));
        fatChanged_[c * 2 / 512] = true;
        break;
    default: {
        uint8_t* p = &fat_[c * 4];
        PutLe32(p, (Le32(p) & 0xF0000000u) | (v & 0x0FFFFFFF));
        fatChanged_[c * 4 / 512] = true;
        break;
    }
    }
}

void Checker::LoadFat() {
    const std::size_t bytes = static_cast<std::size_t>(g_.fatSectors) * 512;
    fat_.resize(bytes);
    disk_.ReadDirect(FatLba(0), g_.fatSectors, fat_.data());
    fatChanged_.assign(g_.fatSectors, false);
    // The other copies, compared piece by piece with the first.
    std::vector<uint8_t> chunk(64 * 512);
    copyDiffers_.assign(g_.fatCount > 1 ? g_.fatCount - 1 : 0, {});
    for (uint32_t copy = 1; copy < g_.fatCount; ++copy) {
        for (uint32_t s = 0; s < g_.fatSectors; s += 64) {
            uint32_t n = std::min<uint32_t>(64, g_.fatSectors - s);
            disk_.ReadDirect(FatLba(copy) + s, n, chunk.data());
            for (uint32_t k = 0; k < n; ++k)
                if (std::memcmp(&chunk[k * 512], &fat_[(s + k) * 512], 512) != 0)
                    std::memcpy(copyDiffers_[copy - 1][s + k].data(), &chunk[k * 512], 512);
        }
    }
}

// Marks a directory's chain reached; false (reported) when it cannot be
// followed whole or meets clusters already reached.
bool Checker::ReadDirectoryChain(uint32_t first, const std::string& path) {
    uint32_t c = first;
    for (uint32_t length = 0;; ++length) {
        if (!IsCluster(c)) {
            Damage("directory " + path + " has a cluster chain that leaves the volume");
            return false;
        }
        if (state_[c] != 0) {
            state_[c] = 2;
            Damage("directory " + path + " shares clusters with another entry");
            return false;
        }
        const uint32_t next = Get(c);
        if (next == 0) {
            report_.held.push_back(c);
            Damage("directory " + path + " has a cluster chain that runs into a free cluster");
            return false;
        }
        state_[c] = 1;
        if (IsEnd(next)) return true;
        if (next == Bad() || !IsCluster(next)) {
            Damage("directory " + path + " has a broken cluster chain");
            return false;
        }
        c = next;
    }
}

// One file entry: its chain followed and marked; a chain longer than the
// size is cut (what an interrupted rewrite leaves), anything else about it
// is damage.
void Checker::CheckFile(const uint8_t* s, const Slot& slot, uint32_t first, const std::string& path) {
    const uint32_t size = Le32(s + DirFileSize);
    const uint32_t clusterBytes = g_.ClusterBytes();
    const uint32_t needed = static_cast<uint32_t>((static_cast<uint64_t>(size) + clusterBytes - 1) / clusterBytes);
    uint32_t length = 0;
    End end = End::Eoc;
    if (first != 0) {
        for (uint32_t c = first;;) {
            if (!IsCluster(c)) {
                end = End::Broken;
                break;
            }
            const uint32_t next = Get(c);
            if (next == 0) { // c itself is free: the chain runs into it
                report_.held.push_back(c);
                end = End::Free;
                break;
            }
            if (state_[c] != 0) {
                state_[c] = 2;
                end = End::Shared;
                break;
            }
            state_[c] = 1;
            ++length;
            if (IsEnd(next)) break;
            if (next == Bad() || !IsCluster(next)) {
                end = End::Broken;
                break;
            }
            c = next;
        }
    }
    switch (end) {
    case End::Broken: Damage(path + " has a broken cluster chain"); return;
    case End::Free: Damage(path + " has a cluster chain that runs into a free cluster"); return;
    case End::Shared: Damage(path + " shares clusters with another entry"); return;
    case End::Eoc: break;
    }
    if (length < needed) {
        Damage(path + " has fewer clusters than its size needs");
    } else if (length > needed) {
        if (needed == 0) edits_.push_back(EntryEdit{slot.lba, slot.offset, 0, 0});
        cuts_.push_back(Cut{first, needed});
        ++filesCut_;
    }
}

void Checker::ScanDirectory(const Pending& dir) {
    // The directory's slots in order: the fixed root's sectors, or its
    // chain's clusters (followed again; the walk has marked it whole).
    const uint32_t perCluster = g_.ClusterBytes() / 32;
    uint32_t cluster = dir.first;
    const uint32_t count = dir.first == 0 ? g_.rootEntries : MaxSlots;
    auto slotAt = [&](uint32_t i) -> Slot {
        if (dir.first == 0) return Slot{g_.rootLba + i / 16, (i % 16) * 32};
        if (i != 0 && i % perCluster == 0) cluster = Get(cluster);
        const uint64_t byte = static_cast<uint64_t>(i % perCluster) * 32;
        return Slot{g_.ClusterLba(cluster) + byte / 512, static_cast<uint32_t>(byte % 512)};
    };
    std::vector<Slot> pieces;          // long-name pieces waiting for their entry
    std::u16string longName;
    int expected = 0;
    uint8_t checksum = 0;
    bool previousWasPiece = false;
    auto strayPieces = [&] {
        stray_.insert(stray_.end(), pieces.begin(), pieces.end());
        pieces.clear();
        expected = 0;
    };
    for (uint32_t i = 0; i < count; ++i) {
        if (dir.first != 0 && i != 0 && i % perCluster == 0 && IsEnd(Get(cluster))) break;
        const Slot slot = slotAt(i);
        const uint8_t* s = disk_.Read(slot.lba) + slot.offset;
        if (dir.first != 0 && dir.first != RootFirst() && i < 2) {
            // A subdirectory begins with "." (itself) and ".." (its parent:
            // 0 for the root, which some systems write as the FAT32 root's cluster).
            uint32_t named = Le16(s + DirFirstClusterLow);
            if (g_.type == FatType::Fat32) named |= static_cast<uint32_t>(Le16(s + DirFirstClusterHigh)) << 16;
            const bool ok = std::memcmp(s, i == 0 ? ".          " : "..         ", 11) == 0 &&
                            (s[DirAttributes] & AttrDirectory) &&
                            (i == 0 ? named == dir.first
                                    : named == dir.parent || (dir.parent == 0 && named == RootFirst()));
            if (!ok) {
                Damage("directory " + dir.path + " does not begin with its own entries");
                return;
            }
            continue;
        }
        if (s[DirName] == 0x00) break;
        const bool afterPiece = previousWasPiece;
        previousWasPiece = s[DirName] != 0xE5 && (s[DirAttributes] & 0x3F) == AttrLongName;
        if (s[DirName] == 0xE5) {
            strayPieces();
            continue;
        }
        if ((s[DirAttributes] & 0x3F) == AttrLongName) {
            int order = s[LdirOrder] & 0x1F;
            if (s[LdirOrder] & 0x40) {
                strayPieces();
                if (order == 0 || order > 20) {
                    stray_.push_back(slot);
                    continue;
                }
                longName.assign(static_cast<std::size_t>(order) * 13, u'\0');
                checksum = s[LdirChecksum];
            } else if (pieces.empty() || order != expected || s[LdirChecksum] != checksum) {
                strayPieces();
                stray_.push_back(slot);
                continue;
            }
            for (int k = 0; k < 13; ++k)
                longName[(order - 1) * 13 + k] = static_cast<char16_t>(Le16(s + LdirCharacters[k]));
            pieces.push_back(slot);
            expected = order - 1;
            continue;
        }
        ShortName shortName;
        std::memcpy(shortName.data(), s, 11);
        const bool named = !pieces.empty() && expected == 0 && checksum == ShortNameChecksum(shortName) &&
                           !(s[DirAttributes] & AttrVolume) && s[DirName] != '.';
        std::string name;
        if (named) {
            name = Utf16ToUtf8(longName.substr(0, longName.find(u'\0')));
            pieces.clear();
        } else if (s[DirAttributes] & AttrVolume) {
            // Pieces right before the label are its own (a label in mixed
            // case, as some tools write it); nothing of ours is written there.
            pieces.clear();
            expected = 0;
        } else {
            // Pieces right before a live entry that is not theirs: a crash
            // leaves pieces before a free slot, never before an entry.
            if (afterPiece && s[DirName] != '.')
                Damage("directory " + dir.path + " holds a long name that does not match the entry after it");
            strayPieces();
        }
        if (s[DirAttributes] & AttrVolume) continue;
        if (s[DirName] == '.') {
            Damage("directory " + dir.path + " holds a \".\" entry out of place");
            continue;
        }
        if (name.empty()) name = ShortNameText(shortName, s[DirCaseFlags]);
        const std::string full = dir.path + (dir.path == "\\" ? "" : "\\") + name;
        uint32_t first = Le16(s + DirFirstClusterLow);
        if (g_.type == FatType::Fat32) first |= static_cast<uint32_t>(Le16(s + DirFirstClusterHigh)) << 16;
        if (s[DirAttributes] & AttrDirectory) {
            if (dir.depth + 1 > MaxDepth) Damage("directory " + full + " is nested too deep to check");
            else if (!IsCluster(first)) Damage("directory " + full + " points outside the volume");
            else if (ReadDirectoryChain(first, full))
                pending_.push_back(Pending{first, dir.first == RootFirst() ? 0 : dir.first, full, dir.depth + 1});
        } else {
            CheckFile(s, slot, first, full);
        }
    }
    strayPieces();
}

void Checker::Walk() {
    if (g_.type == FatType::Fat32 && !ReadDirectoryChain(g_.rootCluster, "\\")) return;
    pending_.push_back(Pending{RootFirst(), 0, "\\", 0});
    // Each directory is reached once (its clusters are marked as it is
    // queued), so the walk ends after at most one visit per cluster. Only
    // the directories waiting their turn are held, not their entries.
    while (!pending_.empty()) {
        Pending dir = std::move(pending_.back());
        pending_.pop_back();
        ScanDirectory(dir);
    }
}

void Checker::Write() {
    const bool fat32 = g_.type == FatType::Fat32;
    // First: entry edits, stray pieces, and the chain ends of cut files. A
    // crash after this group leaves only lost clusters.
    for (const Slot& s : stray_) disk_.Modify(s.lba)[s.offset] = 0xE5;
    report_.strayLongNames = static_cast<uint32_t>(stray_.size());
    report_.filesCut = filesCut_;
    for (const EntryEdit& e : edits_) {
        uint8_t* s = disk_.Modify(e.lba) + e.offset;
        PutLe16(s + DirFirstClusterLow, static_cast<uint16_t>(e.first));
        if (fat32) PutLe16(s + DirFirstClusterHigh, static_cast<uint16_t>(e.first >> 16));
        PutLe32(s + DirFileSize, e.size);
    }
    // The tails cut off are reached no more: freed below with the lost
    // clusters (a file cut to nothing lets go of its whole chain).
    for (const Cut& cut : cuts_) {
        uint32_t c = cut.first;
        for (uint32_t i = 1; i < cut.keep; ++i) c = Get(c);
        for (uint32_t t = cut.keep ? Get(c) : c;; t = Get(t)) {
            state_[t] = 0;
            if (IsEnd(Get(t))) break;
        }
        if (cut.keep) Put(c, Eoc());
    }
    auto writeChangedFat = [&] {
        for (uint32_t s = 0; s < g_.fatSectors; ++s) {
            if (!fatChanged_[s]) continue;
            for (uint32_t copy = 0; copy < g_.fatCount; ++copy)
                std::memcpy(disk_.ModifyZeroed(FatLba(copy) + s), &fat_[static_cast<std::size_t>(s) * 512], 512);
            fatChanged_[s] = false;
        }
    };
    writeChangedFat();
    disk_.Barrier();

    // Then: lost clusters freed (nothing reaches them any more).
    const uint32_t bad = Bad();
    for (uint32_t c = 2; c < g_.clusterCount + 2; ++c) {
        uint32_t v = Get(c);
        if (v != 0 && v != bad && state_[c] == 0) {
            Put(c, 0);
            ++report_.lostClusters;
        }
    }
    writeChangedFat();
    // The other copies follow the first wherever they differ from it.
    for (uint32_t copy = 1; copy < g_.fatCount; ++copy) {
        for (const auto& [s, was] : copyDiffers_[copy - 1]) {
            const uint8_t* wanted = &fat_[static_cast<std::size_t>(s) * 512];
            if (std::memcmp(was.data(), wanted, 512) == 0) continue; // the repair made them equal
            report_.fatCopiesMerged = true;
            if (std::memcmp(disk_.Read(FatLba(copy) + s), wanted, 512) != 0)
                std::memcpy(disk_.ModifyZeroed(FatLba(copy) + s), wanted, 512);
        }
    }
    disk_.Barrier();

    if (g_.fsInfoSector) {
        uint32_t freeCount = 0;
        for (uint32_t c = 2; c < g_.clusterCount + 2; ++c) freeCount += Get(c) == 0;
        const uint64_t lba = g_.firstLba + g_.fsInfoSector;
        const uint32_t recorded = Le32(disk_.Read(lba) + FsInfoFreeCount);
        if (recorded != FatTable::Unknown && recorded != freeCount) {
            PutLe32(disk_.Modify(lba) + FsInfoFreeCount, freeCount);
            report_.freeCountFixed = true;
        }
    }
    disk_.Commit();
}

CheckReport Checker::Run() {
    report_.ran = true;
    const uint64_t needs = static_cast<uint64_t>(g_.fatSectors) * 512 + g_.clusterCount + 2;
    if (needs > MemoryBudget()) {
        report_.skipped = "not enough memory to check it at start (its FAT is too large)";
        return report_;
    }
    try {
        LoadFat();
        state_.assign(static_cast<std::size_t>(g_.clusterCount) + 2, 0);
        Walk();
        // Damage of any kind: the clusters nothing reaches may be the damaged
        // entries' own. Nothing is freed, cut or rewritten.
        if (report_.damage.empty()) Write();
        std::sort(report_.held.begin(), report_.held.end());
        report_.held.erase(std::unique(report_.held.begin(), report_.held.end()), report_.held.end());
    } catch (const std::bad_alloc&) {
        disk_.Rollback();
        report_ = CheckReport{};
        report_.ran = true;
        report_.skipped = "not enough memory to finish the check";
    } catch (const std::exception& e) {
        disk_.Rollback();
        report_ = CheckReport{};
        report_.ran = true;
        report_.skipped = std::string("the check could not finish (") + e.what() + ")";
    }
    if (report_.damage.empty()) report_.held.clear();
    return report_;
}

} // namespace

std::string CheckReport::RepairText() const {
    std::vector<std::string> parts;
    if (lostClusters) parts.push_back(Plural(lostClusters, "lost cluster freed", "lost clusters freed"));
    if (filesCut) parts.push_back(Plural(filesCut, "file cut to its clusters", "files cut to their clusters"));
    if (strayLongNames) parts.push_back(Plural(strayLongNames, "stray name piece erased", "stray name pieces erased"));
    if (fatCopiesMerged) parts.push_back("FAT copies made equal");
    if (freeCountFixed) parts.push_back("free count corrected");
    std::string text;
    for (const std::string& p : parts) text += (text.empty() ? "" : ", ") + p;
    return text;
}

bool NeedsStartCheck(SectorCache& disk, const Geometry& geometry) {
    const uint8_t* fat = disk.Read(geometry.firstLba + geometry.reservedSectors);
    switch (geometry.type) {
    case FatType::Fat12: return true;
    case FatType::Fat16: return (Le16(fat + 2) & 0x8000) == 0;
    default: return (Le32(fat + 4) & 0x08000000) == 0;
    }
}

CheckReport CheckAndRepair(SectorCache& disk, const Geometry& geometry) { return Checker(disk, geometry).Run(); }

} // namespace Kit::FileSystem::Fat
