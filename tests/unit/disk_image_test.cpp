// The hosted machine's disk image: every write is on the host's disk before
// the next one begins, so the order the file system gives its writes holds
// for a crash of the host, as it does on the PC.
//
// The host's fdatasync is replaced in this program by one that looks, at the
// moment it is called, which write of the disk is running and whether that
// write's bytes are already in the image file, and then syncs as the host's
// would; fsync likewise notes the folders it syncs. For the other tests in
// this program both only pass the call on.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/hosted/DiskImage.h"
#include "platform/kit/Machine.h"
#include "platform/kit/VFS.h"
#include "tests/support/Clock.h"

namespace {

using Kit::Machine::BlockDevice;

struct WriteSeen {
    uint64_t lba;
    uint32_t count;
    int syncs = 0;             // fdatasync calls made while this write ran
    bool inFileAtSync = false; // its bytes were in the image file at the first one
};

struct Watch {
    const uint8_t* buffer = nullptr; // the running write's bytes, or none
    std::vector<WriteSeen> writes;
    int syncsOutsideWrites = 0;
    std::vector<ino_t> foldersSynced;
} watch;

} // namespace

extern "C" int fdatasync(int fd) {
    if (watch.buffer) {
        WriteSeen& write = watch.writes.back();
        if (write.syncs++ == 0) {
            std::vector<uint8_t> file(write.count * BlockDevice::SectorSize);
            const ssize_t n = pread(fd, file.data(), file.size(), static_cast<off_t>(write.lba * BlockDevice::SectorSize));
            write.inFileAtSync = n == static_cast<ssize_t>(file.size()) && std::memcmp(file.data(), watch.buffer, file.size()) == 0;
        }
    } else {
        ++watch.syncsOutsideWrites;
    }
    return static_cast<int>(syscall(SYS_fdatasync, fd));
}

extern "C" int fsync(int fd) {
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) watch.foldersSynced.push_back(st.st_ino);
    return static_cast<int>(syscall(SYS_fsync, fd));
}

namespace {

namespace FS = Kit::FileSystem;

// Between the file system and the image: tells the watch which write runs.
class WatchedDisk : public BlockDevice {
public:
    explicit WatchedDisk(BlockDevice& inner) : inner_(inner) {}
    uint64_t SectorCount() const override { return inner_.SectorCount(); }
    void Read(uint64_t lba, uint32_t count, uint8_t* buffer) override { inner_.Read(lba, count, buffer); }
    void Write(uint64_t lba, uint32_t count, const uint8_t* buffer) override {
        watch.writes.push_back({lba, count});
        watch.buffer = buffer;
        inner_.Write(lba, count, buffer);
        watch.buffer = nullptr;
    }

private:
    BlockDevice& inner_;
};

TEST(HostedDiskImage, EveryWriteIsSyncedAfterItsBytesAndBeforeTheNextWrite) {
    char pattern[] = "/tmp/disk_image_test.XXXXXX";
    const std::string dir = mkdtemp(pattern), path = dir + "/disk.img";
    struct stat folder {};
    ASSERT_EQ(stat(dir.c_str(), &folder), 0);
    {
        watch = {};
        auto image = Hosted::OpenDiskImage(path, 64);
        // A new image's name is on the disk before anything is saved in it.
        EXPECT_EQ(watch.foldersSynced, std::vector<ino_t>{folder.st_ino});
        watch = {};
        WatchedDisk disk(*image);
        TestClocks::FakeClock clock{{2026, 12, 14, 10, 30, 42}};
        Kit::Machine::Board board;
        board.clock = &clock;
        board.disks = {&disk};
        Kit::Machine::Install(board);
        {
            FS::KitVFS vfs;
            FS::VFSManager::RegisterVFS(vfs, true);
            // Operations whose writes come in several ordered groups, file
            // contents written straight to the disk among them, and a file
            // large enough to go in more than one run.
            FS::VFSManager::CreateDirectory("0:\\work");
            FS::File::WriteAllText("0:\\work\\note.txt", "first");
            FS::File::WriteAllText("0:\\work\\note.txt", std::string(300 * 1024, 'b'));
            FS::File::Copy("0:\\work\\note.txt", "0:\\");
            FS::VFSManager::DeleteFile("0:\\work\\note.txt");
            FS::VFSManager::DeleteDirectory("0:\\work", true);
            EXPECT_EQ(FS::File::ReadAllText("0:\\note.txt").size(), 300u * 1024);
        }
        static Kit::Machine::Board nothing;
        Kit::Machine::Install(nothing);
    }
    std::system(("rm -rf " + dir).c_str());

    ASSERT_GT(watch.writes.size(), 10u);
    for (std::size_t i = 0; i < watch.writes.size(); ++i) {
        const WriteSeen& write = watch.writes[i];
        EXPECT_EQ(write.syncs, 1) << "write " << i << " of " << write.count << " sectors at " << write.lba;
        EXPECT_TRUE(write.inFileAtSync) << "write " << i << " was synced before its bytes were in the file";
    }
    EXPECT_EQ(watch.syncsOutsideWrites, 0);
}

} // namespace
