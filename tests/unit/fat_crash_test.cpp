// Nothing lost on the disk: a file-work script runs on a disk that fails one
// write, loses its power before a write, tears a write in half, or loses its
// power after a write keeping only that one of the writes since the last
// flush, at every write in turn, and on one that fails each flush in turn
// (losing what it should have kept), on FAT12, FAT16 and FAT32. After each
// run:
//   - while still running, the system sees exactly what the disk holds (a
//     failed operation left no trace in the cache);
//   - after the next start (whose check repairs what the crash left), every
//     file reported saved reads back exactly, no other file exists, and work
//     goes on without disturbing them (no cross-linked or freed clusters);
//     where the disk kept a write out of order, the operation the power cut
//     short shows whole or not at all, never a mix;
//   - fsck.fat -n finds nothing to fix, and mtools reads the same files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/fat/Format.h"
#include "platform/kit/Console.h"
#include "platform/kit/Exception.h"
#include "platform/kit/Machine.h"
#include "platform/kit/TextScreen.h"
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
using TestDisks::FaultDisk;
using TestDisks::MemoryDisk;
using TestDisks::OverlayDisk;
using Mode = FaultDisk::Mode;

using TestSupport::Shell;
using TestSupport::TempDirectory;

constexpr uint64_t PartitionStart = 2048;
constexpr uint64_t SectorSize = 512;

// --- the script ------------------------------------------------------------

// What the system has reported saved: path (as written) -> contents.
using Files = std::map<std::string, std::string>;

std::string Pattern(std::size_t size, int seed) { return TestSupport::Pattern(size, seed, 7, TestSupport::Capitals); }

struct Step {
    std::function<void(Files&)> run; // does the work and, when it returns, records what it saved
};

// Shell-like file work: mkdir, edit (a save appends to the old text), mkfile,
// cp, rmfile, rmdir -r, a directory grown past its first cluster by long
// names, a large file and its shorter rewrite.
std::vector<Step> Script() {
    std::vector<Step> s;
    auto write = [&s](std::string path, std::string data) {
        s.push_back({[path, data](Files& f) {
            FS::File::WriteAllText("0:" + path, data);
            f[path] = data;
        }});
    };
    auto edit = [&s](std::string path, std::string typed) {
        s.push_back({[path, typed](Files& f) {
            std::string old = FS::File::Exists("0:" + path) ? FS::File::ReadAllText("0:" + path) : "";
            FS::File::WriteAllText("0:" + path, old + typed);
            f[path] = old + typed;
        }});
    };
    auto mkdir = [&s](std::string path) { s.push_back({[path](Files&) { FS::VFSManager::CreateDirectory("0:" + path); }}); };
    auto mkfile = [&s](std::string path) {
        s.push_back({[path](Files& f) {
            FS::VFSManager::CreateFile("0:" + path);
            f[path] = "";
        }});
    };
    auto rmfile = [&s](std::string path) {
        s.push_back({[path](Files& f) {
            FS::VFSManager::DeleteFile("0:" + path);
            f.erase(path);
        }});
    };
    auto rmdir = [&s](std::string path) {
        s.push_back({[path](Files& f) {
            FS::VFSManager::DeleteDirectory("0:" + path, true);
            for (auto it = f.begin(); it != f.end();)
                it = it->first.rfind(path + "\\", 0) == 0 ? f.erase(it) : std::next(it);
        }});
    };
    // Rewrites a file with what change makes of its old contents.
    auto rewrite = [&s](std::string path, std::function<std::string(std::string)> change) {
        s.push_back({[path, change](Files& f) {
            const std::string data = change(FS::File::ReadAllText("0:" + path));
            FS::File::WriteAllText("0:" + path, data);
            f[path] = data;
        }});
    };
    auto cp = [&s](std::string from, std::string toDir, std::string name) {
        s.push_back({[from, toDir, name](Files& f) {
            FS::File::Copy("0:" + from, "0:" + toDir);
            f[toDir + "\\" + name] = FS::File::ReadAllText("0:" + from);
        }});
    };

    write("\\boot.log", "Booted successful.");
    mkdir("\\docs");
    edit("\\docs\\report.txt", Pattern(3000, 1) + "\r\n");
    edit("\\docs\\report.txt", "second save\r\n");
    mkfile("\\docs\\empty.txt");
    mkdir("\\backup");
    cp("\\docs\\report.txt", "\\backup", "report.txt");
    write("\\b.txt", Pattern(700, 2));
    write("\\c.txt", Pattern(1500, 3));
    rmfile("\\b.txt");
    write("\\d.txt", Pattern(2000, 4));
    for (int i = 0; i < 10; ++i) write("\\docs\\Long file name number " + std::to_string(i) + ".txt", Pattern(100, 10 + i));
    rmfile("\\docs\\Long file name number 3.txt");
    rmfile("\\docs\\Long file name number 7.txt");
    write("\\docs\\Another long name.txt", Pattern(50, 30));
    write("\\big.bin", Pattern(20000, 5));
    cp("\\big.bin", "\\backup", "big.bin"); // many clusters, in runs split by the holes
    write("\\big.bin", Pattern(5000, 6));
    write("\\tree\\a\\b\\leaf.txt", Pattern(900, 7));
    write("\\tree\\top.txt", Pattern(10, 8));
    rmdir("\\tree");
    edit("\\c.txt", "more\r\n");
    rmfile("\\d.txt");
    write("\\after.txt", Pattern(600, 9));
    // Rewrites that keep clusters: the same bytes (nothing but the entry),
    // one cluster changed in the middle (switched by one FAT entry), the
    // first one changed (by the entry, the rest kept), a cut, and an append.
    write("\\boot.log", "Booted successful.");
    rewrite("\\big.bin", [](std::string d) { return d.replace(2100, 10, "0123456789"); });
    rewrite("\\c.txt", [](std::string d) { return d.replace(0, 1, "#"); });
    rewrite("\\big.bin", [](std::string d) { return d.substr(0, 3000); });
    rewrite("\\after.txt", [](std::string d) { return d + std::string(424, 'z') + Pattern(700, 11); });
    rmfile("\\backup\\big.bin"); // the last thing before the volume is marked clean: freeing a chain
    return s;
}

// --- machines ----------------------------------------------------------------

using Machine = TestSupport::DiskMachine;

// Every file on the volume, by full path (as stored), with its contents.
void Collect(const std::string& dir, Files& out, int depth = 0) {
    ASSERT_LT(depth, 10);
    for (const std::string& name : FS::Directory::GetFiles("0:" + dir + "\\"))
        out[dir + "\\" + name] = FS::File::ReadAllText("0:" + dir + "\\" + name);
    for (const std::string& name : FS::Directory::GetDirectories("0:" + dir + "\\")) Collect(dir + "\\" + name, out, depth + 1);
}

