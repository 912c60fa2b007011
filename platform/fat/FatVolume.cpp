// A mounted FAT volume: path lookups and the file and directory operations,
// each one committed to the disk before it returns, or undone when it fails.
#include "platform/fat/FatVolume.h"

#include <algorithm>
#include <type_traits>
#include <unordered_set>

#include "platform/kit/Exception.h"

namespace Kit::FileSystem::Fat {

namespace {
std::string Join(const Parts& parts, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count && i < parts.size(); ++i) text += "\\" + parts[i];
    return text.empty() ? "\\" : text;
}
// Calls run(index, count) for each run of clusters adjacent on the disk among
// the first `needed` of chain, none longer than maxClusters.
template <typename F> void ForEachRun(const std::vector<uint32_t>& chain, uint32_t needed, uint32_t maxClusters, F run) {
    for (uint32_t i = 0; i < needed;) {
        uint32_t j = i + 1;
        while (j < needed && chain[j] == chain[j - 1] + 1 && j - i < maxClusters) ++j;
        run(i, j - i);
        i = j;
    }
}
constexpr uint32_t MaxRunBytes = 1 << 20;      // one disk transfer at most
} // namespace

namespace {
CheckReport CheckIfUnclean(SectorCache& disk, const Geometry& geometry) {
    if (!NeedsStartCheck(disk, geometry)) return CheckReport{};
    return CheckAndRepair(disk, geometry);
}
} // namespace

FatVolume::FatVolume(SectorCache& disk, uint64_t lba, uint64_t sectorCount, TimeSource clock)
    : disk_(disk), geometry_(ReadGeometry(disk, lba, sectorCount)), check_(CheckIfUnclean(disk, geometry_)),
      fat_(disk, geometry_), clock_(clock) {
    disk_.Commit();
    needsCheck_ = !check_.damage.empty() || !check_.skipped.empty();
    try {
        MarkInUse();
    } catch (const std::exception&) {
        // Not writable now: the first writing operation tries again.
    }
}

FatVolume::~FatVolume() { MarkClean(); }

void FatVolume::Commit() {
    try {
        if (fat_.Commit() == SectorCache::Outcome::TidyingLost) {
            needsCheck_ = true;
            DropIndexes();
        }
    } catch (...) {
        needsCheck_ = true;
        DropIndexes();
        throw;
    }
}

Directory FatVolume::Open(uint32_t cluster) {
    auto [it, added] = indexes_.try_emplace(cluster);
    if (added) it->second = std::make_unique<DirectoryIndex>();
    try {
        return Directory(disk_, fat_, geometry_, cluster, it->second.get(), !added);
    } catch (...) {
        indexes_.erase(cluster);
        throw;
    }
}

// Before the first change of a session, and again after a clean mark: the
// flag and the unknown free count reach the disk before anything else does.
void FatVolume::MarkInUse() {
    fat_.SetMarkedClean(false);
    fat_.SetInfo(FatTable::Unknown, fat_.NextFree());
    Commit();
    inUse_ = true;
}

void FatVolume::MarkClean() noexcept {
    if (!inUse_ || needsCheck_) return;
    try {
        // What the last operation tidied up is not flushed with it: a clean
        // mark over clusters it freed in vain would leave them lost for good.
        disk_.Flush();
        fat_.SetInfo(fat_.FreeCount(), fat_.NextFree());
        disk_.Barrier();
        fat_.SetMarkedClean(true);
        Commit();
        inUse_ = false;
    } catch (...) {
        fat_.Rollback();
    }
}

template <typename F> auto FatVolume::Transaction(Access access, F body) -> decltype(body()) {
    if (access == Access::Write && !inUse_) MarkInUse();
    // Between operations no Directory holds an index: the only time they may go.
    if (indexes_.size() > MaxIndexes) DropIndexes();
    auto run = [&]() -> decltype(body()) {
        try {
            return body();
        } catch (...) {
            fat_.Rollback();
            DropIndexes();
            dropIndexes_ = false;
            throw;
        }
    };
    auto finish = [&] {
        Commit();
        if (dropIndexes_) DropIndexes();
        dropIndexes_ = false;
    };
    if constexpr (std::is_void_v<decltype(body())>) {
        run();
        finish();
    } else {
        auto result = run();
        finish();
        return result;
    }
}

