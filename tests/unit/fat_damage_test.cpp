// Volumes damaged before the system starts, as a disk tester damages them: a
// directory entry's cluster off by a bit, a chain broken midway, a
// cross-link, each boot-sector field off by one step, on FAT12, FAT16 and
// FAT32. After one start (mount, boot log, power-off) and the damage undone
// by hand, every file is still there with its bytes, and fsck.fat finds
// nothing that it did not find before the damage.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/fat/Partitions.h"
#include "platform/hosted/DiskImage.h"
#include "platform/kit/Console.h"
#include "platform/kit/Exception.h"
#include "platform/kit/Machine.h"
#include "platform/kit/VFS.h"
#include "tests/support/Clock.h"
#include "tests/support/DiskMachine.h"
#include "tests/support/Disks.h"
#include "tests/support/Patterns.h"
#include "tests/support/Screen.h"
#include "tests/support/Temp.h"
#include "tests/support/Tools.h"

namespace {

namespace FS = Kit::FileSystem;
using TestDisks::MemoryDisk;
using TestSupport::Shell;

// The partition begins at sector 2048, so Part is that place in bytes: 2048 * 512 = 1048576. Every
// offset into the boot sector, the FATs and the entries below counts from the start of the whole
// image, MBR included.
constexpr uint64_t PartitionStart = 2048;
constexpr uint64_t Part = PartitionStart * 512;

// One scratch directory per test process, made on first use; mkfs.fat, fsck.fat and the shape
// tests all put their image files in it.
const TestSupport::TempDirectory& Temp() {
    static TestSupport::TempDirectory dir("fat_damage");
    return dir;
}

using Files = std::map<std::string, std::string>;

using Machine = TestSupport::DiskMachine;

// Every file body in the tests comes from here, so one size and seed gives the same bytes when the
// volume is written and when it is compared later.
std::string Pattern(std::size_t size, int seed) { return TestSupport::Pattern(size, seed, 3, TestSupport::SmallLetters); }

// Walks the volume from dir down and reads each file whole. Keys start with a backslash, as in
// "\\DOCS\\name", because the walk begins at "", so they match the keys of Volume::files. Any read
// that throws ends the whole walk.
void Collect(const std::string& dir, Files& out) {
    for (const std::string& name : FS::Directory::GetFiles("0:" + dir + "\\"))
        out[dir + "\\" + name] = FS::File::ReadAllText("0:" + dir + "\\" + name);
    for (const std::string& name : FS::Directory::GetDirectories("0:" + dir + "\\")) Collect(dir + "\\" + name, out);
}

// --- the volume and its FAT --------------------------------------------------

struct Volume {
    // 12, 16 or 32; it chooses how FAT entries are packed and which boot-sector fields apply.
    int bits = 0;
    std::vector<uint8_t> image; // MBR and one partition at PartitionStart
    // Every path written by MakeVolume with its exact contents: what each start must leave
    // readable.
    Files files;