// The differences between two sets of files, briefly.
std::string Diff(const Files& seen, const Files& saved) {
    std::string text;
    for (const auto& [path, data] : saved) {
        auto it = seen.find(path);
        if (it == seen.end()) text += "  missing: " + path + "\n";
        else if (it->second != data)
            text += "  changed: " + path + " (" + std::to_string(it->second.size()) + " bytes, saved " +
                    std::to_string(data.size()) + ")\n";
    }
    for (const auto& [path, data] : seen)
        if (!saved.count(path)) text += "  unexpected: " + path + " (" + std::to_string(data.size()) + " bytes)\n";
    return text;
}

// A failed write leaves the cache as the disk is: what the running system
// shows (read) is exactly what it reported saved.
void ExpectRunningShowsSaved(const std::function<Files()>& read, const Files& saved) {
    Files live;
    try {
        live = read();
    } catch (const Kit::Exception& e) {
        ADD_FAILURE() << "reading after the failure: " << e.what();
    }
    EXPECT_TRUE(live == saved) << "running system after the failed write:\n" << Diff(live, saved);
}

// Unmounted, the volume in the image file passes fsck.fat -n: nothing to fix.
void ExpectFsckClean(const std::string& imagePath) {
    int status = 0;
    std::string out = Shell("fsck.fat -n " + imagePath, &status);
    std::size_t lines = 0;
    for (char c : out) lines += c == '\n';
    EXPECT_TRUE(status == 0 && lines <= 2) << out;
}

Files OnDisk() {
    Files files;
    Collect("", files);
    return files;
}

// --- the sweep -----------------------------------------------------------------

struct Volume {
    std::string name;
    std::vector<uint8_t> image; // MBR + one FAT partition at PartitionStart
};

// The parameter: the FAT type, plus 100 times the logical sector's bytes
// where it is not 512 (409612: FAT12 of 4096-byte sectors, where every
// cluster and FAT sector is eight of the disk's sectors, any of which a
// write may tear apart).
class CrashSweep : public ::testing::TestWithParam<int> {
public:
    static Volume MakeVolume(int param, const TempDirectory& tmp) {
        Volume v;
        const int bits = param % 100, sectorBytes = param >= 100 ? param / 100 : 512;
        v.name = "FAT" + std::to_string(bits) + (sectorBytes != 512 ? " of " + std::to_string(sectorBytes) + "-byte sectors" : "");
        if (bits == 32) {
            MemoryDisk disk(36 * 2048);                 // the smallest FAT32 our formatter makes
            FS::Fat::FormatBlankDisk(disk, 4321);
            v.image = disk.bytes;
            return v;
        }
        // mkfs.fat makes the FAT12 and FAT16 volumes.
        const std::string part = tmp.path + "/mkfs.img";
        const int mb = bits == 12 ? 2 : 8;
        int status = 0;
        std::string out = Shell("rm -f " + part + " && mkfs.fat -C -F " + std::to_string(bits) + " -s 1 -S " +
                                    std::to_string(sectorBytes) + " " + part + " " + std::to_string(mb * 1024),
                                &status);
        EXPECT_EQ(status, 0) << out;
        v.image.assign((PartitionStart + mb * 2048) * SectorSize, 0);
        int fd = open(part.c_str(), O_RDONLY);
        EXPECT_GE(fd, 0);
        ssize_t n = pread(fd, &v.image[PartitionStart * SectorSize], mb * 1024 * 1024, 0);
        EXPECT_EQ(n, mb * 1024 * 1024);
        close(fd);
        uint8_t* e = &v.image[446];
        e[4] = bits == 12 ? 0x01 : 0x06;
        for (int i = 0; i < 4; ++i) e[8 + i] = static_cast<uint8_t>(PartitionStart >> (8 * i));
        for (int i = 0; i < 4; ++i) e[12 + i] = static_cast<uint8_t>((mb * 2048ull) >> (8 * i));
        v.image[510] = 0x55;
        v.image[511] = 0xAA;
        return v;
    }
};

// Which fault a run met, and where, for the failure messages.
std::string FaultAt(Mode mode, uint64_t at) {
    const char* name = mode == Mode::Fail      ? "fail"
                       : mode == Mode::Stop    ? "power cut"
                       : mode == Mode::Tear    ? "tear"
                       : mode == Mode::Reorder ? "power cut keeping only the last unflushed write"
                                               : "failed flush";
    return std::string(name) + " at " + (mode == Mode::FailFlush ? "flush " : "write ") + std::to_string(at);
}

struct RunResult {
    Files saved;       // reported saved, as the script recorded it
    std::vector<Files> states; // saved after each step (of a run without faults)
    int cutShort = -1; // the first step that failed once the power was off
    uint64_t writes = 0, flushes = 0;
    std::vector<uint32_t> counts;
};

// Runs the script on disk through a fault; each step either reports success
// (and its files count as saved) or fails with an error.
RunResult RunScript(Kit::Machine::BlockDevice& disk, Mode mode, uint64_t at, bool checkLive) {
    RunResult result;
    FaultDisk faulty(disk, mode, at);
    {
        Machine machine(faulty);
        const std::vector<Step> script = Script();
        for (std::size_t k = 0; k < script.size(); ++k) {
            Files next = result.saved;
            try {
                script[k].run(next);
                result.saved = std::move(next);
            } catch (const Kit::Exception&) {
                if (faulty.PowerCut() && result.cutShort < 0) result.cutShort = static_cast<int>(k);
            }
            result.states.push_back(result.saved);
        }
        if (checkLive && !faulty.PowerCut()) ExpectRunningShowsSaved(OnDisk, result.saved);
    }
    result.writes = faulty.Writes();
    result.flushes = faulty.Flushes();
    result.counts = faulty.Counts();
    return result;
}

// Every write index is swept by default. NORVIX_SWEEP_STRIDE=K sweeps every
// K-th one (each fault mode from its own offset, so the modes together still
// reach indices of every residue): the 32-bit run under an emulator uses it,
// since what it checks, the arithmetic at the PC's word size, shows at any
// index, and the full sweep has run natively already.
uint64_t SweepStride() {
    const char* text = std::getenv("NORVIX_SWEEP_STRIDE");
    const long stride = text ? std::strtol(text, nullptr, 10) : 1;
    return stride > 1 ? static_cast<uint64_t>(stride) : 1;
}

