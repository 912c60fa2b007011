// ls when the machine runs out of memory: the error line says so, in the
// user's language, instead of claiming the directory is not accessible;
// any other failure keeps the permission line. A listing costs the same per
// entry however large the directory and however little memory the machine
// has, and after running out of memory the next listing is whole.
#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/fat/Format.h"
#include "platform/kit/Display.h"
#include "platform/kit/Console.h"
#include "platform/kit/Machine.h"
#include "platform/kit/TextScreen.h"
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

// Counts the sectors read; throws bad_alloc at the read numbered failAt
// (counted from 1), as an allocation does when memory runs out mid-listing.
class CountingDisk : public TestDisks::MemoryDisk {
public:
    using MemoryDisk::MemoryDisk;
    uint64_t sectorsRead = 0;
    uint64_t reads = 0;
    uint64_t failAt = 0; // 0: never
    void Read(uint64_t lba, uint32_t count, uint8_t* buffer) override {
        if (++reads == failAt) throw std::bad_alloc();
        sectorsRead += count;
        MemoryDisk::Read(lba, count, buffer);
    }
};

// Keeps the rows that scroll off the screen, so that a long listing can be
// read whole.
class RecordingDisplay : public Kit::Machine::Display {
public:
    std::vector<std::string> gone;
    void Refresh(const Kit::System::TextScreen&) override {}
    void RowDiscarded(const Kit::System::TextScreen& screen, int row) override { gone.push_back(RowText(screen, row)); }
    void Beep(int, int) override {}
    static std::string RowText(const Kit::System::TextScreen& screen, int row) {
        std::string line;
        for (int col = 0; col < Kit::System::TextScreen::Columns; ++col) line += screen.At(col, row).ch;
        while (!line.empty() && line.back() == ' ') line.pop_back();
        return line;
    }
};

// A machine over one disk; the file system remounted on demand (nothing cached).
struct SmallMachine {
    explicit SmallMachine(CountingDisk& disk) {
        board.clock = &clock;
        board.display = &display;
        board.disks = {&disk};
        Kit::Machine::Install(board);
        Remount();
    }
    ~SmallMachine() {
        vfs.reset();
        Kernel::path = savedPath;
        static Kit::Machine::Board nothing;
        Kit::Machine::Install(nothing);
    }
    void Remount() {
        vfs.reset();
        vfs = std::make_unique<FS::KitVFS>();
        FS::VFSManager::RegisterVFS(*vfs, true);
    }
    // ls in path: every row it printed, each ended by a line feed.
    std::string List(const std::string& path) {
        Kernel::path = path;
        Kit::System::Console::Clear();
        display.gone.clear();
        NorvixFilesystem::ls();
        std::string text;
        for (const std::string& row : display.gone) text += row + "\n";
        const Kit::System::TextScreen& screen = Kit::System::Screen();
        for (int row = 0; row < screen.CursorRow(); ++row) text += RecordingDisplay::RowText(screen, row) + "\n";
        return text;
    }
    TestClocks::FakeClock clock;
    RecordingDisplay display;
    Kit::Machine::Board board;
    std::unique_ptr<FS::KitVFS> vfs;
    const std::string savedPath = Kernel::path;
};

std::string FileRow(const std::string& name, std::size_t size) {
    return name + std::string(35 - name.size(), ' ') + "FILE     " + std::to_string(size) + "kb";
}