Stamp FatVolume::Now() const {
    Stamp stamp;
    if (!clock_) return stamp;
    Kit::Machine::DateTime t = clock_();
    int year = std::clamp(t.year, 1980, 2107);
    stamp.date = static_cast<uint16_t>(((year - 1980) << 9) | (std::clamp(t.month, 1, 12) << 5) | std::clamp(t.day, 1, 31));
    stamp.time = static_cast<uint16_t>((std::clamp(t.hour, 0, 23) << 11) | (std::clamp(t.minute, 0, 59) << 5) |
                                       (std::clamp(t.second, 0, 59) / 2));
    return stamp;
}

uint32_t FatVolume::DirectoryCluster(const Entry& entry) const {
    if (!fat_.IsCluster(entry.firstCluster))
        throw Kit::Exception("Corrupt FAT volume: directory \"" + entry.name + "\" lies outside the volume");
    return entry.firstCluster;
}

uint32_t FatVolume::WalkDirectories(const Parts& parts, std::size_t count) {
    uint32_t cluster = RootCluster();
    for (std::size_t i = 0; i < count; ++i) {
        std::optional<Entry> e = Open(cluster).Find(parts[i]);
        if (!e || !e->IsDirectory()) throw Kit::Exception("Directory not found: " + Join(parts, i + 1));
        cluster = DirectoryCluster(*e);
    }
    return cluster;
}

std::optional<FatVolume::Found> FatVolume::Lookup(const Parts& parts) {
    if (parts.empty()) return Found{RootCluster(), std::nullopt};
    uint32_t parent = WalkDirectories(parts, parts.size() - 1);
    std::optional<Entry> e = Open(parent).Find(parts.back());
    if (!e) return std::nullopt;
    return Found{parent, e};
}

FatVolume::Kind FatVolume::KindOf(const Parts& parts) {
    return Transaction(Access::Read, [&] {
        std::optional<Found> f = Lookup(parts);
        if (!f) return Kind::Missing;
        return !f->entry || f->entry->IsDirectory() ? Kind::Directory : Kind::File;
    });
}

std::vector<std::string> FatVolume::List(const Parts& directory, bool directories) {
    return Transaction(Access::Read, [&] {
        std::vector<std::string> names;
        for (const Entry& e : Open(WalkDirectories(directory, directory.size())).Entries())
            if (e.IsDirectory() == directories) names.push_back(e.name);
        return names;
    });
}

uint32_t FatVolume::MakeDirectories(const Parts& parts, std::size_t count) {
    uint32_t cluster = RootCluster();
    for (std::size_t i = 0; i < count; ++i) {
        Directory dir = Open(cluster);
        std::optional<Entry> e = dir.Find(parts[i]);
        if (e) {
            if (!e->IsDirectory()) throw Kit::Exception("A file is in the way: " + Join(parts, i + 1));
            cluster = DirectoryCluster(*e);
            continue;
        }
        CheckName(parts[i]);
        Stamp now = Now();
        uint32_t made = fat_.Allocate(1, 0).front();
        Directory::Initialise(disk_, geometry_, made, cluster, now);
        dir.Add(parts[i], AttrDirectory, made, 0, now);
        cluster = made;
    }
    return cluster;
}

void FatVolume::CreateDirectory(const Parts& parts) {
    Transaction(Access::Write, [&] { MakeDirectories(parts, parts.size()); });
}

void FatVolume::CreateFile(const Parts& parts) {
    if (parts.empty()) throw Kit::Exception("A file needs a name");
    CheckName(parts.back());
    Transaction(Access::Write, [&] {
        uint32_t parent = MakeDirectories(parts, parts.size() - 1);
        Open(parent).Add(parts.back(), AttrArchive, 0, 0, Now());
    });
}