    // The partition's boot sector; the field offsets read below are those of the FAT boot sector
    // (BPB).
    const uint8_t* Bpb() const { return &image[Part]; }
    // Little-endian 16-bit count at offset 14 of the reserved sectors, which come before the first
    // FAT.
    uint32_t Reserved() const { return Bpb()[14] | Bpb()[15] << 8; }
    // The 16-bit FAT size at offset 22 is zero on FAT32, whose 32-bit size sits at offset 36; only
    // its low three bytes are read.
    uint32_t FatSectors() const {
        const uint32_t small = Bpb()[22] | Bpb()[23] << 8;
        return small ? small : Bpb()[36] | Bpb()[37] << 8 | Bpb()[38] << 16;
    }
    // Copy n of the FAT starts after the reserved sectors and n whole FATs, counted in 512-byte
    // sectors and shifted by the partition start.
    uint64_t FatOffset(uint32_t copy) const { return Part + (Reserved() + copy * uint64_t(FatSectors())) * 512; }
};

// Reads entry c of the first FAT only; SetFat keeps both copies equal, so one copy is enough.
uint32_t GetFat(const std::vector<uint8_t>& b, const Volume& v, uint32_t c) {
    const uint64_t f = v.FatOffset(0);
    if (v.bits == 12) {
        // FAT12 packs two entries into three bytes, so entry c starts at byte c + c/2. For c = 3
        // that is byte 4, and the entry is its high nibble plus byte 5. For c = 2 it is byte 3
        // plus the low nibble of byte 4.
        const uint64_t off = f + c + c / 2;
        const uint16_t pair = static_cast<uint16_t>(b[off] | b[off + 1] << 8);
        return (c & 1) ? pair >> 4 : pair & 0xFFF;
    }
    if (v.bits == 16) return b[f + c * 2] | b[f + c * 2 + 1] << 8;
    // FAT32 entries use 28 bits, so the top four bits are masked off.
    return (b[f + c * 4] | b[f + c * 4 + 1] << 8 | b[f + c * 4 + 2] << 16 | uint32_t(b[f + c * 4 + 3]) << 24) & 0x0FFFFFFF;
}

// In both copies, as a tester with a disk editor would.
void SetFat(std::vector<uint8_t>& b, const Volume& v, uint32_t c, uint32_t value) {
    // Both copies are written because mkfs.fat makes two FATs, and an unequal pair would itself be
    // damage that fsck.fat reports.
    for (uint32_t copy = 0; copy < 2; ++copy) {
        const uint64_t f = v.FatOffset(copy);
        if (v.bits == 12) {
            const uint64_t off = f + c + c / 2;
            // An odd FAT12 entry shares the low nibble of its first byte with the entry before it.
            // An even entry shares the high nibble of its second byte with the entry after it.
            // Those shared nibbles are kept.
            if (c & 1) {
                b[off] = static_cast<uint8_t>((b[off] & 0x0F) | (value & 0x0F) << 4);
                b[off + 1] = static_cast<uint8_t>(value >> 4);
            } else {
                b[off] = static_cast<uint8_t>(value);
                b[off + 1] = static_cast<uint8_t>((b[off + 1] & 0xF0) | (value >> 8 & 0x0F));
            }
        } else if (v.bits == 16) {
            b[f + c * 2] = static_cast<uint8_t>(value);
            b[f + c * 2 + 1] = static_cast<uint8_t>(value >> 8);
        } else {
            for (int i = 0; i < 4; ++i) b[f + c * 4 + i] = static_cast<uint8_t>(value >> (8 * i));
        }
    }
}

// Clusters of the volume, by its boot sector.
uint32_t Clusters(const Volume& v) {
    const uint8_t* bpb = v.Bpb();
    // Total sectors come from the 16-bit field at offset 19, or from the 32-bit field at offset 32
    // when that one is zero.
    const uint32_t small = bpb[19] | bpb[20] << 8;
    const uint32_t total = small ? small : bpb[32] | bpb[33] << 8 | bpb[34] << 16 | uint32_t(bpb[35]) << 24;
    // Root directory sectors come from the entry count at offset 17, 32 bytes per entry, rounded
    // up: 512 entries give 32 sectors. On FAT32 the count is zero, so this is zero.
    const uint32_t rootSectors = ((bpb[17] | bpb[18] << 8) * 32 + 511) / 512;
    // Data sectors divided by sectors per cluster (offset 13) give the cluster count. Valid
    // cluster numbers then run from 2 to that count plus 1.
    return (total - v.Reserved() - 2 * v.FatSectors() - rootSectors) / bpb[13];
}

// The end-of-chain value the tests write: the largest entry of each width.
uint32_t Eoc(const Volume& v) { return v.bits == 12 ? 0xFFF : v.bits == 16 ? 0xFFFF : 0x0FFFFFFF; }

// The short entry named name11 (space-padded 8.3), by its offset in the image.
uint64_t EntryOf(const std::vector<uint8_t>& b, const char* name11) {
    // Scans the image 32 bytes at a time from the partition start, so it finds the first match in
    // any directory. Entries with attribute 0x0F are long-name pieces and are skipped. A miss
    // fails the test and returns offset 0.
    for (uint64_t off = Part; off + 32 <= b.size(); off += 32)
        if (std::memcmp(&b[off], name11, 11) == 0 && b[off + 11] != 0x0F) return off;
    ADD_FAILURE() << "no entry " << name11;
    return 0;
}

uint32_t FirstCluster(const std::vector<uint8_t>& b, uint64_t entry) {
    // The low 16 bits of the first cluster sit at entry offset 26 and the high 16 bits at offset
    // 20; on FAT12 and FAT16 the high word is zero.
    return b[entry + 26] | b[entry + 27] << 8 | b[entry + 20] << 16 | b[entry + 21] << 24;
}

std::vector<uint32_t> ChainOf(const std::vector<uint8_t>& b, const Volume& v, uint32_t first) {
    std::vector<uint32_t> chain;
    // Follows the FAT until an entry below 2 (free or reserved) or in the end-of-chain range. That
    // range starts at Eoc with its low three bits cleared, so 0xFF8 and up on FAT12. The 100000
    // cap keeps a looping chain from running forever.
    for (uint32_t c = first; c >= 2 && c < (Eoc(v) & ~7u) && chain.size() < 100000; c = GetFat(b, v, c)) chain.push_back(c);
    return chain;
}

// mkfs.fat makes the volume (one-sector clusters); our driver writes a tree
// of 40 files into it and unmounts it clean.
const Volume& MakeVolume(int bits) {
    // Built once per FAT width and kept for the whole process. std::map never moves its elements,
    // so the returned reference, and the undo lambdas that capture it, stay valid.
    static std::map<int, Volume> made;
    if (made.count(bits)) return made[bits];
    Volume& v = made[bits];
    v.bits = bits;
    // Sizes that give each width with one-sector clusters. With 512-byte clusters FAT32 needs at
    // least 65525 clusters, about 32 MB, hence 34.
    const int mb = bits == 12 ? 2 : bits == 16 ? 8 : 34;
    const std::string part = Temp().path + "/mkfs.img";
    int status = 0;
    // mkfs.fat -C creates the file itself; its size argument is in 1 KiB blocks, so mb * 1024.
    const std::string out = Shell("rm -f " + part + " && mkfs.fat -C -F " + std::to_string(bits) + " -s 1 " + part + " " +
                                      std::to_string(mb * 1024),
                                  &status);
    EXPECT_EQ(status, 0) << out;
    // The image is the MBR area followed by the partition, all zero-filled before the mkfs.fat
    // output is copied in after Part.
    v.image.assign(Part + mb * 1024 * 1024ull, 0);
    const int fd = open(part.c_str(), O_RDONLY);
    EXPECT_EQ(pread(fd, &v.image[Part], mb * 1024 * 1024, 0), mb * 1024 * 1024);
    close(fd);
    // One partition entry whose type byte matches the width, starting at PartitionStart and mb *
    // 2048 sectors long, the size of the mkfs.fat file.
    FS::Fat::WritePartitionTable(v.image.data(), {{static_cast<uint8_t>(bits == 12 ? 0x01 : bits == 16 ? 0x06 : 0x0C),
                                                   PartitionStart, mb * 2048ull}},
                                 77);
    MemoryDisk disk(v.image.size() / 512);
    disk.bytes = v.image;
    {
        // The driver works on the disk only while this machine is in scope. The disk bytes are
        // copied back as the clean volume only after the scope ends.
        Machine m(disk);
        // Listed with the same text each start writes, so a later start that rewrites it leaves
        // the expected contents unchanged.
        v.files["\\boot.log"] = "Booted successful.";
        // 20000 bytes in 512-byte clusters makes a 40-cluster chain, long enough for the
        // broken-chain and cross-link damages that index into it.
        v.files["\\BIG.BIN"] = Pattern(20000, 1);
        v.files["\\SMALL.TXT"] = Pattern(700, 2);
        v.files["\\A long file name in the root.txt"] = Pattern(1200, 3);
        for (int i = 0; i < 10; ++i) v.files["\\DOCS\\Report number " + std::to_string(i) + ".txt"] = Pattern(100 + 300 * i, 10 + i);
        for (int i = 0; i < 6; ++i) v.files["\\DOCS\\OLD\\old " + std::to_string(i) + ".txt"] = Pattern(50 * i, 20 + i);
        for (int i = 0; i < 10; ++i) v.files["\\MUSIC\\Track " + std::to_string(i) + ".bin"] = Pattern(2600 + i, 30 + i);
        for (int i = 0; i < 6; ++i) v.files["\\DEEP\\A\\B\\C\\leaf " + std::to_string(i)] = Pattern(900, 40 + i);
        v.files["\\DEEP\\A\\middle.txt"] = Pattern(513, 50);
        v.files["\\LAST.TXT"] = Pattern(1000, 51);
        v.files["\\DOCS\\OLD\\notes.txt"] = Pattern(3, 52);
        v.files["\\MUSIC\\list.m3u"] = Pattern(5000, 53);
        for (const auto& [path, data] : v.files) FS::File::WriteAllText("0:" + path, data);
    }
    v.image = disk.bytes;
    // 4 root files, 10 + 6 + 1 in DOCS, 10 + 1 in MUSIC, 6 + 1 in DEEP, and LAST.TXT make 40,
    // boot.log included.
    EXPECT_EQ(v.files.size(), 40u);
    return v;
}

// fsck.fat -n's complaints about the partition, without its banner, its
// summary, and the marks of a volume in use (the dirty flag, FSInfo's free
// count unknown): a volume left for a disk check keeps them.
std::vector<std::string> Complaints(const std::vector<uint8_t>& image) {
    // Only the partition, without the MBR, is written out, because fsck.fat is given the file
    // system itself.
    const std::string path = Temp().path + "/fsck.img";
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_EQ(pwrite(fd, &image[Part], image.size() - Part, 0), static_cast<ssize_t>(image.size() - Part));
    close(fd);
    const std::string out = Shell("fsck.fat -n " + path);
    std::vector<std::string> lines;
    for (const std::string& line : TestSupport::Lines(out)) {
        // Drops blank lines, the version banner, the final count line and the marks named above,
        // so a clean volume gives an empty list.
        if (line.empty() || line.rfind("fsck.fat ", 0) == 0 || line.find(" files, ") != std::string::npos ||
            line.find("Dirty bit") != std::string::npos || line.find("dirty bit") != std::string::npos ||
            line.find("Free cluster summary uninitialized") != std::string::npos ||
            line == "Leaving filesystem unchanged.")
            continue;
        lines.push_back(line);
    }
    return lines;
}

void MarkDirty(std::vector<uint8_t>& b, const Volume& v) {
    // FAT12 has no clean-shutdown bit in FAT entry 1.
    if (v.bits == 12) return; // no flag: checked at every start
    for (uint32_t copy = 0; copy < 2; ++copy) {
        // Clears the clean-shutdown bit of FAT entry 1 in both copies. On FAT16 that is bit 15,
        // the high bit of byte 3; on FAT32 it is bit 27, bit 3 of byte 7.
        if (v.bits == 16) b[v.FatOffset(copy) + 3] &= 0x7F;
        else b[v.FatOffset(copy) + 7] &= 0xF7;
    }
}

// --- the table ----------------------------------------------------------------

enum class Start { Refused, Mounted, Either };

struct Damage {
    // Shown in the trace; words in it also select the boot-log checks in the test.
    std::string what;
    // Whether the start must mount or refuse the volume; Either leaves the outcome unchecked.
    Start expected;
    // Damages the image; returns what puts it right again.
    std::function<std::function<void(std::vector<uint8_t>&)>(std::vector<uint8_t>&, const Volume&)> apply;
};

// A boot-sector field changed by delta; undone by restoring the sector.
Damage Field(const std::string& what, int offset, int width, int64_t delta, Start expected = Start::Refused) {
    // Captures by value, so the lambda outlives the call that built it.
    return Damage{what, expected, [=](std::vector<uint8_t>& b, const Volume&) {
                      // The whole boot sector is saved before the change. The returned undo copies
                      // it back, which also restores anything else the start changed in it.
                      const std::vector<uint8_t> sector(b.begin() + Part, b.begin() + Part + 512);
                      uint64_t value = 0;
                      for (int i = 0; i < width; ++i) value |= uint64_t(b[Part + offset + i]) << (8 * i);
                      // delta 0 doubles the field and -1000 halves it; any other delta is added,
                      // wrapping within the field's width when written back. For example, 1 sector
                      // per cluster doubled becomes 2.
                      value = delta == 0 ? value * 2 : delta == -1000 ? value / 2 : value + delta; // 0: doubled
                      for (int i = 0; i < width; ++i) b[Part + offset + i] = static_cast<uint8_t>(value >> (8 * i));
                      return [sector](std::vector<uint8_t>& image) { std::copy(sector.begin(), sector.end(), image.begin() + Part); };
                  }};
}

std::vector<Damage> Damages(int bits) {
    std::vector<Damage> d;
    // The flag picks whether the volume is also marked dirty, giving the same damage with and
    // without the flag.
    auto flipDirectory = [](bool dirty) {
        return [dirty](std::vector<uint8_t>& b, const Volume& v) {
            if (dirty) MarkDirty(b, v);
            const uint64_t entry = EntryOf(b, "DOCS       ");
            // Toggles bit 2 of the low byte of DOCS's first cluster, moving it by 4 clusters one
            // way or the other; toggling again restores it.
            b[entry + 26] ^= 0x04;
            return std::function<void(std::vector<uint8_t>&)>([entry](std::vector<uint8_t>& image) { image[entry + 26] ^= 0x04; });
        };
    };
    d.push_back({"a directory entry's cluster off by a bit, dirty", Start::Mounted, flipDirectory(true)});
    d.push_back({"a directory entry's cluster off by a bit, clean", Start::Mounted, flipDirectory(false)});
    d.push_back({"a long name's checksum off by a bit, dirty", Start::Mounted, [](std::vector<uint8_t>& b, const Volume& v) {
                     MarkDirty(b, v);
                     // A long-name piece is stored just before its short entry; the check confirms
                     // that entry is one.
                     const uint64_t piece = EntryOf(b, "ALONGF~1TXT") - 32; // the name's last piece
                     EXPECT_EQ(b[piece + 11], 0x0F);
                     // Byte 13 of a long-name piece holds the checksum of the short name, so one
                     // flipped bit breaks the match between the two.
                     b[piece + 13] ^= 0x10;
                     return std::function<void(std::vector<uint8_t>&)>(
                         [piece](std::vector<uint8_t>& image) { image[piece + 13] ^= 0x10; });
                 }});
    d.push_back({"a file's chain broken midway", Start::Mounted, [](std::vector<uint8_t>& b, const Volume& v) {
                     MarkDirty(b, v);
                     // Takes the 40-cluster chain of BIG.BIN and frees its 16th entry. The chain
                     // now ends early in a free cluster, and its tail is left unreferenced.
                     const std::vector<uint32_t> chain = ChainOf(b, v, FirstCluster(b, EntryOf(b, "BIG     BIN")));
                     EXPECT_GE(chain.size(), 30u);
                     const uint32_t at = chain[15], was = GetFat(b, v, at);
                     SetFat(b, v, at, 0);
                     return std::function<void(std::vector<uint8_t>&)>(
                         [&v, at, was](std::vector<uint8_t>& image) { SetFat(image, v, at, was); });
                 }});
    d.push_back({"a cross-link", Start::Mounted, [](std::vector<uint8_t>& b, const Volume& v) {
                     MarkDirty(b, v);
                     const std::vector<uint32_t> big = ChainOf(b, v, FirstCluster(b, EntryOf(b, "BIG     BIN")));
                     const std::vector<uint32_t> small = ChainOf(b, v, FirstCluster(b, EntryOf(b, "SMALL   TXT")));
                     // SMALL.TXT is 700 bytes, two clusters. Its last entry, the end-of-chain
                     // mark, is pointed at BIG.BIN's 11th cluster, so both files claim the rest of
                     // that chain.
                     const uint32_t at = small.back(), was = GetFat(b, v, at);
                     SetFat(b, v, at, big[10]);
                     return std::function<void(std::vector<uint8_t>&)>(
                         [&v, at, was](std::vector<uint8_t>& image) { SetFat(image, v, at, was); });
                 }});
    d.push_back({"one FAT entry past the last cluster in use", Start::Mounted, [](std::vector<uint8_t>& b, const Volume& v) {
                     // Clusters run from 2 to Clusters + 1, so this is the first entry that maps
                     // no cluster. Apart from it the volume is clean, so no dirty mark is set.
                     const uint32_t past = Clusters(v) + 2;
                     // The last byte this entry takes up inside the FAT: the second of its two
                     // bytes on FAT12, the last of its 2 or 4 bytes otherwise. It must lie within
                     // one FAT copy for the write to stay in the table.
                     const uint64_t byte = v.bits == 12 ? past + past / 2 + 1 : past * (v.bits / 8) + v.bits / 8 - 1;
                     EXPECT_LT(byte, v.FatSectors() * 512ull) << "no room past the last cluster";
                     SetFat(b, v, past, Eoc(v));
                     return std::function<void(std::vector<uint8_t>&)>(
                         [&v, past](std::vector<uint8_t>& image) { SetFat(image, v, past, 0); });
                 }});
    d.push_back(Field("cluster size doubled", 13, 1, 0));
    d.push_back(Field("reserved sectors +1", 14, 2, 1));
    d.push_back(Field("reserved sectors +8", 14, 2, 8));
    if (bits == 32) d.push_back(Field("reserved sectors -1", 14, 2, -1));
    d.push_back(Field("FAT count 2 -> 1", 16, 1, -1));
    d.push_back(Field("FAT count 2 -> 3", 16, 1, 1));
    // FAT12 and FAT16 carry the root-entry count and the 16-bit FAT size; FAT32 carries the 32-bit
    // FAT size, the root cluster and the FSInfo sector instead.
    if (bits != 32) {
        d.push_back(Field("root entries +16", 17, 2, 16));
        d.push_back(Field("root entries -16", 17, 2, -16));
        d.push_back(Field("root entries +1", 17, 2, 1, Start::Either));
        d.push_back(Field("FAT size +1", 22, 2, 1));
        d.push_back(Field("FAT size -1", 22, 2, -1));
    } else {
        d.push_back(Field("FAT size +1", 36, 4, 1));
        d.push_back(Field("FAT size -1", 36, 4, -1));
        d.push_back(Field("root cluster +1", 44, 4, 1));
        d.push_back(Field("FSInfo sector +1", 48, 2, 1));
    }
    d.push_back(Field("media byte +1", 21, 1, 1));
    // Offset of total sectors: the 32-bit field at offset 32 on FAT32, the 16-bit one at offset 19
    // on the others, as Clusters reads them.
    const int totalAt = bits == 32 ? 32 : 19;
    d.push_back(Field("total sectors -1", totalAt, bits == 32 ? 4 : 2, -1, Start::Either));
    d.push_back(Field("total sectors -64", totalAt, bits == 32 ? 4 : 2, -64, Start::Either));
    return d;
}

class DamagedVolume : public ::testing::TestWithParam<int> {};

TEST_P(DamagedVolume, OneStartLosesNothing) {
    REQUIRE_TOOLS();
    const Volume& volume = MakeVolume(GetParam());
    // The volume must be clean before any damage, so later fsck.fat complaints can only come from
    // the start.
    ASSERT_TRUE(Complaints(volume.image).empty());
    for (const Damage& damage : Damages(GetParam())) {
        SCOPED_TRACE("FAT" + std::to_string(GetParam()) + ": " + damage.what);
        // Each damage works on its own copy of the clean image, so one case never sees another's
        // changes.
        MemoryDisk disk(volume.image.size() / 512);
        disk.bytes = volume.image;
        const auto undo = damage.apply(disk.bytes, volume);
        // A copy of the damaged bytes, used to show that a refused volume is left as it was.
        const std::vector<uint8_t> damaged = disk.bytes;
        bool mounted = false;
        std::string bootText;
        {
            Machine start(disk);
            mounted = start.Mounted();
            bootText = start.bootText;
            try {
                // A start writes the boot log as MakeVolume did; on a refused volume the write
                // throws.
                FS::File::WriteAllText("0:\\boot.log", "Booted successful.");
            } catch (const Kit::Exception&) {
                // the unsupported-file-system screen
            }
        }
        if (damage.expected != Start::Either) {
            EXPECT_EQ(mounted, damage.expected == Start::Mounted) << bootText;
        }
        if (!mounted) {
            EXPECT_TRUE(disk.bytes == damaged) << "a refused volume is not written";
        }
        // No start may report a repair: damage is left in place.
        EXPECT_EQ(bootText.find("repaired"), std::string::npos) << bootText;
        // Dirty-marked entries, the broken chain and the cross-link must be reported as left for a
        // disk check; the other cases are not checked for this message.
        if (damage.what.find("dirty") != std::string::npos || damage.what.find("chain") != std::string::npos ||
            damage.what.find("cross") != std::string::npos) {
            EXPECT_NE(bootText.find("has damage, left alone for a disk check"), std::string::npos) << bootText;
        }

        // Once the damage is undone, anything the start wrote shows up as a fsck.fat complaint on
        // an otherwise clean volume.
        undo(disk.bytes);
        std::vector<std::string> complaints = Complaints(disk.bytes);
        // A volume mounted a little smaller than it is kept its free count
        // for the size it had; putting the size back makes the count stale.
        if (damage.what.rfind("total sectors", 0) == 0)
            std::erase_if(complaints, [](const std::string& line) {
                return line.rfind("Free cluster summary wrong", 0) == 0 || line == "  Auto-correcting.";
            });
        EXPECT_TRUE(complaints.empty()) << complaints.front();
        // A second start on the restored image must see exactly the 40 files and their bytes,
        // boot.log included.
        Machine after(disk);
        Files seen;
        try {
            Collect("", seen);
        } catch (const Kit::Exception& e) {
            ADD_FAILURE() << e.what();
        }
        EXPECT_TRUE(seen == volume.files) << seen.size() << " files seen\n" << after.bootText;
    }
}

// One damaged entry in the root is damage inside the volume, as it is one
// level down: the volume mounts, the start reports the damage and leaves it
// for a disk check, every other file reads back and takes writes, and
// fsck.fat finds only what was put there.
class DamagedRootEntry : public ::testing::TestWithParam<int> {};

TEST_P(DamagedRootEntry, LeavesTheRestOfTheVolumeWorking) {
    REQUIRE_TOOLS();
    const Volume& volume = MakeVolume(GetParam());
    const uint32_t clusters = Clusters(volume);
    // Writes all four bytes of DOCS's first-cluster field, both halves, so any cluster number can
    // be planted.
    auto pointDocs = [](uint32_t cluster) {
        return [cluster](std::vector<uint8_t>& b, const Volume&) {
            const uint64_t entry = EntryOf(b, "DOCS       ");
            b[entry + 26] = static_cast<uint8_t>(cluster);
            b[entry + 27] = static_cast<uint8_t>(cluster >> 8);
            b[entry + 20] = static_cast<uint8_t>(cluster >> 16);
            b[entry + 21] = static_cast<uint8_t>(cluster >> 24);
        };
    };
    // Starts at the highest valid cluster, clusters + 1, and walks down to the last free FAT
    // entry.
    uint32_t free = clusters + 1;
    while (GetFat(volume.image, volume, free) != 0) --free;
    const struct {
        const char* what;
        std::function<void(std::vector<uint8_t>&, const Volume&)> apply;
        const char* gone; // what the damage hides
    } cases[] = {
        {"a directory past the last cluster", pointDocs(clusters + 2), "\\DOCS\\"},
        {"a directory at cluster 1", pointDocs(1), "\\DOCS\\"},
        {"a directory at a free cluster", pointDocs(free), "\\DOCS\\"},
        {"a file whose chain loops", [](std::vector<uint8_t>& b, const Volume& v) {
             const std::vector<uint32_t> chain = ChainOf(b, v, FirstCluster(b, EntryOf(b, "BIG     BIN")));
             // The last cluster of BIG.BIN points back to its first, making a chain with no end.
             SetFat(b, v, chain.back(), chain.front());
         }, "\\BIG.BIN"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("FAT" + std::to_string(GetParam()) + ": " + c.what);
        MemoryDisk disk(volume.image.size() / 512);
        disk.bytes = volume.image;
        c.apply(disk.bytes, volume);
        // The free count of the FSInfo sector is left unknown while the
        // volume waits for its disk check: fsck.fat's count of it is not
        // the damage.
        auto complaints = [&] {
            std::vector<std::string> lines = Complaints(disk.bytes);
            std::erase_if(lines, [](const std::string& line) {
                return line.rfind("Free cluster summary wrong", 0) == 0 || line == "  Auto-correcting.";
            });
            return lines;
        };
        const std::vector<std::string> planted = complaints();
        // Each planted damage must be one fsck.fat sees, or the final equality would prove
        // nothing.
        EXPECT_FALSE(planted.empty());
        {
            Machine start(disk);
            ASSERT_TRUE(start.Mounted()) << start.bootText;
            // Only the directory cases name \DOCS in the boot message; the looping file is not
            // checked for it.
            if (std::string(c.gone) != "\\BIG.BIN") {
                EXPECT_NE(start.bootText.find("0:\\ has damage, left alone for a disk check: directory \\DOCS"),
                          std::string::npos)
                    << start.bootText;
            }
            EXPECT_EQ(start.bootText.find("repaired"), std::string::npos) << start.bootText;
            FS::File::WriteAllText("0:\\boot.log", "Booted successful.");
            // A new 3000-byte file needs fresh clusters, which shows the volume still takes
            // writes. It is deleted before power-off so fsck.fat sees the same volume as before.
            FS::File::WriteAllText("0:\\MUSIC\\new.txt", Pattern(3000, 60));
            Files seen;
            for (const auto& [path, data] : volume.files) {
                // Files under the hidden path are skipped; the prefix "\\DOCS\\" covers that whole
                // directory tree.
                if (path.rfind(c.gone, 0) == 0) continue;
                try {
                    seen[path] = FS::File::ReadAllText("0:" + path);
                } catch (const Kit::Exception& e) {
                    ADD_FAILURE() << path << ": " << e.what();
                }
                EXPECT_EQ(seen[path], data) << path;
            }
            FS::VFSManager::DeleteFile("0:\\MUSIC\\new.txt");
        }
        // The complaints must match those from before the start: the start added no damage and
        // repaired none.
        EXPECT_EQ(complaints(), planted);
    }
}

INSTANTIATE_TEST_SUITE_P(Fat, DamagedRootEntry, ::testing::Values(12, 16, 32),
                         [](const auto& info) { return "Fat" + std::to_string(info.param); });

// The cross-checks refuse nothing sound: volumes of every shape mkfs.fat
// makes, and those of our own formatter, mount and take a file.
TEST(SoundVolume, EveryShapeMounts) {
    REQUIRE_TOOLS();
    // Each pair is the size in MB and the mkfs.fat options.
    const std::pair<int, std::string> shapes[] = {
        {1, "-F 12"},          {4, "-F 12 -s 2"},   {16, "-F 12 -s 16"},       {4, "-F 12 -f 1 -r 64"},
        {16, "-F 16"},         {24, "-F 16 -s 1"},  {256, "-F 16 -s 16 -a"},   {32, "-F 16 -R 7 -r 1024"},
        {34, "-F 32 -s 1"},    {260, "-F 32"},      {1100, "-F 32 -s 8"},      {300, "-F 32 -f 1 -R 9"},
        {600, "-F 32 -a -b 0"},
    };
    for (const auto& [mb, options] : shapes) {
        SCOPED_TRACE(std::to_string(mb) + " MB, mkfs.fat " + options);
        const std::string path = Temp().path + "/shape.img";
        int status = 0;
        // The image is one MB larger than the file system. sfdisk writes a DOS label whose
        // partition starts at sector 2048, past the first MB, and mkfs.fat formats mb * 1024 KiB
        // from there.
        const std::string out = Shell("rm -f " + path + " && truncate -s " + std::to_string(mb + 1) + "M " + path +
                                          " && printf 'label: dos\\nstart=2048\\n' | sfdisk -q " + path +
                                          " && mkfs.fat " + options + " --offset 2048 " + path + " " +
                                          std::to_string(mb * 1024),
                                      &status);
        ASSERT_EQ(status, 0) << out;
        auto device = Hosted::OpenDiskImage(path, 0);
        // The board holds a raw pointer to the device, so an empty board is installed before the
        // device is released.
        Kit::Machine::Board board;
        board.disks = {device.get()};
        Kit::Machine::Install(board);
        // Clears the console so ScreenText shows only this mount's messages.
        Kit::System::Console::Clear();
        {
            FS::KitVFS vfs;
            FS::VFSManager::RegisterVFS(vfs, true);
            // Exactly one volume must be found on the disk.
            EXPECT_EQ(vfs.GetVolumes().size(), 1u) << TestSupport::ScreenText();
            FS::File::WriteAllText("0:\\boot.log", "Booted successful.");
        }
        static Kit::Machine::Board nothing;
        Kit::Machine::Install(nothing);
        device.reset();
    }
    // Our formatter, at sizes that take each of its cluster sizes.
    for (int mb : {34, 300, 9000, 20000}) {
        if (sizeof(off_t) < 8 && mb > 2000) continue; // a 32-bit build opens no image beyond 2 GiB
        SCOPED_TRACE(std::to_string(mb) + " MB, our formatter");
        const std::string path = Temp().path + "/ours.img";
        // The image is removed first, so the open starts with no file.
        Shell("rm -f " + path);
        auto device = Hosted::OpenDiskImage(path, mb);
        Kit::Machine::Board board;
        board.disks = {device.get()};
        Kit::Machine::Install(board);
        {
            FS::KitVFS vfs;
            FS::VFSManager::RegisterVFS(vfs, true);
            EXPECT_EQ(vfs.GetVolumes().size(), 1u) << TestSupport::ScreenText();
        }
        static Kit::Machine::Board nothing;
        Kit::Machine::Install(nothing);
        device.reset();
        Shell("rm -f " + path);
    }
}

// Names the cases Fat12, Fat16 and Fat32 after their parameter.
INSTANTIATE_TEST_SUITE_P(Fat, DamagedVolume, ::testing::Values(12, 16, 32),
                         [](const auto& info) { return "Fat" + std::to_string(info.param); });

} // namespace