// A directory whose index is far past what a 1 MB machine keeps between
// operations: ls reads it a small number of times, not once per file, so
// twice the files cost about twice the sectors; rmdir -r reads it once.
// Each operation starts from a fresh mount, so both sizes pay the same to
// reach the directory.
TEST(Listing, CostGrowsWithTheDirectoryWhateverTheMemory) {
    CountingDisk disk(40 * 2048);
    FS::Fat::FormatBlankDisk(disk, 7);
    SmallMachine machine(disk);
    const int counts[] = {3000, 6000};
    for (int n : counts) {
        const std::string dir = "0:\\d" + std::to_string(n) + "\\";
        FS::VFSManager::CreateDirectory(dir + "sub");
        for (int i = 0; i < n; ++i) FS::File::WriteAllText(dir + "F" + std::to_string(i) + ".TXT", i == n - 1 ? "xyz" : "");
    }
    machine.board.ramMegabytes = 1;
    uint64_t sectors[2] = {};
    for (int k = 0; k < 2; ++k) {
        const int n = counts[k];
        SCOPED_TRACE(n);
        machine.Remount();
        const uint64_t before = disk.sectorsRead;
        const std::string listed = machine.List("0:\\d" + std::to_string(n) + "\\");
        sectors[k] = disk.sectorsRead - before;
        std::string expected = "\nFile Name                          Type     Size\n" + std::string(48, '=') + "\n" + "sub" +
                               std::string(32, ' ') + "DIR\n";
        for (int i = 0; i < n; ++i) expected += FileRow("F" + std::to_string(i) + ".TXT", i == n - 1 ? 3 : 0) + "\n";
        EXPECT_TRUE(listed == expected + "\n") << listed.substr(0, 300) << "\n...\n" << listed.substr(listed.size() - 300);
        // Short names, a slot each: the directory's sectors read a few times
        // at most (for the subdirectories, for the files), and the way there.
        const uint64_t directorySectors = (n + 3 + 15) / 16;
        EXPECT_LE(sectors[k], 3 * directorySectors + 64);
    }
    EXPECT_LE(sectors[1], sectors[0] * 5 / 2);
    // The removal of the tree walks each directory once too.
    for (int n : counts) {
        SCOPED_TRACE(n);
        machine.Remount();
        const uint64_t before = disk.sectorsRead;
        FS::VFSManager::DeleteDirectory("0:\\d" + std::to_string(n), true);
        EXPECT_LE(disk.sectorsRead - before, 2 * ((n + 3 + 15) / 16) + 64u);
        EXPECT_FALSE(FS::Directory::Exists("0:\\d" + std::to_string(n)));
    }
}

// Memory running out at any point of a listing (here: at each read it makes
// in turn, from a fresh mount, so the failure falls in the lookup of the
// path, in building an index and in the pass over the directory): the
// listing stops there and says so, reading nothing more; the next listing is
// whole, and the volume takes a new file as before.
TEST(Listing, RunningOutOfMemoryStopsAtOnceAndTheNextListingIsWhole) {
    CountingDisk disk(40 * 2048);
    FS::Fat::FormatBlankDisk(disk, 7);
    SmallMachine machine(disk);
    for (int i = 0; i < 5; ++i) FS::VFSManager::CreateDirectory("0:\\top\\docs\\sub" + std::to_string(i));
    for (int i = 0; i < 60; ++i)
        FS::File::WriteAllText("0:\\top\\docs\\a file of a longer name " + std::to_string(i) + ".txt", std::string(i, 'x'));
    machine.board.ramMegabytes = 1;
    const std::string path = "0:\\top\\docs\\";
    machine.Remount();
    const uint64_t before = disk.reads;
    const std::string whole = machine.List(path);
    const uint64_t reads = disk.reads - before;
    ASSERT_GT(reads, 5u);
    ASSERT_EQ(whole.find("-system:"), std::string::npos) << whole;
    ASSERT_NE(whole.find(FileRow("a file of a longer name 59.txt", 59)), std::string::npos) << whole;
    // The error line, its own empty line and the listing's last one.
    const std::string failure = "-system: not enough memory to list this directory\n\n\n";
    for (uint64_t at = 1; at <= reads; ++at) {
        SCOPED_TRACE(at);
        machine.Remount();
        disk.reads = 0;
        disk.failAt = at;
        const std::string listed = machine.List(path);
        disk.failAt = 0;
        EXPECT_EQ(disk.reads, at);
        ASSERT_GE(listed.size(), failure.size());
        EXPECT_EQ(listed.substr(listed.size() - failure.size()), failure) << listed;
        EXPECT_EQ(machine.List(path), whole);
    }
    FS::VFSManager::CreateFile(path + "after.txt");
    EXPECT_NE(machine.List(path).find(FileRow("after.txt", 0)), std::string::npos);
}

} // namespace