// The run image as a file (the partition alone) for fsck.fat and mtools:
// only the sectors that differ from the last run are written.
class ImageFile {
public:
    ImageFile(const std::string& path, const std::vector<uint8_t>& base) : base_(base) {
        fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        const uint64_t offset = PartitionStart * SectorSize;
        EXPECT_EQ(pwrite(fd_, base.data() + offset, base.size() - offset, 0), static_cast<ssize_t>(base.size() - offset));
    }
    ~ImageFile() { close(fd_); }
    void Show(const OverlayDisk& disk) {
        for (uint64_t lba : shown_) Put(lba, &base_[lba * SectorSize]);
        shown_.clear();
        for (const auto& [lba, data] : disk.written) {
            Put(lba, data.data());
            shown_.push_back(lba);
        }
    }

private:
    void Put(uint64_t lba, const uint8_t* data) {
        if (lba < PartitionStart) return;
        EXPECT_EQ(pwrite(fd_, data, SectorSize, static_cast<off_t>((lba - PartitionStart) * SectorSize)), 512);
    }
    const std::vector<uint8_t>& base_;
    int fd_ = -1;
    std::vector<uint64_t> shown_;
};

TEST_P(CrashSweep, EveryWriteFailedCutOrTorn) {
    REQUIRE_TOOLS();
    TempDirectory tmp("fat_crash");
    const Volume volume = MakeVolume(GetParam(), tmp);
    const std::string imagePath = tmp.path + "/run.img";
    ImageFile image(imagePath, volume.image);

    // A run without faults: how many writes there are, which span sectors.
    OverlayDisk clean(volume.image);
    const RunResult full = RunScript(clean, Mode::None, 0, false);
    ASSERT_GT(full.writes, 40u);
    ASSERT_GE(full.saved.size(), 15u);

    ASSERT_GT(full.flushes, 40u);

    int runs = 0;
    const uint64_t stride = SweepStride();
    for (Mode mode : {Mode::Fail, Mode::Stop, Mode::Tear, Mode::Reorder, Mode::FailFlush}) {
        const uint64_t points = mode == Mode::FailFlush ? full.flushes : full.writes;
        for (uint64_t at = static_cast<uint64_t>(mode) % stride; at < points; at += stride) {
            if (mode == Mode::Tear && full.counts[at] < 2) continue; // a one-sector write cannot tear
            SCOPED_TRACE(volume.name + ", " + FaultAt(mode, at));
            ++runs;
            OverlayDisk disk(volume.image);
            const bool failing = mode == Mode::Fail || mode == Mode::FailFlush;
            const RunResult run = RunScript(disk, mode, at, failing);
            if (!failing) {
                // Up to the cut the run wrote what the full run wrote.
                EXPECT_LE(run.saved.size(), full.saved.size() + 5);
            }
            // What the disk may show: what was reported saved; where the
            // disk kept a write out of order, also the whole result of the
            // operation the cut stopped (its decisive write may be the one
            // kept, with all it needs flushed before it).
            std::vector<const Files*> allowed{&run.saved};
            if (mode == Mode::Reorder && run.cutShort >= 0) allowed.push_back(&full.states[run.cutShort]);
            auto allowedOne = [&](const Files& seen) {
                for (const Files* files : allowed)
                    if (seen == *files) return true;
                return false;
            };

            // The next start may itself lose its power while the check
            // writes its repairs: the start after that still finds all.
            if (mode == Mode::Stop || mode == Mode::Reorder) {
                for (uint64_t cut = 0;; ++cut) {
                    OverlayDisk trial(disk);
                    FaultDisk faulty(trial, mode, cut);
                    try {
                        Machine interrupted(faulty);
                    } catch (const Kit::Exception&) {
                    }
                    if (!faulty.PowerCut()) break;
                    Machine after(trial);
                    Files seen;
                    try {
                        seen = OnDisk();
                    } catch (const Kit::Exception& e) {
                        ADD_FAILURE() << "start cut at write " << cut << ": " << e.what();
                    }
                    EXPECT_TRUE(allowedOne(seen)) << "start cut at write " << cut << ":\n" << Diff(seen, run.saved);
                    EXPECT_EQ(after.bootText.find("damage"), std::string::npos) << after.bootText;
                }
            }
            // The next start: the check repairs; what was saved is all there.
            Files shown;
            {
                Machine next(disk);
                Files seen;
                try {
                    seen = OnDisk();
                } catch (const Kit::Exception& e) {
                    ADD_FAILURE() << "after the restart: " << e.what() << "\n" << next.bootText;
                }
                EXPECT_TRUE(allowedOne(seen)) << Diff(seen, run.saved) << next.bootText;
                shown = seen;
                EXPECT_EQ(next.bootText.find("damage"), std::string::npos) << next.bootText;
                EXPECT_EQ(next.bootText.find("disk check"), std::string::npos) << next.bootText;
                // Work goes on over the freed clusters without touching the
                // saved files: nothing cross-linked, nothing freed in use.
                try {
                    FS::File::WriteAllText("0:\\probe.bin", Pattern(30000, 99));
                    FS::VFSManager::DeleteFile("0:\\probe.bin");
                    FS::File::WriteAllText("0:\\probe2.bin", Pattern(8000, 98));
                } catch (const Kit::Exception& e) {
                    ADD_FAILURE() << "work after the restart: " << e.what();
                }
                Files after = OnDisk();
                after.erase("\\probe2.bin");
                EXPECT_TRUE(after == seen) << "after more work:\n" << Diff(after, seen);
            }
            // Unmounted clean: the standard tools agree.
            image.Show(disk);
            ExpectFsckClean(imagePath);
            if (at % 8 == 0) {
                for (const auto& [path, data] : shown) {
                    std::string mt = path;
                    for (char& c : mt)
                        if (c == '\\') c = '/';
                    EXPECT_EQ(Shell("MTOOLS_SKIP_CHECK=1 mtype -i " + imagePath + " '::" + mt + "'"), data) << path;
                }
            }
            if (HasFailure()) return; // one broken index tells the story
        }
    }
    RecordProperty("runs", runs);
}

std::string SweepName(const ::testing::TestParamInfo<int>& info) {
    const int bytes = info.param / 100;
    return "Fat" + std::to_string(info.param % 100) + (bytes ? "Sectors" + std::to_string(bytes) : "");
}

INSTANTIATE_TEST_SUITE_P(Fat, CrashSweep, ::testing::Values(12, 16, 32, 409612), SweepName);

// --- a full volume ----------------------------------------------------------------
// With no cluster free, rewrites go into the files' own clusters. A failed
// write leaves the old contents; a power cut leaves the old or the new
// contents, or, while the changed sectors are written in place (in order),
// the old size over the new sectors up to some sector and the old ones after
// it. A file that cannot fit fails and stays as it was. The volume stays
// whole: the next start needs no free cluster for its boot log.

