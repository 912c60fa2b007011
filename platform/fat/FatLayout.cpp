// The boot sector's numbers checked against what the disk holds where they
// say things are, before anything is written through them. One wrong field
// (a FAT count, a reserved-sector count, a root-entry count, a FAT size, a
// cluster size) would make every later write land in the wrong place: the
// FAT written over directories, the boot log over a file. Each check reads a
// few sectors; a volume that fails one is not mounted. A damaged directory
// entry proves nothing about the boot sector: the checks judge by the many
// entries they read, never by one, and what looks damaged goes to the
// start-up check, which reports it one level down as anywhere else.
#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/fat/Bytes.h"
#include "platform/fat/FatTable.h"
#include "platform/fat/Layout.h"
#include "platform/kit/Exception.h"

namespace Kit::FileSystem::Fat {

namespace {

[[noreturn]] void Disagrees(const std::string& what) {
    throw Kit::Exception("Corrupt FAT volume: the boot sector disagrees with the disk (" + what + ")");
}

constexpr uint8_t AttrDirectory = 0x10, AttrVolume = 0x08, AttrLongName = 0x0F;
constexpr int MaxProbes = 16;

uint64_t FatStart(const Geometry& g, uint32_t copy) {
    return g.firstLba + g.reservedSectors + static_cast<uint64_t>(copy) * g.fatSectors;
}

// The two reserved entries a FAT begins with: the media byte in the first,
// all its other bits set. The second is end-of-chain on FAT12; on FAT16 and
// FAT32 its top bits are the clean-shutdown and error flags, and writers
// differ in what they leave below them (some only the clean flag), so it
// tells nothing there.
bool BeginsLikeAFat(const Geometry& g, const uint8_t* s, uint8_t media) {
    switch (g.type) {
    case FatType::Fat12: return s[0] == media && s[1] == 0xFF && s[2] == 0xFF;
    case FatType::Fat16: return Le16(s) == (0xFF00u | media);
    default: return (Le32(s) & 0x0FFFFFFFu) == (0x0FFFFF00u | media);
    }
}

uint32_t FirstCluster(const Geometry& g, const uint8_t* s) {
    uint32_t c = Le16(s + DirFirstClusterLow);
    if (g.type == FatType::Fat32) c |= static_cast<uint32_t>(Le16(s + DirFirstClusterHigh)) << 16;
    return c;
}

// A subdirectory begins with "." naming its own first cluster and "..";
// found anywhere else, the data area is not where the boot sector puts it.
bool BeginsLikeASubdirectory(const uint8_t* s) {
    return std::memcmp(s, ".          ", 11) == 0 && (s[DirAttributes] & AttrDirectory) &&
           std::memcmp(s + 32, "..         ", 11) == 0 && (s[32 + DirAttributes] & AttrDirectory);
}

bool OutsideTheVolume(const Geometry& g, uint32_t cluster) { return cluster == 1 || cluster >= g.clusterCount + 2; }

// A slot that reads as a directory entry: a long-name piece, or a short
// entry with a name FAT allows (a label may be padded with NUL bytes).
bool LooksLikeAnEntry(const uint8_t* s) {
    const uint8_t attributes = s[DirAttributes];
    if (attributes & 0xC0) return false;
    if ((attributes & 0x3F) == AttrLongName) return Le16(s + DirFirstClusterLow) == 0;
    if (s[DirName] == '.') return false; // "." and ".." belong to subdirectories
    const bool label = (attributes & AttrVolume) != 0;
    for (int k = 0; k < 11; ++k) {
        const uint8_t c = s[k];
        if (label && k > 0 && c == 0 && std::all_of(s + k, s + 11, [](uint8_t b) { return b == 0; })) break;
        if ((c < 0x20 && !(k == 0 && c == 0x05)) || (c != 0 && std::strchr("\"*+,./:;<=>?[\\]|", c)))
            return false;
    }
    return true;
}

// Sixteen slots that could be a root directory's: most of those up to the
// end mark read as entries, and they are not a subdirectory's beginning.
// A slot that does not, or an entry pointing outside the volume, is damage
// inside the volume: it is noted for the start-up check, and only outvoted
// by the others does the root count as read from the wrong place.
bool LooksLikeRoot(const Geometry& g, const uint8_t* sector, bool& damaged) {
    if (BeginsLikeASubdirectory(sector)) return false;
    int entries = 0, others = 0;
    for (int i = 0; i < 16; ++i) {
        const uint8_t* s = sector + i * 32;
        if (s[DirName] == 0x00) break;
        if (s[DirName] == 0xE5) continue;
        if (!LooksLikeAnEntry(s)) {
            ++others;
            continue;
        }
        ++entries;
        if ((s[DirAttributes] & 0x3F) != AttrLongName && !(s[DirAttributes] & AttrVolume) &&
            OutsideTheVolume(g, FirstCluster(g, s)))
            damaged = true;
    }
    if (others) damaged = true;
    return others <= entries;
}

struct Probe {
    uint32_t cluster, parent;
};

// The subdirectories named in one directory sector, as probes (one that
// points outside the volume is noted as damage instead); false at the
// directory's end mark.
bool CollectProbes(const Geometry& g, const uint8_t* sector, uint32_t parent, std::vector<Probe>& out, bool& damaged) {
    for (int i = 0; i < 16 && out.size() < MaxProbes * 2; ++i) {
        const uint8_t* s = sector + i * 32;
        if (s[DirName] == 0x00) return false;
        if (s[DirName] == 0xE5 || s[DirName] == '.') continue;
        const uint8_t attributes = s[DirAttributes];
        if ((attributes & 0x3F) == AttrLongName || (attributes & AttrVolume) || !(attributes & AttrDirectory)) continue;
        const uint32_t first = FirstCluster(g, s);
        if (first < 2 || first >= g.clusterCount + 2) damaged = true;
        else out.push_back(Probe{first, parent});
    }
    return true;
}

// The FAT entry of a cluster, from the first copy.
uint32_t FatEntry(SectorCache& disk, const Geometry& g, uint32_t cluster) {
    const uint64_t fat = FatStart(g, 0);
    switch (g.type) {
    case FatType::Fat12: {
        const uint64_t off = cluster + cluster / 2;
        const uint16_t pair = static_cast<uint16_t>(disk.Read(fat + off / 512)[off % 512] |
                                                    disk.Read(fat + (off + 1) / 512)[(off + 1) % 512] << 8);
        return (cluster & 1) ? pair >> 4 : pair & 0xFFF;
    }
    case FatType::Fat16: return Le16(disk.Read(fat + cluster * 2ull / 512) + cluster * 2ull % 512);
    default: return Le32(disk.Read(fat + cluster * 4ull / 512) + cluster * 4ull % 512) & 0x0FFFFFFF;
    }
}

} // namespace

bool CheckGeometry(SectorCache& disk, const Geometry& g, uint8_t media, uint32_t fsInfoSector) {
    if (media != 0xF0 && media < 0xF8) Disagrees("media byte");
    // Every FAT copy begins with the reserved entries, all alike; right after
    // the last copy there is no further one (the count would be too small).
    uint8_t first[8];
    std::memcpy(first, disk.Read(FatStart(g, 0)), sizeof first);
    for (uint32_t copy = 0; copy < g.fatCount; ++copy) {
        const uint8_t* s = disk.Read(FatStart(g, copy));
        if (!BeginsLikeAFat(g, s, media)) Disagrees(copy == 0 ? "no FAT where the FAT must start" : "FAT copies differ");
        if (std::memcmp(s, first, g.type == FatType::Fat32 ? 4 : 2) != 0) Disagrees("FAT copies differ");
    }
    const uint64_t afterFats = FatStart(g, g.fatCount);
    if (BeginsLikeAFat(g, disk.Read(afterFats), media) &&
        std::memcmp(disk.Read(afterFats), first, g.type == FatType::Fat32 ? 4 : 2) == 0)
        Disagrees("one more FAT copy than counted");

    // The FAT holds the clusters and little more; entries past the last
    // cluster are free (a cluster size or volume size too large or too small
    // shows as clusters in use beyond the end; a lone value there is a
    // damaged entry, which the volume's own clusters never reach).
    bool damaged = false;
    const uint64_t entries = static_cast<uint64_t>(g.clusterCount) + 2;
    const uint64_t neededBytes = g.type == FatType::Fat12 ? (entries * 3 + 1) / 2 : entries * (g.type == FatType::Fat16 ? 2 : 4);
    const uint64_t needed = (neededBytes + 511) / 512;
    // Formatters round the FAT up, some to whole clusters, and some size it
    // for twice the clusters there are; four times over is no FAT of this
    // volume.
    if (g.fatSectors > needed * 4 + g.sectorsPerCluster + 8) Disagrees("FAT far larger than its clusters need");
    {
        const uint64_t fatBytes = static_cast<uint64_t>(g.fatSectors) * 512;
        const uint64_t width = g.type == FatType::Fat12 ? 0 : g.type == FatType::Fat16 ? 2 : 4;
        std::vector<uint8_t> chunk(256 * 512);
        uint64_t loaded = ~0ull; // first sector of the chunk held
        auto byteAt = [&](uint64_t off) {
            const uint64_t sector = off / 512;
            if (loaded == ~0ull || sector < loaded || sector >= loaded + 256) {
                loaded = sector;
                const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(256, g.fatSectors - sector));
                disk.ReadDirect(FatStart(g, 0) + sector, n, chunk.data());
            }
            return chunk[off - loaded * 512];
        };
        for (uint64_t c = entries;; ++c) {
            uint32_t v;
            if (width == 0) {
                const uint64_t off = c + c / 2;
                if (off + 1 >= fatBytes) break;
                const uint16_t pair = static_cast<uint16_t>(byteAt(off) | (byteAt(off + 1) << 8));
                v = (c & 1) ? pair >> 4 : pair & 0xFFF;
            } else {
                const uint64_t off = c * width;
                if (off + width > fatBytes) break;
                v = byteAt(off) | byteAt(off + 1) << 8;
                if (width == 4) v |= static_cast<uint32_t>(byteAt(off + 2)) << 16 | static_cast<uint32_t>(byteAt(off + 3) & 0x0F) << 24;
            }
            if (v != 0 && std::exchange(damaged, true)) Disagrees("clusters in use past the end of the volume");
        }
    }

