// What the crash safety of the FAT driver costs: everyday file operations and
// the start of the machine, timed and their disk writes counted. Only the
// file system's public operations are used, so the same program builds
// against the driver before the safety work too; bench/fat_safety.sh builds
// both and prints the ratios. Run alone, it prints one side's numbers:
//   case <tab> ms per op <tab> writes per op <tab> sectors per op
// The start is measured on a 1 GB FAT32 volume holding 10,000 files, once
// after a clean shutdown and once after an unclean one (where the safe driver
// runs its start-up check and the old one does nothing).
//
// "bench_fat_safety sync [folder]" prints what it costs that the hosted
// machine's disk image syncs to the host's disk where the file system
// flushes (its ordering points): the same everyday operations on an image
// file in folder (default /var/tmp), through the hosted disk image and
// through the same reads and writes without the sync, rounds of each in
// turn, the best round of each compared (synced / unsynced: above 1 means
// the sync makes us slower). The folder must be on a real disk: on tmpfs a
// sync costs nothing.
#include <fcntl.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/fat/Format.h"
#include "platform/hosted/DiskImage.h"
#include "platform/kit/Machine.h"
#include "platform/kit/VFS.h"

namespace {

namespace FS = Kit::FileSystem;
using Kit::Machine::BlockDevice;

// A disk in memory. Its own, not the tests' one: the tests are not part of
// the tree the driver before the safety work is built from.
class MemoryDisk : public BlockDevice {
public:
    explicit MemoryDisk(uint64_t sectors) : bytes_(sectors * SectorSize, 0) {}
    uint64_t SectorCount() const override { return bytes_.size() / SectorSize; }
    void Read(uint64_t lba, uint32_t count, uint8_t* buffer) override {
        std::memcpy(buffer, &bytes_.at(lba * SectorSize), count * SectorSize);
    }
    void Write(uint64_t lba, uint32_t count, const uint8_t* buffer) override {
        std::memcpy(&bytes_.at(lba * SectorSize), buffer, count * SectorSize);
    }
    void Flush() {}  // overrides where the interface has it

private:
    std::vector<uint8_t> bytes_;
};

// The driver before the safety work has disks without Flush: this program
// builds against it too, so Flush is passed on only where there is one.
template <typename Disk> void FlushIfAny(Disk& disk) {
    if constexpr (requires { disk.Flush(); }) disk.Flush();
}

class CountingDisk : public BlockDevice {
public:
    explicit CountingDisk(BlockDevice& inner) : inner_(inner) {}
    uint64_t SectorCount() const override { return inner_.SectorCount(); }
    void Read(uint64_t lba, uint32_t count, uint8_t* buffer) override { inner_.Read(lba, count, buffer); }
    void Write(uint64_t lba, uint32_t count, const uint8_t* buffer) override {
        ++writes;
        sectors += count;
        inner_.Write(lba, count, buffer);
    }
    void Flush() {  // overrides where the interface has it
        ++flushes;
        FlushIfAny(inner_);
    }
    uint64_t writes = 0, sectors = 0, flushes = 0;

private:
    BlockDevice& inner_;
};

struct Mounted {
    Kit::Machine::Board board;
    std::unique_ptr<FS::KitVFS> vfs;
    explicit Mounted(BlockDevice& disk) {
        board.disks = {&disk};
        Kit::Machine::Install(board);
        vfs = std::make_unique<FS::KitVFS>();
        FS::VFSManager::RegisterVFS(*vfs, true);
    }
    ~Mounted() {
        vfs.reset();
        static Kit::Machine::Board nothing;
        Kit::Machine::Install(nothing);
    }
};

std::string Data(std::size_t size, int seed) {
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 13 + seed + i / 4096);
    return data;
}

double Ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Row {
    std::string name;
    double ms, writes, sectors, flushes; // per operation
};

void Print(const Row& row) {
    std::printf("%s\t%.4f\t%.1f\t%.1f\n", row.name.c_str(), row.ms, row.writes, row.sectors);
    std::fflush(stdout);
}

// Runs op ops times on the mounted disk, after setup once.
Row Case(const char* name, CountingDisk& disk, int ops, const std::function<void(int)>& op) {
    op(-1); // warm: the first run of a case may create what the others reuse
    const uint64_t w = disk.writes, s = disk.sectors, f = disk.flushes;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < ops; ++i) op(i);
    const double ms = Ms(std::chrono::steady_clock::now() - start);
    return {name, ms / ops, double(disk.writes - w) / ops, double(disk.sectors - s) / ops,
            double(disk.flushes - f) / ops};
}

