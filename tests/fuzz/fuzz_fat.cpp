// Fuzzes mounting, path lookups, reads and writes of the FAT driver. The input
// is a list of patches laid over a small, valid FAT12 disk built at start-up
// (so no seed file is needed): each patch is a 3-byte offset, a length byte
// and that many bytes. Any error must be a Kit::Exception; crashes, hangs and
// other exceptions are findings.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/kit/Exception.h"
#include "platform/kit/Machine.h"
#include "platform/kit/VFS.h"
#include "tests/support/Disks.h"

namespace {

namespace FS = Kit::FileSystem;

constexpr uint32_t DiskSectors = 256;

void Put16(uint8_t* p, uint16_t v) { p[0] = static_cast<uint8_t>(v); p[1] = static_cast<uint8_t>(v >> 8); }
void Put32(uint8_t* p, uint32_t v) { for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i)); }

TestDisks::MemoryDisk disk(DiskSectors);
Kit::Machine::Board board;

template <typename F> void Try(F f) {
    try {
        f();
    } catch (const Kit::Exception&) {
    }
}

FS::KitVFS* vfs = nullptr;

// Unmounting writes the clean mark through the old cache: done before the
// disk's bytes are replaced.
void Unmount() {
    delete vfs;
    vfs = nullptr;
}

void Mount() {
    Unmount();
    vfs = new FS::KitVFS();
    FS::VFSManager::RegisterVFS(*vfs, true);
}

// MBR with one FAT12 partition from sector 1; 1-sector clusters, a 16-entry
// root; then files and directories written by the driver itself.
std::vector<uint8_t> BaseImage() {
    uint8_t* mbr = disk.bytes.data();
    mbr[446 + 4] = 0x01;
    Put32(mbr + 446 + 8, 1);
    Put32(mbr + 446 + 12, DiskSectors - 1);
    mbr[510] = 0x55; mbr[511] = 0xAA;
    uint8_t* b = disk.bytes.data() + 512;
    b[0] = 0xEB; b[1] = 0x3C; b[2] = 0x90;
    Put16(b + 11, 512); b[13] = 1; Put16(b + 14, 1); b[16] = 2; Put16(b + 17, 16);
    Put16(b + 19, DiskSectors - 1); b[21] = 0xF8; Put16(b + 22, 1);
    b[510] = 0x55; b[511] = 0xAA;
    for (int copy = 0; copy < 2; ++copy) {
        uint8_t* fat = disk.bytes.data() + 512 * (2 + copy);
        fat[0] = 0xF8; fat[1] = 0xFF; fat[2] = 0xFF;
    }
    board.disks = {&disk};
    Kit::Machine::Install(board);
    Mount();
    FS::File::WriteAllText("0:\\readme.txt", "hello");
    FS::File::WriteAllText("0:\\A Long Directory\\Mixed Case File.txt", std::string(1500, 'x'));
    FS::File::WriteAllText("0:\\A Long Directory\\sub\\deep.bin", std::string(3000, 'y'));
    FS::File::WriteAllText("0:\\gone.txt", "z");
    FS::VFSManager::DeleteFile("0:\\gone.txt");
    return disk.bytes;
}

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
    static const std::vector<uint8_t> base = BaseImage();
    Unmount();
    disk.bytes = base;
    for (std::size_t i = 0; i + 4 <= size;) {
        uint32_t offset = (data[i] | data[i + 1] << 8 | data[i + 2] << 16) % (DiskSectors * 512);
        std::size_t length = data[i + 3];
        i += 4;
        for (std::size_t k = 0; k < length && i < size && offset + k < disk.bytes.size(); ++k, ++i)
            disk.bytes[offset + k] = data[i];
    }
    Mount();
    Walk("0:\\", 0);
    FS::File::Exists("0:\\A Long Directory\\sub\\deep.bin");
    FS::Directory::Exists("0:\\a long directory\\SUB");
    Try([] { FS::File::ReadAllLines("0:\\readme.txt"); });
    Try([] { FS::File::WriteAllText("0:\\A Long Directory\\new file.txt", std::string(700, 'n')); });
    Try([] { FS::File::WriteAllText("0:\\readme.txt", std::string(2000, 'r')); });
    Try([] { FS::VFSManager::CreateDirectory("0:\\made\\here"); });
    Try([] { FS::File::Copy("0:\\readme.txt", "0:\\made"); });
    Try([] { FS::VFSManager::DeleteDirectory("0:\\A Long Directory", true); });
    Try([] { FS::VFSManager::DeleteFile("0:\\readme.txt"); });
    Walk("0:\\", 0);
    return 0;
}
