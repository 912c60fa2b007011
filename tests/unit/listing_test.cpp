// ls when the machine runs out of memory: the error line says so, in the
// user's language, instead of claiming the directory is not accessible;
// any other failure keeps the permission line.
#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <string>

#include "platform/fat/Format.h"
#include "platform/kit/Console.h"
#include "platform/kit/Machine.h"
#include "platform/kit/VFS.h"
#include "src/Filesystem/NorvixFilesystem.h"
#include "src/Kernel.h"
#include "src/Language.h"
#include "tests/support/Clock.h"
#include "tests/support/Disks.h"
#include "tests/support/Screen.h"

namespace {

namespace FS = Kit::FileSystem;

// A disk whose reads fail as an allocation does when memory runs out.
class StarvedDisk : public TestDisks::MemoryDisk {
public:
    using MemoryDisk::MemoryDisk;
    bool starved = false;
    void Read(uint64_t lba, uint32_t count, uint8_t* buffer) override {
        if (starved) throw std::bad_alloc();
        MemoryDisk::Read(lba, count, buffer);
    }
};

TEST(Listing, OutOfMemoryIsNamedAsSuch) {
    StarvedDisk disk(40 * 2048);
    FS::Fat::FormatBlankDisk(disk, 5);
    TestClocks::FakeClock clock;
    Kit::Machine::Board board;
    board.clock = &clock;
    board.disks = {&disk};
    Kit::Machine::Install(board);
    const std::string savedPath = Kernel::path;
    const int savedLanguage = Language::language;
    struct Case {
        int language;
        bool starved;
        const char* line;
    };
    const Case cases[] = {
        {0, true, "-system: not enough memory to list this directory"},
        {1, true, "-system: memori tidak cukup untuk menampilkan direktori ini"},
        {0, false, "-system: you don't have permission to access this directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // A fresh mount: the directory's second cluster is not cached yet.
        auto vfs = std::make_unique<FS::KitVFS>();
        FS::VFSManager::RegisterVFS(*vfs, true);
        if (!FS::Directory::Exists("0:\\docs"))
            for (int i = 0; i < 20; ++i) FS::VFSManager::CreateFile("0:\\docs\\f" + std::to_string(i));
        vfs = std::make_unique<FS::KitVFS>();
        FS::VFSManager::RegisterVFS(*vfs, true);
        Kernel::path = c.starved ? "0:\\docs\\" : "0:\\missing\\";
        Language::language = c.language;
        Kit::System::Console::Clear();
        disk.starved = c.starved;
        NorvixFilesystem::ls();
        disk.starved = false;
        EXPECT_NE(TestSupport::ScreenText().find(std::string(c.line) + "\n"), std::string::npos)
            << TestSupport::ScreenText();
        vfs.reset();
    }
    Kernel::path = savedPath;
    Language::language = savedLanguage;
    static Kit::Machine::Board nothing;
    Kit::Machine::Install(nothing);
}

} // namespace