// Where a volume of 512-byte sectors in an image keeps its FATs and clusters.
struct FatMap {
    explicit FatMap(const std::vector<uint8_t>& image) : image_(image) {
        const uint8_t* b = &image[PartitionStart * SectorSize];
        const uint32_t total = Le16(b + 19) ? Le16(b + 19) : Le32(b + 32);
        fatSectors = Le16(b + 22) ? Le16(b + 22) : Le32(b + 36);
        fats = b[16];
        const uint32_t data = Le16(b + 14) + fats * fatSectors + (Le16(b + 17) * 32 + 511) / 512;
        clusters = (total - data) / b[13];
        clusterBytes = b[13] * 512u;
        fat = PartitionStart * SectorSize + Le16(b + 14) * SectorSize;
        dataOffset = PartitionStart * SectorSize + static_cast<uint64_t>(data) * SectorSize;
    }
    // The entry of cluster c in FAT copy number copy.
    uint32_t Entry(uint32_t copy, uint32_t c) const {
        const uint8_t* f = &image_[fat + static_cast<uint64_t>(copy) * fatSectors * SectorSize];
        return clusters < 4085    ? (c & 1 ? Le16(f + c + c / 2) >> 4 : Le16(f + c + c / 2) & 0xFFF)
               : clusters < 65525 ? Le16(f + c * 2)
                                  : Le32(f + c * 4) & 0x0FFFFFFF;
    }
    uint64_t Offset(uint32_t c) const { return dataOffset + static_cast<uint64_t>(c - 2) * clusterBytes; }

    uint32_t fatSectors = 0, fats = 0, clusters = 0, clusterBytes = 0;
    uint64_t fat = 0, dataOffset = 0;

private:
    static uint32_t Le16(const uint8_t* p) { return static_cast<uint32_t>(p[0] | p[1] << 8); }
    static uint32_t Le32(const uint8_t* p) { return Le16(p) | Le16(p + 2) << 16; }
    const std::vector<uint8_t>& image_;
};

// Free clusters of the image's volume, counted in its first FAT.
uint32_t FreeClusters(const std::vector<uint8_t>& image) {
    const FatMap map(image);
    uint32_t free = 0;
    for (uint32_t c = 2; c < map.clusters + 2; ++c) free += map.Entry(0, c) == 0;
    return free;
}

struct Change {
    std::string path;
    std::function<std::string(std::string)> make; // the new contents from the old
};

std::vector<Change> FullVolumeScript() {
    return {
        {"\\boot.log", [](std::string d) { return d; }},
        {"\\conf.txt", [](std::string d) { return d.replace(d.size() - 1, 1, "1"); }},       // one sector, same size
        {"\\notes.txt", [](std::string d) { return d + "one more line\r\n" + '\0'; }},       // an append into the slack
        {"\\full.txt", [](std::string d) { return d + "x"; }},                               // needs a cluster: fails
        {"\\conf.txt", [](std::string d) { return d.replace(0, 15, "hostname>norvix-pc"); }}, // grows in its sector
        {"\\two.txt", [](std::string d) { return d.replace(10, 1, "#").replace(1100, 1, "#"); }}, // two sectors
        {"\\notes.txt", [](std::string d) { return d.substr(0, 2000); }},                    // a cut
    };
}

// What a cut while old is rewritten as now may leave besides either: the old
// size over the new sectors (zeros past the new end) before each sector
// boundary and the old ones after it.
std::vector<std::string> Mixes(const std::string& old, const std::string& now) {
    std::vector<std::string> mixes;
    for (std::size_t boundary = 0; boundary <= std::max(old.size(), now.size()) + 511; boundary += 512) {
        std::string mix = old;
        for (std::size_t p = 0; p < old.size() && p < boundary; ++p) mix[p] = p < now.size() ? now[p] : '\0';
        mixes.push_back(mix);
    }
    return mixes;
}

Files Watched() {
    Files files;
    for (const char* path : {"\\boot.log", "\\conf.txt", "\\notes.txt", "\\full.txt", "\\two.txt"})
        files[path] = FS::File::ReadAllText(std::string("0:") + path);
    return files;
}

class FullVolumeSweep : public CrashSweep {};

