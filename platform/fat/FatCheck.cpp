// The check a volume gets at mount after an unclean shutdown: reclaims lost
// clusters, makes chains and sizes agree, erases stray long-name pieces,
// makes the FAT copies equal and corrects the FSInfo free count.
//
// What it relies on is what the driver's write order guarantees after a crash
// at any point: a directory entry only ever points at a complete chain, so a
// crash leaves lost clusters, stray long-name pieces, FAT copies that differ
// (the first copy is always written first and is the one that counts) and a
// stale free count. Anything else (clusters shared by two files, chains that
// loop or leave the volume, a directory that cannot be read whole) did not
// come from us; it is reported and left as it is. While any directory could
// not be read whole, nothing is freed or cut either: the clusters it holds
// are unknown.
#include "platform/fat/FatCheck.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "platform/fat/Bytes.h"
#include "platform/fat/Layout.h"
#include "platform/fat/FatNames.h"
#include "platform/kit/Exception.h"

namespace Kit::FileSystem::Fat {

namespace {

constexpr uint8_t AttrVolume = 0x08, AttrDirectory = 0x10, AttrLongName = 0x0F;
constexpr uint32_t MaxSlots = 65536;   // FAT limits a directory to 2 MiB
// A loop is caught by the cluster states (a directory reached twice); this
// only bounds the memory of the path names, well beyond any tree that mkdir
// makes and rmdir -r removes.
constexpr int MaxDepth = 4096;
constexpr uint64_t MaxFatBytes = 64ull << 20; // the FAT is held in memory whole

std::string Plural(uint32_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

class Checker {
public:
    Checker(SectorCache& disk, const Geometry& g) : disk_(disk), g_(g) {}
    CheckReport Run();

private:
    enum class End { Eoc, Free, Broken, Shared };
    struct FileRef {
        uint64_t lba;
        uint32_t offset;   // of the short entry in its sector
        uint32_t first, size;
        std::string path;
        uint32_t length = 0; // clusters followed
        End end = End::Eoc;
    };
    struct EntryEdit {
        uint64_t lba;
        uint32_t offset;
        uint32_t first, size;
    };
    struct Slot {
        uint64_t lba;
        uint32_t offset;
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

    void LoadFat();
    bool ReadDirectoryChain(uint32_t first, const std::string& path, std::vector<uint32_t>& chain);
    void ScanDirectory(const std::vector<Slot>& slots, const std::string& path, int depth);
    void Walk();
    void FollowFile(FileRef& f);
    std::vector<uint32_t> ChainOf(uint32_t first, uint32_t length) const;
    void Decide();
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
    std::vector<FileRef> files_;
    std::vector<EntryEdit> edits_;
    std::vector<Slot> stray_;
    struct Job {
        std::vector<Slot> slots;
        std::string path;
        int depth;
    };
    std::vector<Job> jobs_;
    bool incomplete_ = false;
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
    std::vector<uint8_t> chunk(256 * 512);
    copyDiffers_.assign(g_.fatCount > 1 ? g_.fatCount - 1 : 0, {});
    for (uint32_t copy = 1; copy < g_.fatCount; ++copy) {
        for (uint32_t s = 0; s < g_.fatSectors; s += 256) {
            uint32_t n = std::min<uint32_t>(256, g_.fatSectors - s);
            disk_.ReadDirect(FatLba(copy) + s, n, chunk.data());
            for (uint32_t k = 0; k < n; ++k)
                if (std::memcmp(&chunk[k * 512], &fat_[(s + k) * 512], 512) != 0)
                    std::memcpy(copyDiffers_[copy - 1][s + k].data(), &chunk[k * 512], 512);
        }
    }
}

// A directory's chain; false (reported) when it cannot be followed whole.
bool Checker::ReadDirectoryChain(uint32_t first, const std::string& path, std::vector<uint32_t>& chain) {
    uint32_t c = first;
    while (true) {
        if (!IsCluster(c)) {
            Damage("directory " + path + " has a cluster chain that leaves the volume");
            return false;
        }
        if (state_[c] != 0) {
            state_[c] = 2;
            Damage("directory " + path + " shares clusters with another entry");
            return false;
        }
        state_[c] = 1;
        chain.push_back(c);
        uint32_t next = Get(c);
        if (IsEnd(next)) return true;
        if (next == 0 || next == Bad() || !IsCluster(next)) {
            Damage("directory " + path + " has a broken cluster chain");
            return false;
        }
        c = next;
    }
}

void Checker::ScanDirectory(const std::vector<Slot>& slots, const std::string& path, int depth) {
    std::vector<Slot> pieces;          // long-name pieces waiting for their entry
    std::u16string longName;
    int expected = 0;
    uint8_t checksum = 0;
    auto strayPieces = [&] {
        stray_.insert(stray_.end(), pieces.begin(), pieces.end());
        pieces.clear();
        expected = 0;
    };
    for (const Slot& slot : slots) {
        const uint8_t* s = disk_.Read(slot.lba) + slot.offset;
        if (s[DirName] == 0x00) break;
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
        } else {
            strayPieces();
        }
        if ((s[DirAttributes] & AttrVolume) || s[DirName] == '.') continue;
        if (name.empty()) name = ShortNameText(shortName, s[DirCaseFlags]);
        const std::string full = path + (path == "\\" ? "" : "\\") + name;
        uint32_t first = Le16(s + DirFirstClusterLow);
        if (g_.type == FatType::Fat32) first |= static_cast<uint32_t>(Le16(s + DirFirstClusterHigh)) << 16;
        if (s[DirAttributes] & AttrDirectory) {
            std::vector<uint32_t> chain;
            if (depth + 1 > MaxDepth) {
                Damage("directory " + full + " is nested too deep to check");
                incomplete_ = true;
            } else if (!IsCluster(first)) {
                Damage("directory " + full + " points outside the volume");
            } else if (!ReadDirectoryChain(first, full, chain)) {
                incomplete_ = true;
            } else {
                Job job{{}, full, depth + 1};
                const uint32_t perCluster = g_.ClusterBytes() / 32;
                for (uint32_t i = 0; i < chain.size() * perCluster && i < MaxSlots; ++i) {
                    uint64_t byte = static_cast<uint64_t>(i % perCluster) * 32;
                    job.slots.push_back(Slot{g_.ClusterLba(chain[i / perCluster]) + byte / 512,
                                             static_cast<uint32_t>(byte % 512)});
                }
                jobs_.push_back(std::move(job));
            }
        } else {
            files_.push_back(FileRef{slot.lba, slot.offset, first, Le32(s + DirFileSize), full});
        }
    }
    strayPieces();
}

void Checker::Walk() {
    Job root{{}, "\\", 0};
    if (g_.type == FatType::Fat32) {
        std::vector<uint32_t> chain;
        if (!ReadDirectoryChain(g_.rootCluster, "\\", chain)) {
            incomplete_ = true;
            return;
        }
        const uint32_t perCluster = g_.ClusterBytes() / 32;
        for (uint32_t i = 0; i < chain.size() * perCluster && i < MaxSlots; ++i) {
            uint64_t byte = static_cast<uint64_t>(i % perCluster) * 32;
            root.slots.push_back(Slot{g_.ClusterLba(chain[i / perCluster]) + byte / 512, static_cast<uint32_t>(byte % 512)});
        }
    } else {
        for (uint32_t i = 0; i < g_.rootEntries; ++i)
            root.slots.push_back(Slot{g_.rootLba + i / 16, (i % 16) * 32});
    }
    jobs_.push_back(std::move(root));
    // Each directory is reached once (its clusters are marked as it is
    // queued), so the walk ends after at most one visit per cluster.
    while (!jobs_.empty()) {
        Job job = std::move(jobs_.back());
        jobs_.pop_back();
        ScanDirectory(job.slots, job.path, job.depth);
    }
}

void Checker::FollowFile(FileRef& f) {
    f.length = 0;
    f.end = End::Eoc;
    if (f.first == 0) return;
    uint32_t c = f.first;
    while (true) {
        if (!IsCluster(c)) {
            f.end = End::Broken;
            return;
        }
        const uint32_t next = Get(c);
        if (next == 0) { // c itself is free: the chain ends before it
            f.end = End::Free;
            return;
        }
        if (state_[c] != 0) {
            state_[c] = 2;
            f.end = End::Shared;
            return;
        }
        state_[c] = 1;
        ++f.length;
        if (IsEnd(next)) return;
        if (next == Bad() || !IsCluster(next)) {
            f.end = End::Broken;
            return;
        }
        c = next;
    }
}

std::vector<uint32_t> Checker::ChainOf(uint32_t first, uint32_t length) const {
    std::vector<uint32_t> chain;
    chain.reserve(length);
    for (uint32_t c = first; chain.size() < length; c = Get(c)) chain.push_back(c);
    return chain;
}

void Checker::Decide() {
    const uint32_t clusterBytes = g_.ClusterBytes();
    for (FileRef& f : files_) FollowFile(f);
    for (FileRef& f : files_) {
        if (f.end == End::Broken) {
            Damage(f.path + " has a broken cluster chain");
            continue;
        }
        std::vector<uint32_t> chain = ChainOf(f.first, f.length);
        const bool shared = f.end == End::Shared ||
                            std::any_of(chain.begin(), chain.end(), [&](uint32_t c) { return state_[c] == 2; });
        if (shared) {
            Damage(f.path + " shares clusters with another entry");
            continue;
        }
        if (incomplete_) continue;
        const uint32_t needed = static_cast<uint32_t>((static_cast<uint64_t>(f.size) + clusterBytes - 1) / clusterBytes);
        if (f.length > needed) {
            // Longer than its size: cut after the clusters the size needs.
            if (needed == 0) edits_.push_back(EntryEdit{f.lba, f.offset, 0, 0});
            else Put(chain[needed - 1], Eoc());
            for (uint32_t i = needed; i < chain.size(); ++i) state_[chain[i]] = 0;
            ++report_.filesCut;
        } else if (f.end == End::Free || f.length < needed) {
            // Shorter than its size (or running into a free cluster): the
            // size shrinks to what the chain holds.
            const uint32_t size = std::min<uint64_t>(f.size, static_cast<uint64_t>(f.length) * clusterBytes);
            if (f.length == 0) edits_.push_back(EntryEdit{f.lba, f.offset, 0, 0});
            else {
                if (f.end == End::Free) Put(chain.back(), Eoc());
                if (size != f.size) edits_.push_back(EntryEdit{f.lba, f.offset, f.first, size});
            }
            ++report_.filesCut;
        }
    }
}

void Checker::Write() {
    const bool fat32 = g_.type == FatType::Fat32;
    // First: entry edits, stray pieces, and the chain ends of cut files. A
    // crash after this group leaves only lost clusters.
    for (const Slot& s : stray_) disk_.Modify(s.lba)[s.offset] = 0xE5;
    report_.strayLongNames = static_cast<uint32_t>(stray_.size());
    for (const EntryEdit& e : edits_) {
        uint8_t* s = disk_.Modify(e.lba) + e.offset;
        PutLe16(s + DirFirstClusterLow, static_cast<uint16_t>(e.first));
        if (fat32) PutLe16(s + DirFirstClusterHigh, static_cast<uint16_t>(e.first >> 16));
        PutLe32(s + DirFileSize, e.size);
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
    if (!incomplete_) {
        const uint32_t bad = Bad();
        for (uint32_t c = 2; c < g_.clusterCount + 2; ++c) {
            uint32_t v = Get(c);
            if (v != 0 && v != bad && state_[c] == 0) {
                Put(c, 0);
                ++report_.lostClusters;
            }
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
    if (static_cast<uint64_t>(g_.fatSectors) * 512 > MaxFatBytes) {
        report_.skipped = "its FAT is too large to check at start";
        return report_;
    }
    try {
        LoadFat();
        state_.assign(static_cast<std::size_t>(g_.clusterCount) + 2, 0);
        Walk();
        Decide();
        Write();
    } catch (const std::exception& e) {
        disk_.Rollback();
        report_ = CheckReport{};
        report_.ran = true;
        report_.skipped = std::string("the check could not finish (") + e.what() + ")";
    }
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
