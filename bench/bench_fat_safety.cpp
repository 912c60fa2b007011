// What the crash safety of the FAT driver costs: everyday file operations and
// the start of the machine, timed and their disk writes counted. Only the
// file system's public operations are used, so the same program builds
// against the driver before the safety work too; bench/fat_safety.sh builds
// both and prints the ratios. Run alone, it prints one side's numbers:
//   case <tab> ms per op <tab> writes per op <tab> sectors per op
// The start is measured on a 1 GB FAT32 volume holding 10,000 files, once
// after a clean shutdown and once after an unclean one (where the safe driver
// runs its start-up check and the old one does nothing).
#include <fcntl.h>
#include <unistd.h>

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
#include "tests/support/Disks.h"

namespace {

namespace FS = Kit::FileSystem;
using Kit::Machine::BlockDevice;

using TestDisks::MemoryDisk;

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
    uint64_t writes = 0, sectors = 0;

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

void Report(const char* name, int ops, std::chrono::steady_clock::duration time, const CountingDisk& disk,
            uint64_t writes0, uint64_t sectors0) {
    std::printf("%s\t%.4f\t%.1f\t%.1f\n", name, Ms(time) / ops, double(disk.writes - writes0) / ops,
                double(disk.sectors - sectors0) / ops);
    std::fflush(stdout);
}

// Runs op ops times on the mounted disk, after setup once.
void Case(const char* name, CountingDisk& disk, int ops, const std::function<void(int)>& op) {
    op(-1); // warm: the first run of a case may create what the others reuse
    const uint64_t w = disk.writes, s = disk.sectors;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < ops; ++i) op(i);
    Report(name, ops, std::chrono::steady_clock::now() - start, disk, w, s);
}

void EverydayOperations() {
    MemoryDisk memory(64 * 2048);
    FS::Fat::FormatBlankDisk(memory, 1);
    CountingDisk disk(memory);
    Mounted m(disk);
    const std::string four = Data(4096, 3);
    // Each save differs from the one before in every byte: a driver that
    // keeps unchanged clusters must not be timed on saves that change nothing.
    const std::string small[] = {Data(1024, 1), Data(1024, 4)}, medium[] = {Data(100 * 1024, 2), Data(100 * 1024, 5)};
    FS::VFSManager::CreateDirectory("0:\\work");
    Case("save 1 KB over a file", disk, 400, [&](int i) { FS::File::WriteAllText("0:\\work\\note.txt", small[i & 1]); });
    Case("save 100 KB over a file", disk, 100, [&](int i) { FS::File::WriteAllText("0:\\work\\doc.txt", medium[i & 1]); });
    Case("new 4 KB file + delete", disk, 400, [&](int) {
        FS::File::WriteAllText("0:\\work\\new.txt", four);
        FS::VFSManager::DeleteFile("0:\\work\\new.txt");
    });
    Case("mkdir + rmdir", disk, 400, [&](int) {
        FS::VFSManager::CreateDirectory("0:\\work\\sub");
        FS::VFSManager::DeleteDirectory("0:\\work\\sub", false);
    });
    Case("cp 100 KB + delete copy", disk, 100, [&](int) {
        FS::VFSManager::CreateDirectory("0:\\copies");
        FS::File::Copy("0:\\work\\doc.txt", "0:\\copies");
        FS::VFSManager::DeleteFile("0:\\copies\\doc.txt");
    });
    Case("200 files + rmdir -r", disk, 5, [&](int i) {
        const std::string dir = "0:\\many" + std::to_string(i + 1);
        for (int k = 0; k < 200; ++k) FS::File::WriteAllText(dir + "\\File number " + std::to_string(k) + ".txt", "x");
        FS::VFSManager::DeleteDirectory(dir, true);
    });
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

int main() {
    EverydayOperations();
    StartOfALargeVolume();
    return 0;
}