// The everyday operations on a mounted volume, one row each.
std::vector<Row> Everyday(CountingDisk& disk) {
    std::vector<Row> rows;
    const std::string four = Data(4096, 3);
    // Each save differs from the one before in every byte: a driver that
    // keeps unchanged clusters must not be timed on saves that change nothing.
    const std::string small[] = {Data(1024, 1), Data(1024, 4)}, medium[] = {Data(100 * 1024, 2), Data(100 * 1024, 5)};
    FS::VFSManager::CreateDirectory("0:\\work");
    rows.push_back(Case("save 1 KB over a file", disk, 400, [&](int i) { FS::File::WriteAllText("0:\\work\\note.txt", small[i & 1]); }));
    rows.push_back(Case("save 100 KB over a file", disk, 100, [&](int i) { FS::File::WriteAllText("0:\\work\\doc.txt", medium[i & 1]); }));
    rows.push_back(Case("new 4 KB file + delete", disk, 400, [&](int) {
        FS::File::WriteAllText("0:\\work\\new.txt", four);
        FS::VFSManager::DeleteFile("0:\\work\\new.txt");
    }));
    rows.push_back(Case("mkdir + rmdir", disk, 400, [&](int) {
        FS::VFSManager::CreateDirectory("0:\\work\\sub");
        FS::VFSManager::DeleteDirectory("0:\\work\\sub", false);
    }));
    rows.push_back(Case("cp 100 KB + delete copy", disk, 100, [&](int) {
        FS::VFSManager::CreateDirectory("0:\\copies");
        FS::File::Copy("0:\\work\\doc.txt", "0:\\copies");
        FS::VFSManager::DeleteFile("0:\\copies\\doc.txt");
    }));
    rows.push_back(Case("200 files + rmdir -r", disk, 5, [&](int i) {
        const std::string dir = "0:\\many" + std::to_string(i + 1);
        for (int k = 0; k < 200; ++k) FS::File::WriteAllText(dir + "\\File number " + std::to_string(k) + ".txt", "x");
        FS::VFSManager::DeleteDirectory(dir, true);
    }));
    return rows;
}

void EverydayOperations() {
    MemoryDisk memory(64 * 2048);
    FS::Fat::FormatBlankDisk(memory, 1);
    CountingDisk disk(memory);
    Mounted m(disk);
    for (const Row& row : Everyday(disk)) Print(row);
}

// The hosted disk image's reads and writes without its syncs: pread and
// pwrite on the same file, nothing else.
class UnsyncedImage : public BlockDevice {
public:
    explicit UnsyncedImage(const std::string& path) : fd_(open(path.c_str(), O_RDWR | O_CLOEXEC)) {
        if (fd_ < 0) std::abort();
        sectors_ = static_cast<uint64_t>(lseek(fd_, 0, SEEK_END)) / SectorSize;
    }
    ~UnsyncedImage() override { close(fd_); }
    uint64_t SectorCount() const override { return sectors_; }
    void Read(uint64_t lba, uint32_t count, uint8_t* buffer) override {
        if (pread(fd_, buffer, count * SectorSize, static_cast<off_t>(lba * SectorSize)) != ssize_t(count * SectorSize))
            std::abort();
    }
    void Write(uint64_t lba, uint32_t count, const uint8_t* buffer) override {
        if (pwrite(fd_, buffer, count * SectorSize, static_cast<off_t>(lba * SectorSize)) != ssize_t(count * SectorSize))
            std::abort();
    }
    void Flush() {}  // the sync left out

private:
    int fd_;
    uint64_t sectors_ = 0;
};

