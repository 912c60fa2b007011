// The hosted machine's disk image: where the file system flushes, what it
// wrote before is on the host's disk, so the order the file system gives its
// writes holds for a crash of the host, as it does on the PC.
//
// The host's fdatasync is replaced in this program by one that looks, at the
// moment it is called, whether the bytes of every write made since the last
// sync are in the image file, and then syncs as the host's would (or fails,
// when a test asks it to); fsync likewise notes the folders it syncs. For the
// other tests in this program both only pass the call on.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/hosted/DiskImage.h"
#include "platform/kit/Exception.h"
#include "platform/kit/Machine.h"
#include "platform/kit/VFS.h"
#include "tests/support/Clock.h"
#include "tests/support/Temp.h"

namespace {

using Kit::Machine::BlockDevice;

struct WriteSeen {
    uint64_t lba;
    std::vector<uint8_t> bytes;
};

struct Watch {
    std::vector<WriteSeen> unsynced; // writes since the last sync
    std::size_t writes = 0;
    std::size_t notInFileAtSync = 0; // writes whose bytes a sync did not find in the file
    bool inFlush = false;            // the file system's flush is running
    struct Flush {
        bool afterWrites;            // something was written since the last sync
        int syncs = 0;               // fdatasync calls during it
    };
    std::vector<Flush> flushes;
    int syncsOutsideFlushes = 0;
    int failNextSync = 0;            // errno for the next fdatasync, or 0
    std::vector<ino_t> foldersSynced;
    int syncsBeforeFolder = -1;      // fdatasync calls before the first folder sync
    int syncs = 0;
} watch;

} // namespace

extern "C" int fdatasync(int fd) {
    ++watch.syncs;
    for (const WriteSeen& write : watch.unsynced) {
        std::vector<uint8_t> file(write.bytes.size());
        const ssize_t n = pread(fd, file.data(), file.size(), static_cast<off_t>(write.lba * BlockDevice::SectorSize));
        if (n != static_cast<ssize_t>(file.size()) || file != write.bytes) ++watch.notInFileAtSync;
    }
    if (watch.inFlush) ++watch.flushes.back().syncs;
    else ++watch.syncsOutsideFlushes;
    if (watch.failNextSync) {
        errno = watch.failNextSync;
        watch.failNextSync = 0;
        return -1;
    }
    watch.unsynced.clear();
    return static_cast<int>(syscall(SYS_fdatasync, fd));
}

extern "C" int fsync(int fd) {
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        if (watch.foldersSynced.empty()) watch.syncsBeforeFolder = watch.syncs;
        watch.foldersSynced.push_back(st.st_ino);
    }
    return static_cast<int>(syscall(SYS_fsync, fd));
}

namespace {

namespace FS = Kit::FileSystem;

// Between the file system and the image: tells the watch what is written
// and when the file system flushes.
class WatchedDisk : public BlockDevice {
public:
    explicit WatchedDisk(BlockDevice& inner) : inner_(inner) {}
    uint64_t SectorCount() const override { return inner_.SectorCount(); }
    void Read(uint64_t lba, uint32_t count, uint8_t* buffer) override { inner_.Read(lba, count, buffer); }
    void Write(uint64_t lba, uint32_t count, const uint8_t* buffer) override {
        ++watch.writes;
        watch.unsynced.push_back({lba, std::vector<uint8_t>(buffer, buffer + count * SectorSize)});
        inner_.Write(lba, count, buffer);
    }
    void Flush() override {
        watch.inFlush = true;
        watch.flushes.push_back({!watch.unsynced.empty()});
        try {
            inner_.Flush();
        } catch (...) {
            watch.inFlush = false;
            throw;
        }
        watch.inFlush = false;
    }

private:
    BlockDevice& inner_;
};

TEST(HostedDiskImage, EachFlushSyncsWhatWasWrittenBefore) {
    TestSupport::TempDirectory dir("disk_image_test");
    const std::string path = dir.path + "/disk.img";
    struct stat folder {};
    ASSERT_EQ(stat(dir.path.c_str(), &folder), 0);
    {
        watch = {};
        auto image = Hosted::OpenDiskImage(path, 64);
        // A new image is formatted on the disk, and then its name is, before
        // anything is saved in it.
        EXPECT_EQ(watch.foldersSynced, std::vector<ino_t>{folder.st_ino});
        EXPECT_GE(watch.syncsBeforeFolder, 1);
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

    ASSERT_GT(watch.writes, 10u);
    ASSERT_GE(watch.flushes.size(), 10u);
    // Each flush the file system asks for after writing is one sync of the
    // image file (one with nothing written since the last sync may skip it),
    // and no sync happens anywhere else.
    for (std::size_t i = 0; i < watch.flushes.size(); ++i) {
        const Watch::Flush& flush = watch.flushes[i];
        if (flush.afterWrites) EXPECT_EQ(flush.syncs, 1) << "flush " << i;
        else EXPECT_LE(flush.syncs, 1) << "flush " << i;
    }
    EXPECT_EQ(watch.syncsOutsideFlushes, 0);
    // Every write's bytes were in the file when the sync after it ran, and
    // the volume marked clean at the end is on the host's disk: nothing was
    // left unsynced.
    EXPECT_EQ(watch.notInFileAtSync, 0u);
    EXPECT_TRUE(watch.unsynced.empty()) << watch.unsynced.size() << " writes never synced";
}

// A sync the host fails is a disk error, reported as a failed write is.
TEST(HostedDiskImage, AFailedSyncIsADiskError) {
    TestSupport::TempDirectory dir("disk_image_test");
    auto image = Hosted::OpenDiskImage(dir.path + "/disk.img", 64);
    std::vector<uint8_t> sector(BlockDevice::SectorSize, 0x5A);
    watch = {};
    image->Write(4096, 1, sector.data());
    watch.failNextSync = EIO;
    try {
        image->Flush();
        ADD_FAILURE() << "a failed sync was not reported";
    } catch (const Kit::Exception& e) {
        EXPECT_STREQ(e.what(), "Disk I/O error: Input/output error");
    }
    image->Flush(); // the host's next sync works again
    EXPECT_EQ(watch.syncs, 2);
}

} // namespace