TEST_P(FullVolumeSweep, RewritesInsideTheFilesOwnClusters) {
    REQUIRE_TOOLS();
    TempDirectory tmp("fat_crash");
    Volume volume = MakeVolume(GetParam(), tmp);
    MemoryDisk setup(volume.image.size() / SectorSize);
    setup.bytes = volume.image;
    uint64_t fillerSize = 0;
    {
        Machine m(setup);
        FS::File::WriteAllText("0:\\boot.log", "Booted successful.");
        FS::File::WriteAllText("0:\\conf.txt", "hostname>norvix\nrootpassword>secret\nlanguage>0");
        FS::File::WriteAllText("0:\\notes.txt", Pattern(3000, 21));
        FS::File::WriteAllText("0:\\full.txt", Pattern(4096, 22)); // its last cluster full
        FS::File::WriteAllText("0:\\two.txt", Pattern(1500, 23));
    }
    const uint8_t* boot = &setup.bytes[PartitionStart * SectorSize];
    const uint32_t clusterBytes = boot[13] * 512u;
    fillerSize = static_cast<uint64_t>(FreeClusters(setup.bytes)) * clusterBytes;
    {
        Machine m(setup);
        FS::File::WriteAllText("0:\\filler.bin", std::string(fillerSize, 'f'));
        EXPECT_EQ(FreeClusters(setup.bytes), 0u);
        std::string error;
        try {
            FS::File::WriteAllText("0:\\one more.txt", "x");
        } catch (const Kit::Exception& e) {
            error = e.what();
        }
        ASSERT_EQ(error, "Not enough free space on the volume");
    }
    const std::vector<uint8_t> full = setup.bytes;
    Files initial;
    {
        Machine m(setup);
        initial = Watched();
    }
    const std::string imagePath = tmp.path + "/full.img";
    ImageFile image(imagePath, full);

    struct Run {
        Files saved;
        int cutStep = -1; // the step running when the power went
        Files beforeCut;
        uint64_t writes = 0, flushes = 0;
        std::vector<uint32_t> counts;
        std::vector<std::string> errors;
    };
    auto runScript = [&](Kit::Machine::BlockDevice& disk, Mode mode, uint64_t at) {
        Run run;
        run.saved = initial;
        FaultDisk faulty(disk, mode, at);
        {
            Machine machine(faulty);
            const std::vector<Change> script = FullVolumeScript();
            for (std::size_t i = 0; i < script.size(); ++i) {
                const Files before = run.saved;
                try {
                    const std::string now = script[i].make(run.saved[script[i].path]);
                    FS::File::WriteAllText("0:" + script[i].path, now);
                    run.saved[script[i].path] = now;
                } catch (const Kit::Exception& e) {
                    run.errors.push_back(e.what());
                    if (faulty.PowerCut() && run.cutStep < 0) {
                        run.cutStep = static_cast<int>(i);
                        run.beforeCut = before;
                    }
                }
            }
            if (mode == Mode::Fail || mode == Mode::FailFlush) ExpectRunningShowsSaved(Watched, run.saved);
        }
        run.writes = faulty.Writes();
        run.flushes = faulty.Flushes();
        run.counts = faulty.Counts();
        return run;
    };

    OverlayDisk clean(full);
    const Run all = runScript(clean, Mode::None, 0);
    ASSERT_EQ(all.errors, std::vector<std::string>{"Not enough free space on the volume"});
    ASSERT_EQ(all.saved.at("\\conf.txt"), "hostname>norvix-pc\nrootpassword>secret\nlanguage>1");
    ASSERT_EQ(all.saved.at("\\notes.txt"), Pattern(3000, 21).substr(0, 2000));
    ASSERT_GT(all.writes, 10u);

    int runs = 0;
    for (Mode mode : {Mode::Fail, Mode::Stop, Mode::Tear, Mode::Reorder, Mode::FailFlush}) {
        for (uint64_t at = 0; at < (mode == Mode::FailFlush ? all.flushes : all.writes); ++at) {
            if (mode == Mode::Tear && all.counts[at] < 2) continue;
            SCOPED_TRACE(volume.name + " full, " + FaultAt(mode, at));
            ++runs;
            OverlayDisk disk(full);
            const Run run = runScript(disk, mode, at);
            {
                Machine next(disk);
                Files seen;
                try {
                    seen = Watched();
                    EXPECT_EQ(FS::File::Length("0:\\filler.bin"), fillerSize);
                } catch (const Kit::Exception& e) {
                    ADD_FAILURE() << "after the restart: " << e.what() << "\n" << next.bootText;
                }
                for (const auto& [path, data] : run.saved) {
                    std::vector<std::string> allowed{data};
                    if (run.cutStep >= 0 && FullVolumeScript()[run.cutStep].path == path) {
                        const std::string& old = run.beforeCut.at(path);
                        const std::string now = FullVolumeScript()[run.cutStep].make(old);
                        allowed.push_back(now);
                        for (const std::string& mix : Mixes(old, now)) allowed.push_back(mix);
                    }
                    EXPECT_NE(std::find(allowed.begin(), allowed.end(), seen[path]), allowed.end())
                        << path << ": " << seen[path].size() << " bytes, saved " << data.size();
                }
                EXPECT_EQ(next.bootText.find("damage"), std::string::npos) << next.bootText;
                // The next start writes its boot log whatever the disk holds.
                try {
                    FS::File::WriteAllText("0:\\boot.log", "Booted successful.");
                } catch (const Kit::Exception& e) {
                    ADD_FAILURE() << "boot log after the restart: " << e.what();
                }
            }
            image.Show(disk);
            ExpectFsckClean(imagePath);
            if (HasFailure()) return;
        }
    }
    RecordProperty("runs", runs);
}

INSTANTIATE_TEST_SUITE_P(Fat, FullVolumeSweep, ::testing::Values(12, 16, 32),
                         [](const auto& info) { return "Fat" + std::to_string(info.param); });

// A FAT12 entry split across two sectors changes in two sector writes: it
// never serves as the write that switches a file from its old contents to
// its new ones. Cluster 341's entry is the first one split; the file starts
// there and only its second cluster changes; the free clusters lie far
// enough away that half the entry written points somewhere else.
TEST(CrashOrder, SplitFat12EntryIsNeverTheSwitch) {
    REQUIRE_TOOLS();
    TempDirectory tmp("fat_crash");
    MemoryDisk disk(0);
    disk.bytes = CrashSweep::MakeVolume(12, tmp).image;
    const std::string old = Pattern(1500, 1);
    std::string now = old;
    now[600] = '#';
    {
        Machine m(disk);
        FS::File::WriteAllText("0:\\filler.bin", Pattern(339 * 512, 2)); // clusters 2 to 340
        FS::File::WriteAllText("0:\\target.bin", old);
        FS::File::WriteAllText("0:\\pad.bin", Pattern(60 * 512, 3));
    }
    const uint8_t* boot = &disk.bytes[PartitionStart * SectorSize];
    uint64_t entry = PartitionStart * SectorSize + (boot[14] + boot[16] * boot[22]) * SectorSize;
    while (std::memcmp(&disk.bytes[entry], "TARGET  BIN", 11) != 0 && disk.bytes[entry] != 0) entry += 32;
    ASSERT_EQ(disk.bytes[entry + 26] | disk.bytes[entry + 27] << 8, 341);
    int cuts = 0;
    for (Mode mode : {Mode::Stop, Mode::Tear, Mode::Reorder}) {
        for (uint64_t cut = 0;; ++cut) {
            OverlayDisk trial(disk.bytes);
            FaultDisk faulty(trial, mode, cut);
            try {
                Machine m(faulty);
                FS::File::WriteAllText("0:\\target.bin", now);
            } catch (const Kit::Exception&) {
            }
            if (!faulty.PowerCut()) break;
            ++cuts;
            Machine next(trial);
            std::string seen;
            try {
                seen = FS::File::ReadAllText("0:\\target.bin");
            } catch (const Kit::Exception& e) {
                seen = e.what();
            }
            EXPECT_TRUE(seen == old || seen == now) << "cut at write " << cut << ": " << seen.substr(0, 80);
            EXPECT_EQ(next.bootText.find("damage"), std::string::npos) << next.bootText;
        }
    }
    EXPECT_GE(cuts, 4);
}