    // The root directory is where the boot sector puts it.
    std::vector<Probe> probes;
    if (g.type == FatType::Fat32) {
        const uint32_t next = FatEntry(disk, g, g.rootCluster);
        if (next == 0 || next == 0x0FFFFFF7) Disagrees("the root directory's cluster is not in use");
        const uint8_t* s = disk.Read(g.ClusterLba(g.rootCluster));
        if (!LooksLikeRoot(g, s, damaged)) Disagrees("no root directory where it must be");
        for (uint32_t k = 0; k < g.sectorsPerCluster && probes.size() < MaxProbes; ++k)
            CollectProbes(g, disk.Read(g.ClusterLba(g.rootCluster) + k), 0, probes, damaged);
    } else {
        if (!LooksLikeRoot(g, disk.Read(g.rootLba), damaged)) Disagrees("no root directory where it must be");
        for (uint32_t k = 0; k < g.rootSectors && probes.size() < MaxProbes; ++k) {
            if (!CollectProbes(g, disk.Read(g.rootLba + k), 0, probes, damaged)) break;
        }
    }
    // Subdirectories, breadth first: most of them must begin where their
    // entries say. One whose cluster the FAT calls free or bad proves
    // nothing about the boot sector (its entry is damaged): the start-up
    // check is told instead.
    const uint32_t bad = g.type == FatType::Fat12 ? 0xFF7 : g.type == FatType::Fat16 ? 0xFFF7 : 0x0FFFFFF7;
    int passed = 0, failed = 0;
    for (std::size_t i = 0; i < probes.size() && passed + failed < MaxProbes; ++i) {
        const uint32_t next = FatEntry(disk, g, probes[i].cluster);
        if (next == 0 || next == bad) {
            damaged = true;
            continue;
        }
        const uint8_t* s = disk.Read(g.ClusterLba(probes[i].cluster));
        const uint32_t up = FirstCluster(g, s + 32);
        const bool ok = BeginsLikeASubdirectory(s) && FirstCluster(g, s) == probes[i].cluster &&
                        (up == probes[i].parent || (probes[i].parent == 0 && up == g.rootCluster));
        (ok ? passed : failed)++;
        if (ok && probes.size() < MaxProbes * 2) CollectProbes(g, s, probes[i].cluster, probes, damaged);
    }
    if (failed > passed) Disagrees("subdirectories are not where their entries point");
    if (failed) damaged = true;

    // FSInfo, where the boot sector names one, carries its signatures.
    if (g.type == FatType::Fat32 && fsInfoSector != 0) {
        if (fsInfoSector >= g.reservedSectors) Disagrees("FSInfo outside the reserved sectors");
        const uint8_t* f = disk.Read(g.firstLba + fsInfoSector);
        if (Le32(f + FsInfoLeadSignature) != FsInfoLeadMagic || Le32(f + FsInfoStructSignature) != FsInfoStructMagic)
            Disagrees("no FSInfo where the boot sector puts it");
    }
    return damaged;
}

} // namespace Kit::FileSystem::Fat