uint32_t FatVolume::WriteChain(const std::string& data) {
    const uint64_t size = data.size(); // 32 bits on the PC, where this never fires
    if (size > 0xFFFFFFFFull) throw Kit::Exception("A FAT file cannot hold more than 4 GiB");
    const uint32_t clusterBytes = geometry_.ClusterBytes();
    const uint32_t needed = static_cast<uint32_t>((data.size() + clusterBytes - 1) / clusterBytes);
    if (needed == 0) return 0;
    std::vector<uint32_t> chain = fat_.Allocate(needed, 0);
    // Contents go straight to the disk in runs of adjacent clusters: into
    // clusters that are free on the disk until the commit, so a failure or a
    // crash here leaves nothing anyone can see.
    std::vector<uint8_t> tail;
    ForEachRun(chain, needed, MaxRunBytes / clusterBytes, [&](uint32_t i, uint32_t clusters) {
        const uint64_t offset = static_cast<uint64_t>(i) * clusterBytes;
        const uint64_t length = std::min<uint64_t>(static_cast<uint64_t>(clusters) * clusterBytes, data.size() - offset);
        const uint64_t whole = length / 512;
        const auto* src = reinterpret_cast<const uint8_t*>(data.data()) + offset;
        if (whole) disk_.WriteDirect(geometry_.ClusterLba(chain[i]), static_cast<uint32_t>(whole), src);
        const uint64_t restSectors = static_cast<uint64_t>(clusters) * geometry_.sectorsPerCluster - whole;
        if (restSectors) {
            tail.assign(restSectors * 512, 0);
            std::copy(src + whole * 512, src + length, tail.begin());
            disk_.WriteDirect(geometry_.ClusterLba(chain[i]) + whole, static_cast<uint32_t>(restSectors), tail.data());
        }
    });
    return chain.front();
}

uint32_t FatVolume::WriteChain(ByteSource& source) {
    const uint64_t size = source.Size();
    const uint32_t clusterBytes = geometry_.ClusterBytes();
    const uint32_t needed = static_cast<uint32_t>((size + clusterBytes - 1) / clusterBytes);
    if (needed == 0) return 0;
    std::vector<uint32_t> chain = fat_.Allocate(needed, 0);
    // One run at a time through one buffer of at most a run: read from the
    // source, written into clusters that stay free on the disk until the
    // commit (as above).
    std::vector<uint8_t> buffer;
    uint64_t done = 0;
    ForEachRun(chain, needed, MaxRunBytes / clusterBytes, [&](uint32_t i, uint32_t clusters) {
        const uint64_t length = std::min<uint64_t>(static_cast<uint64_t>(clusters) * clusterBytes, size - done);
        const uint32_t sectors = static_cast<uint32_t>((length + 511) / 512);
        buffer.resize(static_cast<std::size_t>(sectors) * 512);
        uint64_t filled = 0;
        while (filled < length) {
            const uint32_t got = source.Read(buffer.data() + filled, static_cast<uint32_t>(length - filled));
            if (got == 0) throw Kit::Exception("The file being copied ended early");
            filled += got;
        }
        std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(length), buffer.end(), 0);
        disk_.WriteDirect(geometry_.ClusterLba(chain[i]), sectors, buffer.data());
        done += length;
    });
    return chain.front();
}

void FatVolume::Replace(Directory& directory, const Entry& entry, uint32_t first, uint32_t size) {
    const std::vector<uint32_t> old = fat_.Chain(entry.firstCluster);
    disk_.Barrier();
    // One slot, one sector: after a crash the file has its old or its new
    // contents, whole.
    directory.Update(entry, first, size, Now());
    disk_.MarkDecisive();
    fat_.Free(old);
}

template <typename Data> void FatVolume::WriteFileFrom(const Parts& parts, Data& data, uint64_t size) {
    if (parts.empty()) throw Kit::Exception("A file needs a name");
    CheckName(parts.back());
    if (size > 0xFFFFFFFFull) throw Kit::Exception("A FAT file cannot hold more than 4 GiB");
    Transaction(Access::Write, [&] {
        uint32_t parent = MakeDirectories(parts, parts.size() - 1);
        Directory dir = Open(parent);
        std::optional<Entry> e = dir.Find(parts.back());
        if (e && e->IsDirectory()) throw Kit::Exception("A directory has that name: " + Join(parts, parts.size()));
        // The contents go into new clusters first, whether the file is new
        // or replaced: nothing points at them until the entry does.
        const uint32_t first = WriteChain(data);
        if (e) Replace(dir, *e, first, static_cast<uint32_t>(size));
        else dir.Add(parts.back(), AttrArchive, first, static_cast<uint32_t>(size), Now());
    });
}