// Slots past a directory's end mark may hold old entries (other systems cut
// directories short that way). A new entry whose long-name pieces cover the
// end mark must not, when cut short, let such an entry show again.
TEST(CrashOrder, NewEntryNeverUncoversEntriesPastTheEndMark) {
    MemoryDisk disk(36 * 2048);
    FS::Fat::FormatBlankDisk(disk, 1);
    {
        Machine m(disk);
        for (int i = 0; i < 20; ++i) FS::File::WriteAllText("0:\\d\\F" + std::to_string(10 + i) + ".TXT", "old");
    }
    // One-sector clusters: F10..F23 fill the first cluster of d after "." and
    // "..", F24.. the second. The end mark goes where F22 is: F22 and on stay
    // behind it as leftovers.
    const uint8_t name[] = "F22     TXT";
    uint64_t at = 0;
    for (uint64_t off = PartitionStart * SectorSize; off + 32 <= disk.bytes.size(); off += 32)
        if (std::memcmp(&disk.bytes[off], name, 11) == 0) {
            at = off;
            break;
        }
    ASSERT_NE(at, 0u);
    ASSERT_EQ(at % 512, 14u * 32) << "two slots before a sector's end";
    disk.bytes[at] = 0x00;
    std::vector<std::string> before;
    for (int i = 0; i < 12; ++i) before.push_back("F" + std::to_string(10 + i) + ".TXT");
    std::vector<std::string> after = before;
    after.push_back("A long name here.txt");
    int cuts = 0;
    for (Mode mode : {Mode::Stop, Mode::Reorder}) {
        for (uint64_t cut = 0;; ++cut) {
            OverlayDisk trial(disk.bytes);
            FaultDisk faulty(trial, mode, cut);
            try {
                Machine m(faulty);
                FS::File::WriteAllText("0:\\d\\A long name here.txt", "new");
            } catch (const Kit::Exception&) {
            }
            if (!faulty.PowerCut()) break;
            ++cuts;
            Machine next(trial);
            std::vector<std::string> files = FS::Directory::GetFiles("0:\\d");
            EXPECT_TRUE(files == before || files == after) << "cut at write " << cut << ": " << files.size()
                                                           << " files, " << (files.empty() ? "" : files.back());
        }
    }
    EXPECT_GE(cuts, 4);
}

// A start after an unclean stop: what the check repairs, and the one boot
// line that says so; damage it cannot repair safely is left as it is.
TEST(StartCheck, RepairsWhatACrashLeavesAndLeavesOtherDamageAlone) {
    MemoryDisk disk(36 * 2048);
    FS::Fat::FormatBlankDisk(disk, 1);
    {
        Machine m(disk);
        EXPECT_EQ(m.bootText.find("repaired"), std::string::npos) << m.bootText;
        FS::File::WriteAllText("0:\\keep.txt", Pattern(1500, 1)); // three clusters
        FS::File::WriteAllText("0:\\other.txt", Pattern(600, 2)); // two clusters
    }
    const uint64_t part = PartitionStart * SectorSize;
    const uint8_t* bpb = &disk.bytes[part];
    const uint32_t fatSectors = bpb[36] | bpb[37] << 8 | bpb[38] << 16;
    const uint64_t fat0 = part + 32 * SectorSize, fat1 = fat0 + fatSectors * SectorSize;
    auto setFat = [&](uint64_t fat, uint32_t cluster, uint32_t value) {
        for (int i = 0; i < 4; ++i) disk.bytes[fat + cluster * 4 + i] = static_cast<uint8_t>(value >> (8 * i));
    };
    auto markInUse = [&] {
        disk.bytes[fat0 + 7] &= 0xF7;
        disk.bytes[fat1 + 7] &= 0xF7;
    };
    const std::vector<uint8_t> good = disk.bytes;
    // Clusters: 2 root, 3-5 keep.txt, 6-7 other.txt.
    {
        SCOPED_TRACE("lost clusters, a longer chain, copies differing, stale free count");
        markInUse();
        setFat(fat0, 20, 0x0FFFFFFF);  // lost
        setFat(fat0, 21, 22);          // lost, two linked
        setFat(fat0, 22, 0x0FFFFFFF);
        setFat(fat0, 7, 8);            // other.txt runs on into 8
        setFat(fat0, 8, 0x0FFFFFFF);
        setFat(fat1, 30, 0x0FFFFFFF);  // only in the second copy
        disk.bytes[part + 512 + 488] = 5; // FSInfo free count, wrong
        {
            Machine m(disk);
            EXPECT_NE(m.bootText.find("0:\\ repaired after an unclean stop: 4 lost clusters freed, 1 file cut to "
                                      "its clusters, FAT copies made equal, free count corrected"),
                      std::string::npos)
                << m.bootText;
            EXPECT_EQ(FS::File::ReadAllText("0:\\other.txt"), Pattern(600, 2));
        }
        EXPECT_EQ(disk.bytes, good) << "the volume is as before, clean";
    }
    {
        SCOPED_TRACE("a chain shorter than its size, and one running into a free cluster: no crash of ours leaves "
                     "either, so nothing is changed and the free cluster is kept from new files");
        disk.bytes = good;
        markInUse();
        setFat(fat0, 4, 0);  // keep.txt: 3 -> 4 -> 5 becomes 3 -> (free), 5 reached by nothing
        setFat(fat1, 4, 0);
        setFat(fat0, 7, 0x0FFFFFFF);
        setFat(fat0, 6, 0x0FFFFFFF); // other.txt: one cluster for 600 bytes
        setFat(fat1, 7, 0x0FFFFFFF);
        setFat(fat1, 6, 0x0FFFFFFF);
        disk.bytes[part + 512 + 492] = 2; // FSInfo: look for free clusters from 2 on
        const std::vector<uint8_t> damaged = disk.bytes;
        {
            Machine m(disk);
            EXPECT_EQ(m.bootText.find("repaired"), std::string::npos) << m.bootText;
            EXPECT_NE(m.bootText.find("has damage, left alone for a disk check"), std::string::npos) << m.bootText;
            EXPECT_NE(m.bootText.find("(and 1 more)"), std::string::npos) << m.bootText;
            const uint64_t dataStart = fat1 + fatSectors * SectorSize;
            EXPECT_TRUE(std::equal(damaged.begin() + fat0, damaged.begin() + dataStart + 8 * SectorSize,
                                   disk.bytes.begin() + fat0))
                << "the FATs, the root and the files' clusters are as they were";
            FS::File::WriteAllText("0:\\new.txt", Pattern(3000, 3));
        }
        setFat(fat0, 4, 5); // the damage undone by hand
        setFat(fat1, 4, 5);
        setFat(fat0, 6, 7);
        setFat(fat1, 6, 7);
        Machine m(disk);
        EXPECT_EQ(FS::File::ReadAllText("0:\\keep.txt"), Pattern(1500, 1)) << "cluster 4 was not given to new.txt";
        EXPECT_EQ(FS::File::ReadAllText("0:\\other.txt"), Pattern(600, 2));
        EXPECT_EQ(FS::File::ReadAllText("0:\\new.txt"), Pattern(3000, 3));
    }
    {
        SCOPED_TRACE("two files sharing clusters: reported, left alone, nothing freed");
        disk.bytes = good;
        markInUse();
        setFat(fat0, 7, 4);  // other.txt: 6 -> 7 -> 4 -> 5 (keep.txt's tail)
        setFat(fat0, 40, 0x0FFFFFFF); // lost: still freed, nothing reaches it
        std::vector<uint8_t> before = disk.bytes;
        Machine m(disk);
        EXPECT_NE(m.bootText.find("0:\\ has damage, left alone for a disk check: \\"), std::string::npos) << m.bootText;
        EXPECT_NE(m.bootText.find("shares clusters"), std::string::npos) << m.bootText;
        EXPECT_EQ(FS::File::ReadAllText("0:\\keep.txt"), Pattern(1500, 1));
        // Both chains are as they were.
        for (uint32_t c : {3u, 4u, 5u, 6u, 7u})
            for (int i = 0; i < 4; ++i) EXPECT_EQ(disk.bytes[fat0 + c * 4 + i], before[fat0 + c * 4 + i]) << c;
    }
    {
        SCOPED_TRACE("damage stays reported at every start: the volume is never marked clean");
        Machine m(disk);
        EXPECT_NE(m.bootText.find("has damage"), std::string::npos) << m.bootText;
    }
    {
        SCOPED_TRACE("a clean volume is not checked");
        disk.bytes = good;
        setFat(fat0, 20, 0x0FFFFFFF); // a lost cluster nobody looks for
        Machine m(disk);
        EXPECT_EQ(m.bootText.find("repaired"), std::string::npos) << m.bootText;
    }
}

