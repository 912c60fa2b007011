// Fuzzes mounting, path lookups, reads and writes of the FAT driver. The input
// is a byte choosing one of three small, valid disks built at start-up (FAT12,
// FAT16 or FAT32, so no seed file is needed), then a list of patches laid
// over it: each patch is a 3-byte offset, a length byte and that many bytes.
// Any error must be a Kit::Exception; crashes, hangs and other exceptions are
// findings.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/fat/Format.h"
#include "platform/kit/Exception.h"
#include "platform/kit/Machine.h"
#include "platform/kit/VFS.h"
#include "tests/support/Disks.h"

namespace {

namespace FS = Kit::FileSystem;

void Put16(uint8_t* p, uint16_t v) { p[0] = static_cast<uint8_t>(v); p[1] = static_cast<uint8_t>(v >> 8); }
void Put32(uint8_t* p, uint32_t v) { for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i)); }

Kit::Machine::Board board;

template <typename F> void Try(F f) {
    try {
        f();
    } catch (const Kit::Exception&) {
    }
}

FS::KitVFS* vfs = nullptr;

// Unmounting writes the clean mark through the old cache: done before the
// disk is replaced.
void Unmount() {
    delete vfs;
    vfs = nullptr;
}

void Mount() {
    Unmount();
    vfs = new FS::KitVFS();
    FS::VFSManager::RegisterVFS(*vfs, true);
}

// MBR with one partition from sector 1 holding a FAT12 or FAT16 volume of
// 1-sector clusters and a 16-entry root, made by hand.
void FixedRootVolume(TestDisks::MemoryDisk& disk, uint8_t type, uint16_t fatSectors) {
    const uint32_t sectors = static_cast<uint32_t>(disk.SectorCount());
    uint8_t* mbr = disk.bytes.data();
    mbr[446 + 4] = type;
    Put32(mbr + 446 + 8, 1);
    Put32(mbr + 446 + 12, sectors - 1);
    mbr[510] = 0x55; mbr[511] = 0xAA;
    uint8_t* b = disk.bytes.data() + 512;
    b[0] = 0xEB; b[1] = 0x3C; b[2] = 0x90;
    Put16(b + 11, 512); b[13] = 1; Put16(b + 14, 1); b[16] = 2; Put16(b + 17, 16);
    Put16(b + 19, static_cast<uint16_t>(sectors - 1)); b[21] = 0xF8; Put16(b + 22, fatSectors);
    b[510] = 0x55; b[511] = 0xAA;
    for (int copy = 0; copy < 2; ++copy) {
        uint8_t* fat = disk.bytes.data() + 512 * (2 + copy * fatSectors);
        fat[0] = 0xF8; fat[1] = 0xFF; fat[2] = 0xFF;
        if (type != 0x01) fat[3] = 0xFF;
    }
}

// Files and directories written by the driver itself, one deleted.
std::vector<uint8_t> Populate(TestDisks::MemoryDisk& disk) {
    board.disks = {&disk};
    Kit::Machine::Install(board);
    Mount();
    FS::File::WriteAllText("0:\\readme.txt", "hello");
    FS::File::WriteAllText("0:\\A Long Directory\\Mixed Case File.txt", std::string(1500, 'x'));
    FS::File::WriteAllText("0:\\A Long Directory\\sub\\deep.bin", std::string(3000, 'y'));
    FS::File::WriteAllText("0:\\gone.txt", "z");
    FS::VFSManager::DeleteFile("0:\\gone.txt");
    Unmount();
    return disk.bytes;
}

std::array<std::vector<uint8_t>, 3> BaseImages() {
    std::array<std::vector<uint8_t>, 3> bases;
    {
        TestDisks::MemoryDisk disk(256);     // FAT12: 250 clusters
        FixedRootVolume(disk, 0x01, 1);
        bases[0] = Populate(disk);
    }
    {
        TestDisks::MemoryDisk disk(6000);    // FAT16: 5949 clusters
        FixedRootVolume(disk, 0x06, 24);
        bases[1] = Populate(disk);
    }
    {
        // FAT32 as our formatter makes it: the fewest clusters FAT32 has.
        TestDisks::MemoryDisk disk(Kit::FileSystem::Fat::MinimumBlankDiskSectors());
        Kit::FileSystem::Fat::FormatBlankDisk(disk, 7);
        bases[2] = Populate(disk);
    }
    return bases;
}

std::unique_ptr<TestDisks::OverlayDisk> disk;

void Walk(const std::string& path, int depth) {
    if (depth > 4) return;
    std::vector<std::string> files, dirs;
    Try([&] { files = FS::Directory::GetFiles(path); });
    Try([&] { dirs = FS::Directory::GetDirectories(path); });
    for (std::size_t i = 0; i < files.size() && i < 16; ++i) {
        Try([&] { FS::File::Length(path + "\\" + files[i]); });
        Try([&] { FS::File::ReadAllText(path + "\\" + files[i]); });
    }
    for (std::size_t i = 0; i < dirs.size() && i < 8; ++i) Walk(path + "\\" + dirs[i], depth + 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static const std::array<std::vector<uint8_t>, 3> bases = BaseImages();
    if (size == 0) return 0;
    Unmount();
    // Each run starts from its base again: the overlay keeps only what the
    // patches and the run wrote.
    const std::vector<uint8_t>& base = bases[data[0] % 3];
    disk = std::make_unique<TestDisks::OverlayDisk>(base);
    board.disks = {disk.get()};
    Kit::Machine::Install(board);
    // Offsets reach the first 16 MiB: every volume's metadata and files lie there.
    const uint64_t span = std::min<uint64_t>(base.size(), 1u << 24);
    uint8_t sector[512];
    for (std::size_t i = 1; i + 4 <= size;) {
        uint64_t offset = (data[i] | data[i + 1] << 8 | data[i + 2] << 16) % span;
        std::size_t length = data[i + 3];
        i += 4;
        for (std::size_t k = 0; k < length && i < size && offset + k < span; ++k, ++i) {
            const uint64_t at = offset + k;
            disk->Read(at / 512, 1, sector);
            sector[at % 512] = data[i];
            disk->Write(at / 512, 1, sector);
        }
    }
    Mount();
    Walk("0:\\", 0);
    FS::File::Exists("0:\\A Long Directory\\sub\\deep.bin");
    FS::Directory::Exists("0:\\a long directory\\SUB");
    Try([] { FS::File::ReadAllLines("0:\\readme.txt"); });
    Try([] { FS::File::WriteAllText("0:\\A Long Directory\\new file.txt", std::string(700, 'n')); });
    Try([] { FS::File::WriteAllText("0:\\readme.txt", std::string(2000, 'r')); });
    // Erasing the old contents reads and zeroes clusters a damaged chain may name.
    Try([] {
        FS::File::WriteAllText("0:\\A Long Directory\\Mixed Case File.txt", std::string(600, 's'),
                               FS::OldContents::Erase);
    });
    Try([] { FS::VFSManager::DeleteFile("0:\\A Long Directory\\sub\\deep.bin", FS::OldContents::Erase); });
    Try([] { FS::VFSManager::CreateDirectory("0:\\made\\here"); });
    Try([] { FS::File::Copy("0:\\readme.txt", "0:\\made"); });
    Try([] { FS::VFSManager::DeleteDirectory("0:\\A Long Directory", true); });
    Try([] { FS::VFSManager::DeleteFile("0:\\readme.txt"); });
    Walk("0:\\", 0);
    return 0;
}