template <typename Data>
void FatVolume::WriteNewFileFrom(const Parts& directory, const std::string& name, Data& data, uint64_t size) {
    CheckName(name);
    if (size > 0xFFFFFFFFull) throw Kit::Exception("A FAT file cannot hold more than 4 GiB");
    Transaction(Access::Write, [&] {
        Directory dir = Open(WalkDirectories(directory, directory.size()));
        if (std::optional<Entry> e = dir.Find(name))
            throw Kit::Exception("An entry named \"" + e->name + "\" already exists");
        const uint32_t first = WriteChain(data);
        dir.Add(name, AttrArchive, first, static_cast<uint32_t>(size), Now());
    });
}

void FatVolume::WriteFile(const Parts& parts, const std::string& data) { WriteFileFrom(parts, data, data.size()); }
void FatVolume::WriteFile(const Parts& parts, ByteSource& source) { WriteFileFrom(parts, source, source.Size()); }
void FatVolume::WriteNewFile(const Parts& directory, const std::string& name, const std::string& data) {
    WriteNewFileFrom(directory, name, data, data.size());
}
void FatVolume::WriteNewFile(const Parts& directory, const std::string& name, ByteSource& source) {
    WriteNewFileFrom(directory, name, source, source.Size());
}

Entry FatVolume::RequireFile(const Parts& parts, uint32_t* parent) {
    std::optional<Found> f = Lookup(parts);
    if (!f) throw Kit::Exception("File not found: " + Join(parts, parts.size()));
    if (!f->entry || f->entry->IsDirectory()) throw Kit::Exception("Not a file: " + Join(parts, parts.size()));
    if (parent) *parent = f->parent;
    return *f->entry;
}

std::string FatVolume::ReadFile(const Parts& parts) {
    FileReader reader = OpenFile(parts);
    // Straight into the result, a run at a time.
    std::string data(reader.Size(), '\0');
    uint64_t done = 0;
    while (done < data.size()) {
        const uint32_t got = reader.Read(reinterpret_cast<uint8_t*>(data.data()) + done,
                                         static_cast<uint32_t>(std::min<uint64_t>(data.size() - done, MaxRunBytes)));
        if (got == 0) throw Kit::Exception("Corrupt FAT volume: file \"" + reader.Name() + "\" is shorter than its size");
        done += got;
    }
    return data;
}

FileReader FatVolume::OpenFile(const Parts& parts) {
    return Transaction(Access::Read, [&] {
        Entry e = RequireFile(parts);
        FileReader reader(disk_, geometry_);
        const uint32_t clusterBytes = geometry_.ClusterBytes();
        const uint32_t needed = static_cast<uint32_t>((static_cast<uint64_t>(e.size) + clusterBytes - 1) / clusterBytes);
        reader.chain_ = fat_.Chain(e.firstCluster);
        if (reader.chain_.size() < needed)
            throw Kit::Exception("Corrupt FAT volume: file \"" + e.name + "\" is shorter than its size");
        reader.chain_.resize(needed);
        reader.size_ = e.size;
        reader.name_ = e.name;
        return reader;
    });
}