// --- old contents erased ------------------------------------------------------
// Files holding password records are rewritten and deleted with their old
// contents erased (OldContents::Erase): afterwards no sector of the image
// holds the old text, whichever way the rewrite went (new clusters, kept
// clusters and a cut, in its own clusters on a full volume); and a power cut
// or failed write anywhere leaves each file old or new, whole, at worst lost
// clusters, and never a free cluster holding the old text.

bool Holds(const uint8_t* bytes, std::size_t size, const std::string& text) {
    return std::search(bytes, bytes + size, text.begin(), text.end()) != bytes + size;
}

// The first of texts found in a cluster free in any FAT copy, or "".
std::string FreeClusterHolding(const std::vector<uint8_t>& image, const std::vector<std::string>& texts) {
    const FatMap map(image);
    for (uint32_t c = 2; c < map.clusters + 2; ++c) {
        bool free = false;
        for (uint32_t copy = 0; copy < map.fats; ++copy) free = free || map.Entry(copy, c) == 0;
        if (!free) continue;
        for (const std::string& text : texts)
            if (Holds(&image[map.Offset(c)], map.clusterBytes, text)) return text + " in free cluster " + std::to_string(c);
    }
    return "";
}

// The whole image as the overlay shows it.
std::vector<uint8_t> Image(const std::vector<uint8_t>& base, const OverlayDisk& disk) {
    std::vector<uint8_t> image = base;
    for (const auto& [lba, data] : disk.written) std::copy(data.begin(), data.end(), image.begin() + lba * SectorSize);
    return image;
}

const std::string Alice = "username>alice\nfullname>Alice Liddell\n";

class ErasedContents : public CrashSweep {};

TEST_P(ErasedContents, NoSectorKeepsTheOldText) {
    REQUIRE_TOOLS();
    TempDirectory tmp("fat_erase");
    const Volume volume = MakeVolume(GetParam(), tmp);
    std::string longOld = Pattern(3000, 40);
    longOld.replace(700, 15, "OLD-SECRET-LNG1").replace(2800, 15, "OLD-SECRET-LNG2");
    std::string longNew = longOld.substr(0, 2000);
    longNew.replace(700, 15, "new-text-long-1");
    struct Case {
        const char* label;
        std::string old, now; // now empty: deleted
        bool full;            // no cluster free: rewritten in its own clusters
        std::vector<std::string> gone;
    };
    const Case cases[] = {
        {"a record changed", Alice + "password>OLD-SECRET-AAAA", Alice + "password>new-secret-bbbb", false,
         {"OLD-SECRET-AAAA"}},
        {"a record dropped from the end", Alice + "password>OLD-SECRET-CCCC", Alice.substr(0, Alice.size() - 1), false,
         {"OLD-SECRET-CCCC"}},
        {"a plain record made a longer hash", Alice + "password>OLD-SECRET-DDDD",
         Alice + "password>pbkdf2-sha256$1000$" + std::string(32, 'a') + "$" + std::string(64, 'b'), false,
         {"OLD-SECRET-DDDD"}},
        {"a cluster in the middle changed, the end cut", longOld, longNew, false,
         {"OLD-SECRET-LNG1", "OLD-SECRET-LNG2"}},
        {"deleted", Alice + "password>OLD-SECRET-EEEE", "", false, {"OLD-SECRET-EEEE"}},
        {"a record dropped on a full volume", Alice + "password>OLD-SECRET-FFFF", Alice.substr(0, Alice.size() - 1),
         true, {"OLD-SECRET-FFFF"}},
    };
    const std::string imagePath = tmp.path + "/erase.img";
    for (const Case& c : cases) {
        SCOPED_TRACE(volume.name + ": " + c.label);
        // Erasing, then (the fault this catches) freeing as they are.
        for (FS::OldContents old : {FS::OldContents::Erase, FS::OldContents::Free}) {
            MemoryDisk disk(volume.image.size() / SectorSize);
            disk.bytes = volume.image;
            {
                Machine m(disk);
                FS::File::WriteAllText("0:\\boot.log", "Booted successful.");
                FS::File::WriteAllText("0:\\secret.conf", c.old);
            }
            if (c.full) {
                Machine m(disk);
                FS::File::WriteAllText("0:\\filler.bin",
                                       std::string(static_cast<std::size_t>(FreeClusters(disk.bytes)) * FatMap(disk.bytes).clusterBytes, 'f'));
                ASSERT_EQ(FreeClusters(disk.bytes), 0u);
            }
            {
                Machine m(disk);
                if (c.now.empty()) FS::VFSManager::DeleteFile("0:\\secret.conf", old);
                else FS::File::WriteAllText("0:\\secret.conf", c.now, old);
                EXPECT_EQ(FS::File::Exists("0:\\secret.conf"), !c.now.empty());
                if (!c.now.empty()) {
                    EXPECT_EQ(FS::File::ReadAllText("0:\\secret.conf"), c.now);
                }
            }
            bool found = false;
            for (const std::string& text : c.gone) found = found || Holds(disk.bytes.data(), disk.bytes.size(), text);
            if (old == FS::OldContents::Erase) {
                EXPECT_FALSE(found) << "the old text is still on the disk";
                ImageFile image(imagePath, disk.bytes);
                ExpectFsckClean(imagePath);
                if (!c.now.empty()) {
                    EXPECT_EQ(Shell("MTOOLS_SKIP_CHECK=1 mtype -i " + imagePath + " ::/secret.conf"), c.now);
                }
            } else {
                EXPECT_TRUE(found) << "freed as they are, the old clusters keep the text: the check above sees it";
            }
        }
    }
}