void SyncCost(const std::string& folder) {
    struct statfs fs {};
    if (statfs(folder.c_str(), &fs) != 0) {
        std::fprintf(stderr, "no folder %s\n", folder.c_str());
        std::exit(1);
    }
    if (fs.f_type == 0x01021994) std::printf("warning: %s is on tmpfs, where a sync costs nothing\n", folder.c_str());
    std::string pattern = folder + "/bench_fat_sync.XXXXXX";
    const std::string dir = mkdtemp(pattern.data());
    const std::string path = dir + "/disk.img";
    constexpr int rounds = 3;
    std::vector<Row> best[2]; // unsynced, synced
    for (int round = 0; round < rounds; ++round) {
        for (int synced = 0; synced < 2; ++synced) {
            unlink(path.c_str());
            Hosted::OpenDiskImage(path, 64); // a new blank disk, like for both
            std::unique_ptr<BlockDevice> image;
            if (synced) image = Hosted::OpenDiskImage(path, 64);
            else image = std::make_unique<UnsyncedImage>(path);
            CountingDisk disk(*image);
            std::vector<Row> rows;
            {
                Mounted m(disk);
                rows = Everyday(disk);
            }
            if (best[synced].empty()) best[synced] = rows;
            for (std::size_t i = 0; i < rows.size(); ++i) best[synced][i].ms = std::min(best[synced][i].ms, rows[i].ms);
        }
    }
    unlink(path.c_str());
    rmdir(dir.c_str());
    std::printf("synced to the host's disk at each flush (image in %s, best of %d rounds):\n", folder.c_str(), rounds);
    std::printf("%-28s %12s %12s %7s %10s %10s\n", "case", "unsynced ms", "synced ms", "ratio", "writes/op", "syncs/op");
    double unsyncedTotal = 0, syncedTotal = 0;
    for (std::size_t i = 0; i < best[0].size(); ++i) {
        const Row &u = best[0][i], &s = best[1][i];
        std::printf("%-28s %12.4f %12.4f %6.1fx %10.1f %10.1f\n", u.name.c_str(), u.ms, s.ms, s.ms / u.ms, s.writes, s.flushes);
        unsyncedTotal += u.ms;
        syncedTotal += s.ms;
    }
    std::printf("one of each case: %.2f ms unsynced, %.2f ms synced, %.1fx\n", unsyncedTotal, syncedTotal,
                syncedTotal / unsyncedTotal);
}

// The second FAT entry's clean-shutdown bit, in every copy, as a crash leaves it.
void MarkUnclean(const std::string& path) {
    int fd = open(path.c_str(), O_RDWR);
    uint8_t boot[512];
    const off_t part = 2048 * 512;
    if (fd < 0 || pread(fd, boot, 512, part) != 512) std::abort();
    const uint32_t reserved = boot[14] | boot[15] << 8, copies = boot[16];
    const uint32_t fatSectors = boot[36] | boot[37] << 8 | boot[38] << 16 | static_cast<uint32_t>(boot[39]) << 24;
    for (uint32_t c = 0; c < copies; ++c) {
        const off_t at = part + (reserved + static_cast<off_t>(c) * fatSectors) * 512 + 7;
        uint8_t b = 0;
        if (pread(fd, &b, 1, at) != 1) std::abort();
        b &= 0xF7;
        if (pwrite(fd, &b, 1, at) != 1) std::abort();
    }
    close(fd);
}

void StartOfALargeVolume() {
    char pattern[] = "/tmp/bench_fat_safety.XXXXXX";
    const std::string dir = mkdtemp(pattern);
    const std::string path = dir + "/big.img";
    {
        auto image = Hosted::OpenDiskImage(path, 1024);
        CountingDisk disk(*image);
        Mounted m(disk);
        auto start = std::chrono::steady_clock::now();
        for (int d = 0; d < 100; ++d)
            for (int f = 0; f < 100; ++f)
                FS::File::WriteAllText("0:\\dir " + std::to_string(d) + "\\file " + std::to_string(f) + ".txt",
                                       Data(100 + (d * 100 + f) % 20000, f));
        std::fprintf(stderr, "(10,000 files written in %.0f ms)\n", Ms(std::chrono::steady_clock::now() - start));
    }
    for (bool clean : {true, false}) {
        std::chrono::steady_clock::duration total{};
        const int starts = 5;
        for (int i = 0; i < starts; ++i) {
            if (!clean) MarkUnclean(path);
            auto image = Hosted::OpenDiskImage(path, 1024);
            CountingDisk disk(*image);
            auto start = std::chrono::steady_clock::now();
            {
                Mounted m(disk);
                total += std::chrono::steady_clock::now() - start;
            }
        }
        std::printf("%s\t%.4f\t-\t-\n", clean ? "start 1 GB, 10,000 files, clean" : "start 1 GB, 10,000 files, unclean",
                    Ms(total) / starts);
        std::fflush(stdout);
    }
    unlink(path.c_str());
    rmdir(dir.c_str());
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::string(argv[1]) == "sync") {
        SyncCost(argc >= 3 ? argv[2] : "/var/tmp");
        return 0;
    }
    EverydayOperations();
    StartOfALargeVolume();
    return 0;
}