// Whole sectors go straight into the caller's buffer, as many adjacent
// clusters at a time as fit; a last partial sector comes through a sector
// of our own.
uint32_t FileReader::Read(uint8_t* buffer, uint32_t max) {
    const uint32_t clusterBytes = geometry_->ClusterBytes();
    uint32_t done = 0;
    while (done < max && position_ < size_) {
        const uint64_t left = std::min<uint64_t>(max - done, size_ - position_);
        const uint32_t index = static_cast<uint32_t>(position_ / clusterBytes);
        const uint32_t within = static_cast<uint32_t>(position_ % clusterBytes);
        // Adjacent clusters from here, up to what is asked for.
        uint64_t span = clusterBytes - within;
        uint32_t next = index + 1;
        while (span < left && next < chain_.size() && chain_[next] == chain_[next - 1] + 1) {
            span += clusterBytes;
            ++next;
        }
        const uint64_t take = std::min<uint64_t>(span, left);
        const uint64_t lba = geometry_->ClusterLba(chain_[index]) + within / 512;
        const uint32_t offset = within % 512;
        if (offset == 0 && take >= 512) {
            const uint32_t sectors = static_cast<uint32_t>(take / 512);
            disk_->ReadDirect(lba, sectors, buffer + done);
            done += sectors * 512;
            position_ += sectors * 512u;
        } else {
            sector_.resize(512);
            disk_->ReadDirect(lba, 1, sector_.data());
            const uint32_t part = static_cast<uint32_t>(std::min<uint64_t>(512 - offset, take));
            std::copy(sector_.begin() + offset, sector_.begin() + offset + part, buffer + done);
            done += part;
            position_ += part;
        }
    }
    return done;
}

uint64_t FatVolume::FileLength(const Parts& parts) {
    return Transaction(Access::Read, [&] { return static_cast<uint64_t>(RequireFile(parts).size); });
}

std::string FatVolume::StoredName(const Parts& parts) {
    return Transaction(Access::Read, [&] { return RequireFile(parts).name; });
}

void FatVolume::DeleteFile(const Parts& parts) {
    Transaction(Access::Write, [&] {
        uint32_t parent = 0;
        Entry e = RequireFile(parts, &parent);
        std::vector<uint32_t> chain = fat_.Chain(e.firstCluster);
        if (!Open(parent).Remove(e)) dropIndexes_ = true;
        fat_.Free(chain);
    });
}

// The clusters of everything below the directory at top, gathered before
// anything is changed: the tree is freed only once its entry is gone. The
// walk keeps its own list instead of recursing, so a tree as deep as the
// volume can hold costs no machine stack; a directory met twice (a loop, or
// an entry pointing at the root or at a directory already seen) is
// corruption.
void FatVolume::CollectTree(uint32_t top, std::vector<uint32_t>& clusters) {
    std::unordered_set<uint32_t> visited{top, RootCluster()};
    std::vector<uint32_t> pending{top};
    while (!pending.empty()) {
        const uint32_t cluster = pending.back();
        pending.pop_back();
        // A pass of its own for each directory: the tree is about to go, and
        // its indexes with it.
        for (const Entry& e : Directory(disk_, fat_, geometry_, cluster).Entries()) {
            std::vector<uint32_t> chain;
            if (e.IsDirectory()) {
                const uint32_t child = DirectoryCluster(e);
                if (!visited.insert(child).second) throw Kit::Exception("Corrupt FAT volume: a directory contains itself");
                pending.push_back(child);
                chain = fat_.Chain(child);
            } else {
                chain = fat_.Chain(e.firstCluster);
            }
            clusters.insert(clusters.end(), chain.begin(), chain.end());
        }
    }
}

void FatVolume::DeleteDirectory(const Parts& parts, bool recursive) {
    Transaction(Access::Write, [&] {
        std::optional<Found> f = Lookup(parts);
        if (!f) throw Kit::Exception("Directory not found: " + Join(parts, parts.size()));
        if (!f->entry) throw Kit::Exception("The root directory cannot be deleted");
        if (!f->entry->IsDirectory()) throw Kit::Exception("Not a directory: " + Join(parts, parts.size()));
        uint32_t cluster = DirectoryCluster(*f->entry);
        std::vector<uint32_t> clusters;
        if (!recursive) {
            if (Directory(disk_, fat_, geometry_, cluster).EntryCount() != 0)
                throw Kit::Exception("Directory is not empty");
        } else {
            CollectTree(cluster, clusters);
        }
        std::vector<uint32_t> chain = fat_.Chain(cluster);
        clusters.insert(clusters.end(), chain.begin(), chain.end());
        Open(f->parent).Remove(*f->entry);
        fat_.Free(clusters);
        // The freed clusters may hold file data next: no index of a
        // directory that was there may stay.
        dropIndexes_ = true;
    });
}

} // namespace Kit::FileSystem::Fat