// Every write of four erasing operations, in turn, failed, cut before,
// torn, or the only one kept of those since the last flush; and every flush
// failed.
TEST_P(ErasedContents, ACutAnywhereLeavesOldOrNewAndNoFreeClusterWithTheOldText) {
    REQUIRE_TOOLS();
    TempDirectory tmp("fat_erase");
    const Volume volume = MakeVolume(GetParam(), tmp);
    std::string longOld = Pattern(3000, 41);
    longOld.replace(700, 15, "OLD-SECRET-LNG1").replace(2800, 15, "OLD-SECRET-LNG2");
    std::string longNew = longOld.substr(0, 2000);
    longNew.replace(700, 15, "new-text-long-1");
    struct Op {
        std::string path, old, now; // now empty: deleted
    };
    const std::vector<Op> ops = {
        {"\\users\\alice.conf", Alice + "password>OLD-SECRET-ALIC", Alice + "password>new-secret-alice"},
        {"\\long.txt", longOld, longNew},
        {"\\system.conf", "hostname>norvix\nlanguage>0\nrootpassword>OLD-SECRET-ROOT", "hostname>norvix\nlanguage>0"},
        {"\\users\\bob.conf", "username>bob\nfullname>Bob\npassword>OLD-SECRET-BOB1", ""},
    };
    const std::vector<std::string> secrets = {"OLD-SECRET-ALIC", "OLD-SECRET-LNG1", "OLD-SECRET-LNG2",
                                              "OLD-SECRET-ROOT", "OLD-SECRET-BOB1"};
    std::vector<uint8_t> base;
    {
        MemoryDisk setup(volume.image.size() / SectorSize);
        setup.bytes = volume.image;
        {
            Machine m(setup);
            FS::File::WriteAllText("0:\\boot.log", "Booted successful.");
            for (const Op& op : ops) FS::File::WriteAllText("0:" + op.path, op.old);
        }
        base = setup.bytes;
    }
    struct Run {
        std::vector<bool> done;
        uint64_t writes = 0, flushes = 0;
        std::vector<uint32_t> counts;
    };
    auto runOps = [&](Kit::Machine::BlockDevice& disk, Mode mode, uint64_t at) {
        Run run;
        FaultDisk faulty(disk, mode, at);
        {
            Machine machine(faulty);
            for (const Op& op : ops) {
                try {
                    if (op.now.empty()) FS::VFSManager::DeleteFile("0:" + op.path, FS::OldContents::Erase);
                    else FS::File::WriteAllText("0:" + op.path, op.now, FS::OldContents::Erase);
                    run.done.push_back(true);
                } catch (const Kit::Exception&) {
                    run.done.push_back(false);
                }
            }
        }
        run.writes = faulty.Writes();
        run.flushes = faulty.Flushes();
        run.counts = faulty.Counts();
        return run;
    };
    {
        OverlayDisk clean(base);
        const Run all = runOps(clean, Mode::None, 0);
        ASSERT_EQ(all.done, std::vector<bool>(ops.size(), true));
        const std::vector<uint8_t> image = Image(base, clean);
        for (const std::string& secret : secrets)
            EXPECT_FALSE(Holds(image.data(), image.size(), secret)) << secret;
    }
    OverlayDisk probe(base);
    const Run all = runOps(probe, Mode::None, 0);
    ASSERT_GT(all.writes, 10u);
    const std::string imagePath = tmp.path + "/run.img";
    ImageFile image(imagePath, base);
    int runs = 0;
    const uint64_t stride = SweepStride();
    for (Mode mode : {Mode::Fail, Mode::Stop, Mode::Tear, Mode::Reorder, Mode::FailFlush}) {
        const uint64_t points = mode == Mode::FailFlush ? all.flushes : all.writes;
        for (uint64_t at = static_cast<uint64_t>(mode) % stride; at < points; at += stride) {
            if (mode == Mode::Tear && all.counts[at] < 2) continue;
            SCOPED_TRACE(volume.name + ", " + FaultAt(mode, at));
            ++runs;
            OverlayDisk disk(base);
            const Run run = runOps(disk, mode, at);
            // As the cut left it: no free cluster holds an old text, and
            // fsck.fat finds nothing worse than lost clusters (and FAT
            // copies differing, cut between the copies of one change: the
            // first one counts).
            EXPECT_EQ(FreeClusterHolding(Image(base, disk), secrets), "");
            image.Show(disk);
            int status = 0;
            const std::string out = Shell("fsck.fat -n " + imagePath, &status);
            std::string complaints;
            for (const std::string& line : TestSupport::Lines(out)) {
                if (line.empty() || line.rfind("fsck.fat ", 0) == 0 || line.find(" files, ") != std::string::npos ||
                    line.find("irty bit") != std::string::npos || line.find("unused cluster") != std::string::npos ||
                    line.find("Free cluster summary") != std::string::npos ||
                    line == "Leaving filesystem unchanged." || line == "FATs differ but appear to be intact." ||
                    line == "  Using first FAT.")
                    continue;
                complaints += line + "\n";
            }
            EXPECT_EQ(complaints, "") << out;
            // After the next start, each file is old or new, whole; new when
            // it was reported done.
            {
                Machine next(disk);
                for (std::size_t k = 0; k < ops.size(); ++k) {
                    const Op& op = ops[k];
                    std::string seen = "(missing)";
                    try {
                        if (FS::File::Exists("0:" + op.path)) seen = FS::File::ReadAllText("0:" + op.path);
                    } catch (const Kit::Exception& e) {
                        seen = e.what();
                    }
                    const std::string now = op.now.empty() ? "(missing)" : op.now;
                    if (k < run.done.size() && run.done[k]) {
                        EXPECT_EQ(seen, now) << op.path;
                    } else {
                        EXPECT_TRUE(seen == now || seen == op.old) << op.path << ": " << seen.substr(0, 60);
                    }
                }
                EXPECT_EQ(next.bootText.find("damage"), std::string::npos) << next.bootText;
            }
            image.Show(disk);
            ExpectFsckClean(imagePath);
            if (HasFailure()) return;
        }
    }
    RecordProperty("runs", runs);
}

INSTANTIATE_TEST_SUITE_P(Fat, ErasedContents, ::testing::Values(12, 16, 32),
                         [](const auto& info) { return "Fat" + std::to_string(info.param); });

} // namespace
