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
// An entry the mount's checks found damaged calls for the check even on a
// volume marked clean: it reports the damage and holds the clusters a
// damaged chain may own.
CheckReport CheckIfNeeded(SectorCache& disk, const Geometry& geometry, bool entryDamaged) {
    if (!entryDamaged && !NeedsStartCheck(disk, geometry)) return CheckReport{};
    return CheckAndRepair(disk, geometry);
}
} // namespace

FatVolume::FatVolume(SectorCache& disk, uint64_t lba, uint64_t sectorCount, TimeSource clock)
    : disk_(disk), geometry_(ReadGeometry(disk, lba, sectorCount, &entryDamaged_)),
      check_(CheckIfNeeded(disk, geometry_, entryDamaged_)), fat_(disk, geometry_), clock_(clock) {
    disk_.Commit();
    fat_.Hold(check_.held);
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

// The kept indexes may take a sixteenth of the machine's memory.
std::size_t FatVolume::IndexBudget() { return static_cast<std::size_t>(Kit::Machine::Current().ramMegabytes) << 16; }

std::size_t FatVolume::IndexBytes() const {
    std::size_t bytes = 0;
    for (const auto& [cluster, index] : indexes_) bytes += index->Bytes();
    return bytes;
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
        // Between operations no Directory holds an index: the only time they
        // may go. Past the budget they go at once: an index too large to
        // keep served the operation that built it, and the memory is free
        // again before the next one.
        if (dropIndexes_ || indexes_.size() > MaxIndexes || IndexBytes() > IndexBudget()) DropIndexes();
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

// One pass over the directory itself, not its index: what a listing needs
// comes with each entry (a file's size too), so it costs the same per entry
// however large the directory and whatever memory the indexes may take.
void FatVolume::List(const Parts& directory, bool directories, const std::function<void(const Entry&)>& visit) {
    Transaction(Access::Read, [&] {
        Directory::Scan(disk_, fat_, geometry_, WalkDirectories(directory, directory.size()), [&](const Entry& e) {
            if (e.IsDirectory() == directories) visit(e);
            return true;
        });
    });
}

std::vector<std::string> FatVolume::List(const Parts& directory, bool directories) {
    std::vector<std::string> names;
    List(directory, directories, [&](const Entry& e) { names.push_back(e.name); });
    names.shrink_to_fit();
    return names;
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
    const uint32_t clusterBytes = geometry_.ClusterBytes();
    const uint32_t needed = static_cast<uint32_t>((data.size() + clusterBytes - 1) / clusterBytes);
    if (needed == 0) return 0;
    std::vector<uint32_t> chain = fat_.Allocate(needed, 0);
    WriteClusters(chain, 0, data);
    return chain.front();
}

void FatVolume::WriteClusters(const std::vector<uint32_t>& clusters, uint32_t firstIndex, const std::string& data) {
    const uint32_t clusterBytes = geometry_.ClusterBytes();
    // Contents go straight to the disk in runs of adjacent clusters: into
    // clusters that are free on the disk until the commit, so a failure or a
    // crash here leaves nothing anyone can see.
    std::vector<uint8_t> tail;
    ForEachRun(clusters, static_cast<uint32_t>(clusters.size()), MaxRunBytes / clusterBytes, [&](uint32_t i, uint32_t count) {
        const uint64_t offset = static_cast<uint64_t>(firstIndex + i) * clusterBytes;
        const uint64_t length = std::min<uint64_t>(static_cast<uint64_t>(count) * clusterBytes, data.size() - offset);
        const uint64_t whole = length / 512;
        const auto* src = reinterpret_cast<const uint8_t*>(data.data()) + offset;
        if (whole) disk_.WriteDirect(geometry_.ClusterLba(clusters[i]), static_cast<uint32_t>(whole), src);
        const uint64_t restSectors = static_cast<uint64_t>(count) * geometry_.sectorsPerCluster - whole;
        if (restSectors) {
            tail.assign(restSectors * 512, 0);
            std::copy(src + whole * 512, src + length, tail.begin());
            disk_.WriteDirect(geometry_.ClusterLba(clusters[i]) + whole, static_cast<uint32_t>(restSectors), tail.data());
        }
    });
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

void FatVolume::Replace(Directory& directory, const Entry& entry, uint32_t first, uint32_t size, OldContents old) {
    const std::vector<uint32_t> chain = fat_.Chain(entry.firstCluster);
    disk_.Barrier();
    // One slot, one sector: after a crash the file has its old or its new
    // contents, whole.
    directory.Update(entry, first, size, Now());
    disk_.MarkDecisive();
    Drop(chain, old);
}

void FatVolume::Drop(const std::vector<uint32_t>& clusters, OldContents old) {
    if (old == OldContents::Erase && !clusters.empty()) {
        // The zeros go in a group after the deciding write and before the
        // one that frees the clusters: a cut in between leaves them lost
        // (zeroed or not), never free with the old text.
        const uint32_t perCluster = geometry_.sectorsPerCluster;
        ForEachRun(clusters, static_cast<uint32_t>(clusters.size()), MaxRunBytes / geometry_.ClusterBytes(),
                   [&](uint32_t i, uint32_t count) { disk_.Erase(geometry_.ClusterLba(clusters[i]), count * perCluster); });
        disk_.Barrier();
    }
    fat_.Free(clusters);
}

// A rewrite lays the new contents over the file's own chain and keeps the
// clusters whose bytes stay the same; only the others need free clusters.
// Of the layouts that switch from the old contents to the new in one sector
// write, it takes the one needing the fewest new clusters (the new chain is
// kept clusters at the start, new ones, kept clusters at the end):
//   - by the entry: new clusters from the start, the unchanged clusters at
//     the end kept (when the new contents end in the same cluster); the
//     entry, now pointing at the new first cluster, decides;
//   - by one FAT entry: the unchanged clusters at the start kept, the last of
//     them linked to the new ones in the first FAT copy. A FAT12 entry split
//     across two sectors never serves: the cluster before it is copied too.
//     The size must agree: unchanged, the link decides and the entry only
//     takes the date; growing, the link comes first and the entry decides,
//     which needs the old bytes to read the same through the new chain (the
//     old text with more after it, as the editor saves); shrinking, only a
//     cut of the old text: the entry decides, then the chain is cut.
// A crash before the deciding write leaves the old contents, after it the
// new; at worst clusters are lost (or a chain runs on past its size), which
// the start-up check reclaims.
//
// When the free clusters do not reach, the contents are written into the
// file's own clusters (and as many new ones as it grows by), in this order,
// each step on the disk before the next:
//   1. new clusters beyond the old end, filled and chained: a cut leaves
//      only lost clusters;
//   2. the changed sectors of the file's own clusters, in place, in order: a
//      cut leaves the old size over a mix of old and new sectors; when the
//      old text stays (an append) only sectors past it change and the file
//      still reads its old text; a single changed sector (every
//      configuration file fits in one) is one write, old or new;
//   3. a growing file's last cluster linked to the new ones: the old size
//      still reads the old clusters. (When a FAT12 entry split across
//      sectors makes a shrinking file's last cluster a new one, it is linked
//      here too: a cut then leaves the new contents padded with zeros to
//      the end of that cluster, once the start-up check fits the size to
//      the chain.)
//   4. the entry, with the new size: from here on the file is new; a cut
//      between 2 and 4 leaves the new bytes under the old size (the new
//      text cut at the old length, or followed by the old text's remains);
//   5. a shrinking file's chain cut and its spare clusters freed: a cut
//      leaves clusters the start-up check reclaims.
// A write that fails (the disk still answering) puts back the sectors step 2
// overwrote, so the file keeps its old contents.
//
// Erasing the old contents, a sector of the kept clusters counts as
// unchanged only when it holds exactly what the new contents put there (their
// bytes, then zeros), old bytes past the new end included: such a sector is
// copied or overwritten like any changed one, and every dropped cluster is
// erased before it is freed (Drop).
void FatVolume::Rewrite(Directory& directory, const Entry& entry, const std::string& data, OldContents oldContents,
                        std::vector<std::pair<uint64_t, std::vector<uint8_t>>>& overwritten) {
    const uint32_t clusterBytes = geometry_.ClusterBytes();
    const uint32_t perCluster = geometry_.sectorsPerCluster;
    const std::vector<uint32_t> old = fat_.Chain(entry.firstCluster);
    const bool erase = oldContents == OldContents::Erase;
    const uint64_t oldSize = entry.size, newSize = data.size();
    const auto have = static_cast<uint32_t>(old.size());
    const auto needed = static_cast<uint32_t>((newSize + clusterBytes - 1) / clusterBytes);
    if (static_cast<uint64_t>(have) * clusterBytes < oldSize) {
        // A chain shorter than its size is not ours to reason about: whole.
        Replace(directory, entry, WriteChain(data), static_cast<uint32_t>(newSize), oldContents);
        return;
    }
    const uint32_t common = std::min(have, needed);
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());

    // The old and new bytes compared sector by sector where both have them
    // (erasing: wherever either has them, whole sectors).
    const uint64_t commonBytes = static_cast<uint64_t>(common) * clusterBytes;
    const uint64_t overlap = std::min<uint64_t>(newSize, commonBytes);
    const uint64_t compared = erase ? std::min<uint64_t>(std::max(newSize, oldSize), commonBytes) : overlap;
    std::vector<bool> changed(static_cast<std::size_t>((compared + 511) / 512), false);
    uint64_t firstDifference = compared;
    bool differs = false;
    std::vector<uint8_t> buffer, expected(512);
    ForEachRun(old, common, MaxRunBytes / clusterBytes, [&](uint32_t i, uint32_t count) {
        const uint64_t offset = static_cast<uint64_t>(i) * clusterBytes;
        if (offset >= compared) return;
        const uint64_t length = std::min<uint64_t>(static_cast<uint64_t>(count) * clusterBytes, compared - offset);
        const auto sectors = static_cast<uint32_t>((length + 511) / 512);
        buffer.resize(static_cast<std::size_t>(sectors) * 512);
        disk_.ReadDirect(geometry_.ClusterLba(old[i]), sectors, buffer.data());
        for (uint32_t s = 0; s < sectors; ++s) {
            const uint64_t at = static_cast<uint64_t>(s) * 512;
            std::size_t span = static_cast<std::size_t>(std::min<uint64_t>(512, length - at));
            const uint8_t* was = buffer.data() + at;
            const uint8_t* now = bytes + offset + at;
            if (erase) {
                // What the new contents write there: their bytes, then zeros.
                const uint64_t from = offset + at;
                const uint64_t to = std::min<uint64_t>(newSize, from + 512);
                std::fill(expected.begin(), expected.end(), 0);
                if (from < to) std::copy(bytes + from, bytes + to, expected.begin());
                now = expected.data();
                span = 512;
            }
            if (std::equal(was, was + span, now)) continue;
            changed[static_cast<std::size_t>((offset + at) / 512)] = true;
            if (!differs)
                firstDifference = offset + at + static_cast<uint64_t>(std::mismatch(was, was + span, now).first - was);
            differs = true;
        }
    });
    auto same = [&](uint32_t cluster) {
        for (std::size_t s = static_cast<std::size_t>(cluster) * perCluster;
             s < changed.size() && s < static_cast<std::size_t>(cluster + 1) * perCluster; ++s)
            if (changed[s]) return false;
        return true;
    };

    // A layout: clusters [0, keep) stay, [keep, freshEnd) are new, and
    // [freshEnd, needed) stay (only when the chain already ends there).
    struct Layout {
        uint32_t keep = 0, freshEnd = 0;
        bool inPlace = false;
        uint32_t Cost() const { return freshEnd - keep; }
    };
    uint32_t suffix = needed;
    if (needed == have)
        while (suffix > 0 && same(suffix - 1)) --suffix;
    // The link from the last kept cluster changes: it must be one sector.
    auto switchable = [&](uint32_t keep, uint32_t freshEnd) {
        const bool relinks = keep < freshEnd || (keep == needed && have > needed);
        return keep == 0 || !relinks || fat_.EntryInOneSector(old[keep - 1]);
    };
    Layout layout{0, suffix, false};
    const bool appended = newSize > oldSize && firstDifference >= oldSize;
    const bool cut = newSize < oldSize && firstDifference >= newSize;
    if (newSize == oldSize || appended || cut) {
        uint32_t keep = 0;
        while (keep < common && same(keep)) ++keep;
        while (keep > 0 && !switchable(keep, std::max(keep, suffix))) --keep;
        const Layout byLink{keep, std::max(keep, suffix), false};
        if (keep > 0 && byLink.Cost() < layout.Cost()) layout = byLink;
    }
    const uint32_t available = fat_.Available();
    if (layout.Cost() > available) {
        uint32_t keep = common;
        while (keep > 0 && !switchable(keep, needed)) --keep;
        if (keep == 0 || needed - keep > available) throw Kit::Exception("Not enough free space on the volume");
        layout = Layout{keep, needed, true};
    }

    // The new clusters, filled and chained (to the kept ones at the end).
    std::vector<uint32_t> fresh;
    if (layout.freshEnd > layout.keep) {
        fresh = fat_.Allocate(layout.freshEnd - layout.keep, 0);
        WriteClusters(fresh, layout.keep, data);
        if (layout.freshEnd < needed) fat_.Set(fresh.back(), old[layout.freshEnd]);
    }
    if (layout.inPlace) OverwriteInPlace(old, layout.keep, data, changed, overwritten);

    const uint32_t first = layout.keep > 0                  ? old.front()
                           : layout.freshEnd > 0            ? fresh.front()
                           : needed > 0                     ? old.front()
                                                            : 0;
    std::vector<uint32_t> dropped;
    for (uint32_t i = layout.keep; i < (layout.freshEnd < needed ? layout.freshEnd : have); ++i) dropped.push_back(old[i]);
    const uint32_t link = layout.keep < layout.freshEnd ? fresh.front()
                          : layout.keep < needed        ? old[layout.keep]
                                                        : fat_.EndOfChain();
    const bool relink = layout.keep > 0 && fat_.Get(old[layout.keep - 1]) != link;
    const auto size = static_cast<uint32_t>(newSize);
    const Stamp now = Now();
    disk_.Barrier();
    if (layout.keep == 0) {
        // One slot, one sector: the old contents or the new, whole.
        directory.Update(entry, first, size, now);
        disk_.MarkDecisive();
    } else if (newSize < oldSize && (!layout.inPlace || layout.keep == layout.freshEnd)) {
        // The chain as it is already reads the new contents for the new size
        // (new clusters past the kept ones only copy them).
        directory.Update(entry, first, size, now);
        disk_.MarkDecisive();
        if (relink) {
            // The chain turns away from the dropped clusters before they are
            // freed: the two may lie in different FAT sectors.
            fat_.Set(old[layout.keep - 1], link);
            disk_.Barrier();
        }
    } else {
        if (relink) {
            fat_.Set(old[layout.keep - 1], link, FatTable::Copies::First);
            if (newSize == oldSize) disk_.MarkDecisive();
            else disk_.Barrier();
            fat_.Set(old[layout.keep - 1], link, FatTable::Copies::Others);
            disk_.Barrier();
        }
        directory.Update(entry, first, size, now);
        if (!relink || newSize != oldSize) disk_.MarkDecisive();
    }
    Drop(dropped, oldContents);
}

// Step 2 of a rewrite in place: each run of changed sectors, read as it was
// (kept for PutBack, before it is written), then written with the new bytes;
// past the end of the new contents a sector holds zeros.
void FatVolume::OverwriteInPlace(const std::vector<uint32_t>& chain, uint32_t clusters, const std::string& data,
                                 const std::vector<bool>& changed,
                                 std::vector<std::pair<uint64_t, std::vector<uint8_t>>>& overwritten) {
    const uint32_t perCluster = geometry_.sectorsPerCluster;
    const std::size_t last = std::min<std::size_t>(changed.size(), static_cast<std::size_t>(clusters) * perCluster);
    for (std::size_t s = 0; s < last;) {
        if (!changed[s]) {
            ++s;
            continue;
        }
        // A run ends at a cluster's end: the next cluster may lie anywhere.
        std::size_t e = s + 1;
        while (e < last && changed[e] && e % perCluster != 0) ++e;
        const auto count = static_cast<uint32_t>(e - s);
        const uint64_t lba = geometry_.ClusterLba(chain[s / perCluster]) + s % perCluster;
        std::vector<uint8_t> was(static_cast<std::size_t>(count) * 512);
        disk_.ReadDirect(lba, count, was.data());
        std::vector<uint8_t> now(was.size(), 0);
        const uint64_t from = static_cast<uint64_t>(s) * 512;
        const uint64_t to = std::min<uint64_t>(data.size(), static_cast<uint64_t>(e) * 512);
        // An erased run past the new end is zeros only.
        if (from < to)
            std::copy(data.begin() + static_cast<std::ptrdiff_t>(from), data.begin() + static_cast<std::ptrdiff_t>(to),
                      now.begin());
        // Run after run in the file's order, each on the disk before the
        // next: a cut leaves the new bytes up to some point and the old ones
        // after it, never a patchwork.
        if (!overwritten.empty()) disk_.Flush();
        overwritten.emplace_back(lba, std::move(was));
        disk_.WriteDirect(lba, count, now.data());
        s = e;
    }
}

void FatVolume::PutBack(const std::vector<std::pair<uint64_t, std::vector<uint8_t>>>& overwritten) noexcept {
    try {
        for (auto it = overwritten.rbegin(); it != overwritten.rend(); ++it)
            disk_.WriteDirect(it->first, static_cast<uint32_t>(it->second.size() / 512), it->second.data());
        // Back on the disk before anything later: a crash must not keep a
        // later operation's writes and lose these.
        if (!overwritten.empty()) disk_.Flush();
    } catch (...) {
        // The file may now hold a mix: the next start checks the volume.
        needsCheck_ = true;
    }
}

template <typename Data> void FatVolume::WriteFileFrom(const Parts& parts, Data& data, uint64_t size, OldContents old) {
    if (parts.empty()) throw Kit::Exception("A file needs a name");
    CheckName(parts.back());
    if (size > 0xFFFFFFFFull) throw Kit::Exception("A FAT file cannot hold more than 4 GiB");
    // Sectors a rewrite overwrote in place, as they were: put back when the
    // operation fails before its deciding write, commit included.
    std::vector<std::pair<uint64_t, std::vector<uint8_t>>> overwritten;
    try {
        WriteFileIn(parts, data, size, old, overwritten);
    } catch (...) {
        PutBack(overwritten);
        throw;
    }
}

template <typename Data>
void FatVolume::WriteFileIn(const Parts& parts, Data& data, uint64_t size, OldContents old,
                            std::vector<std::pair<uint64_t, std::vector<uint8_t>>>& overwritten) {
    Transaction(Access::Write, [&] {
        uint32_t parent = MakeDirectories(parts, parts.size() - 1);
        Directory dir = Open(parent);
        std::optional<Entry> e = dir.Find(parts.back());
        if (e && e->IsDirectory()) throw Kit::Exception("A directory has that name: " + Join(parts, parts.size()));
        if constexpr (std::is_same_v<std::remove_const_t<Data>, std::string>) {
            if (e) {
                Rewrite(dir, *e, data, old, overwritten);
                return;
            }
        }
        // The contents go into new clusters first, whether the file is new
        // or replaced: nothing points at them until the entry does.
        const uint32_t first = WriteChain(data);
        if (e) Replace(dir, *e, first, static_cast<uint32_t>(size), old);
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

void FatVolume::WriteFile(const Parts& parts, const std::string& data, OldContents old) {
    WriteFileFrom(parts, data, data.size(), old);
}
void FatVolume::WriteFile(const Parts& parts, ByteSource& source) {
    WriteFileFrom(parts, source, source.Size(), OldContents::Free);
}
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

void FatVolume::DeleteFile(const Parts& parts, OldContents old) {
    Transaction(Access::Write, [&] {
        uint32_t parent = 0;
        Entry e = RequireFile(parts, &parent);
        std::vector<uint32_t> chain = fat_.Chain(e.firstCluster);
        if (!Open(parent).Remove(e)) dropIndexes_ = true;
        Drop(chain, old);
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
        // One pass for each directory and no index: the tree is about to
        // go, and a directory of any size costs what it holds.
        Directory::Scan(disk_, fat_, geometry_, cluster, [&](const Entry& e) {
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
            return true;
        });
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
            bool empty = true;
            Directory::Scan(disk_, fat_, geometry_, cluster, [&](const Entry&) {
                empty = false;
                return false;
            });
            if (!empty) throw Kit::Exception("Directory is not empty");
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
