// The FAT driver and the virtual file system over it. Where mkfs.fat, fsck.fat
// and mtools are installed they are the oracle: images they make are read and
// written, and after our writes they must see a clean volume with our bytes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/fat/FatNames.h"
#include "platform/fat/Format.h"
#include "platform/fat/Partitions.h"
#include "platform/hosted/DiskImage.h"
#include "platform/kit/Console.h"
#include "platform/kit/Exception.h"
#include "platform/kit/Machine.h"
#include "platform/kit/TextScreen.h"
#include "platform/kit/VFS.h"
#include "tests/support/Clock.h"
#include "tests/support/Disks.h"
#include "tests/support/Patterns.h"
#include "tests/support/Screen.h"
#include "tests/support/Temp.h"
#include "tests/support/Tools.h"

namespace {

namespace FS = Kit::FileSystem;
using Kit::Machine::BlockDevice;

using TestDisks::MemoryDisk;

using TestSupport::ScreenText;

// --- the standard tools ---------------------------------------------------

using TestSupport::Shell;

// Partition start in 512-byte sectors. MtImage turns it into a byte offset (2048 * 512 = 1048576,
// which is 1 MiB). That matches sfdisk's start=2048 and the 1 MiB that dd seeks or skips in
// MakeImage and ExpectClean.
constexpr uint64_t PartitionStart = 2048;

// Images live in one temporary directory, removed when the tests end.
std::string TempPath(const std::string& name) {
    // The static local is built on the first call and removed at program exit, so every image of
    // every test shares one directory. A name reused by two tests refers to the same file.
    static TestSupport::TempDirectory dir("fat_test");
    return dir.path + "/" + name;
}

// An MBR disk whose one partition (from sector 2048) mkfs.fat formatted, in
// logical sectors of sectorBytes (made apart and put in place: mkfs.fat
// counts its offset in those).
std::string MakeImage(const std::string& name, int fatBits, int sizeMb, const std::string& extra = "",
                      int sectorBytes = 512) {
    // The old file is unlinked first. truncate only resizes a file, so an earlier image's bytes
    // would otherwise stay under the new label.
    std::string path = TempPath(name);
    unlink(path.c_str());
    // The MBR partition type id follows the FAT width: 1 for FAT12, 6 for FAT16 and c for FAT32.
    const char* type = fatBits == 12 ? "1" : fatBits == 16 ? "6" : "c";
    const std::string part = TempPath("part.img");
    // FAT32 and non-512 sector sizes get one sector per cluster. -S sets the logical sector size.
    // For example, fatBits 32 with sectorBytes 1024 gives "-F 32 -s 1  -S 1024".
    const std::string options = "-F " + std::to_string(fatBits) + (fatBits == 32 || sectorBytes != 512 ? " -s 1" : "") +
                                " " + extra + (sectorBytes != 512 ? " -S " + std::to_string(sectorBytes) : "");
    // mkfs.fat gets the size in KiB blocks, which is the disk minus the MiB before the partition
    // (64 MB gives 64512). With 512-byte sectors it writes in place at --offset 2048. Otherwise it
    // builds a separate file that dd drops in at 1 MiB, where conv=notrunc keeps the MBR and the
    // image size.
    const std::string format =
        sectorBytes == 512
            ? "mkfs.fat " + options + " --offset 2048 " + path + " " + std::to_string(sizeMb * 1024 - 1024)
            : "rm -f " + part + " && mkfs.fat -C " + options + " " + part + " " + std::to_string(sizeMb * 1024 - 1024) +
                  " && dd if=" + part + " of=" + path + " bs=1M seek=1 conv=notrunc,sparse status=none && rm -f " + part;
    // The commands are joined with &&, so a failure in truncate, sfdisk or the format step makes
    // the whole status non-zero. sfdisk writes a DOS label with a single partition from sector
    // 2048 to the end.
    std::string cmd = "truncate -s " + std::to_string(sizeMb) + "M " + path + " && printf 'label: dos\\nstart=2048, type=" +
                      type + "\\n' | sfdisk -q " + path + " && " + format;
    int status = 0;
    std::string out = Shell(cmd, &status);
    // EXPECT rather than ASSERT, because gtest's ASSERT needs a void function. A failed build is
    // recorded, but the path is still returned.
    EXPECT_EQ(status, 0) << out;
    return path;
}

// The variable goes in front of every mtools command line, so it is set in that command's
// environment only.
const std::string Mt = "MTOOLS_SKIP_CHECK=1 ";
// mtools takes the partition's byte offset after "@@", here 1048576, so the tools address the
// volume directly.
std::string MtImage(const std::string& image) { return " -i " + image + "@@" + std::to_string(PartitionStart * 512) + " "; }

// The path is wrapped in single quotes so names with spaces reach mtools as one argument.
std::string Mtype(const std::string& image, const std::string& path) {
    return Shell(Mt + "mtype" + MtImage(image) + "'::" + path + "'");
}

// Each line of the bare listing is cut to the text after its last '/', with trailing slashes
// stripped first. For example, "x/y/" becomes "x/y" and then "y". "." and ".." are dropped, and
// the output order is kept, so the result compares directly with GetFiles and with expected
// vectors.
std::vector<std::string> MdirNames(const std::string& image, const std::string& path) {
    std::string out = Shell(Mt + "mdir -b -a" + MtImage(image) + "'::" + path + "'");
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start < out.size()) {
        std::size_t end = out.find('\n', start);
        std::string line = out.substr(start, end - start);
        // If no newline remains, end is npos, substr takes the rest of the text, and start jumps
        // to the end to stop the loop.
        start = end == std::string::npos ? out.size() : end + 1;
        while (!line.empty() && line.back() == '/') line.pop_back();
        // rfind gives npos when the line has no '/'. npos + 1 wraps to 0, so the whole line is
        // taken.
        std::string name = line.substr(line.rfind('/') + 1);
        if (!name.empty() && name != "." && name != "..") names.push_back(name);
    }
    return names;
}

// The data passes through one fixed local file. A64MbFileCopiedBitForBit later compares against
// that same file, so its last Mcopy must be the one that leaves the 64 MB original there.
void Mcopy(const std::string& image, const std::string& data, const std::string& path) {
    std::string local = TempPath("mcopy.bin");
    std::ofstream(local, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
    int status = 0;
    std::string out = Shell(Mt + "mcopy -o" + MtImage(image) + local + " '::" + path + "'", &status);
    EXPECT_EQ(status, 0) << out;
}

// mmd makes one level per call, so callers create each parent first, in order.
void Mmd(const std::string& image, const std::string& path) {
    int status = 0;
    std::string out = Shell(Mt + "mmd" + MtImage(image) + "'::" + path + "'", &status);
    EXPECT_EQ(status, 0) << out;
}

// fsck.fat -n of the first partition; clean means no complaint at all.
void ExpectClean(const std::string& image) {
    // fsck.fat is given a bare partition, so the partition is cut from the image into its own file
    // before checking.
    std::string part = TempPath("fsck.img");
    Shell("rm -f " + part + " && dd if=" + image + " of=" + part + " bs=1M skip=1 conv=sparse status=none"); // the partition starts at 1 MiB
    int status = 0;
    // -n keeps fsck.fat from changing anything. A non-zero status already fails the test, and the
    // line count below also catches problems reported with status 0.
    std::string out = Shell("fsck.fat -n " + part, &status);
    EXPECT_EQ(status, 0) << out;
    // fsck.fat names each problem it finds; a clean run lists only the summary.
    std::size_t lines = 0;
    for (char c : out) lines += c == '\n';
    EXPECT_LE(lines, 3u) << out;
}

// --- a machine with disks and the virtual file system registered ----------

class Machine {
public:
    // The clock and the disks go into the board before Install, and the file system is only made
    // in Remount afterwards. It therefore finds the disks when it is created.
    explicit Machine(std::vector<BlockDevice*> disks) {
        board_.clock = &clock_;
        board_.disks = std::move(disks);
        Kit::Machine::Install(board_);
        Remount();
    }
    // The file system is destroyed before the board is replaced, so it unmounts while this
    // object's disks and clock still exist. The empty board is static, so it outlives this object.
    ~Machine() {
        vfs_.reset();
        static Kit::Machine::Board nothing;
        Kit::Machine::Install(nothing);
    }
    // A fresh file system object over the same disks: nothing cached. The
    // old one is unmounted first, as a restart would.
    void Remount() {
        // Clearing the console means ScreenText afterwards shows only what this mount printed,
        // such as the "Partition N" lines checked by the volume tests.
        Kit::System::Console::Clear();
        // Resetting first destroys the old object before the new one is built, so two file system
        // objects never exist over the same disks at once.
        vfs_.reset();
        vfs_ = std::make_unique<FS::KitVFS>();
        FS::VFSManager::RegisterVFS(*vfs_, true);
    }
    FS::KitVFS& Vfs() { return *vfs_; }

private:
    // The board's clock starts at a fixed moment, so entry timestamps are the same on every run.
    // ToolsSeeExactlyWhatWeWrote looks for that day in mdir's output.
    TestClocks::FakeClock clock_{{2026, 12, 14, 10, 30, 42}};
    Kit::Machine::Board board_;
    std::unique_ptr<FS::KitVFS> vfs_;
};

// A disk our own formatter made, in memory.
struct BlankMachine : ::testing::Test {
    // 40 * 2048 sectors of 512 bytes is 40 MB. The volume in the partition from sector 2048
    // therefore reports 39 MB.
    MemoryDisk disk{40 * 2048};
    std::unique_ptr<Machine> machine;
    void SetUp() override {
        // The disk is formatted before the Machine exists, so the first mount already finds a FAT
        // volume.
        FS::Fat::FormatBlankDisk(disk, 1234);
        machine = std::make_unique<Machine>(std::vector<BlockDevice*>{&disk});
    }
};

// Only Kit::Exception is caught and turned into its message. Any other exception passes through
// and fails the test, and a call that returns gives the marker "(no error)".
template <typename F> std::string ErrorOf(F f) {
    try {
        f();
    } catch (const Kit::Exception& e) {
        return e.what();
    }
    return "(no error)";
}

// --- tests ------------------------------------------------------------------

TEST_F(BlankMachine, VolumeListAndRegistrationLines) {
    auto volumes = machine->Vfs().GetVolumes();
    ASSERT_EQ(volumes.size(), 1u);
    EXPECT_EQ(volumes[0].Name, "0:\\");
    // (81920 - 2048) sectors * 512 bytes = 40894464 bytes, which is 39 MiB after the two integer
    // divisions.
    EXPECT_EQ(volumes[0].Size, (40u * 2048 - 2048) * 512 / 1024 / 1024);
    EXPECT_NE(ScreenText().find("Partition 0"), std::string::npos) << ScreenText();
    EXPECT_TRUE(FS::Directory::Exists("0:\\"));
    EXPECT_TRUE(FS::Directory::GetFiles("0:\\").empty());
}

// The cases cover both separator kinds, repeated separators, any letter case, and a drive with no
// separator after it. They also cover paths that name nothing: a trailing separator after a file,
// "." or ".." components, a path through a file, an unknown drive and a path without a drive.
TEST_F(BlankMachine, PathRules) {
    // The write creates Docs and Sub on the way, so the cases below can look them up.
    FS::File::WriteAllText("0:\\Docs\\Sub\\Note.txt", "x");
    struct Case {
        const char* path;
        bool file, directory;
    };
    const Case cases[] = {
        {"0:\\Docs\\Sub\\Note.txt", true, false},  {"0:/docs/SUB/note.TXT", true, false},
        {"0:\\\\Docs//Sub\\\\Note.txt", true, false}, {"0:Docs\\Sub\\Note.txt", true, false},
        {"0:\\Docs\\Sub\\Note.txt\\", false, false}, {"0:\\Docs\\.\\Sub\\Note.txt", false, false},
        {"0:\\Docs\\Sub\\..\\Sub\\Note.txt", false, false}, {"0:\\Docs\\Sub\\.", false, false},
        {"0:\\DOCS\\sub\\", false, true},          {"0:\\Docs", false, true},
        {"0:\\", false, true},                     {"0:", false, true},
        {"0:\\\\", false, true},                   {"1:\\Docs", false, false},
        {"Docs", false, false},                    {"", false, false},
        {"0:\\Docs\\Sub\\Note.txt\\x", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FS::File::Exists(c.path), c.file) << c.path;
        EXPECT_EQ(FS::Directory::Exists(c.path), c.directory) << c.path;
    }
    // Lookups ignore case, but listings return the names as they were stored.
    EXPECT_EQ(FS::Directory::GetDirectories("0:\\docs"), std::vector<std::string>{"Sub"});
    EXPECT_EQ(FS::Directory::GetFiles("0:/DOCS/sub/"), std::vector<std::string>{"Note.txt"});
}

TEST_F(BlankMachine, FileExistsReportsAMissingDirectoryOnTheWay) {
    FS::VFSManager::CreateDirectory("0:\\here");
    Kit::System::Console::Clear();
    // A missing file in an existing directory gives false and prints nothing.
    EXPECT_FALSE(FS::VFSManager::FileExists("0:\\here\\missing.txt"));
    EXPECT_EQ(ScreenText(), "");
    EXPECT_FALSE(FS::VFSManager::FileExists("0:\\gone\\missing.txt"));
    // A missing directory on the way also gives false, but prints an exception line. rfind with
    // position 0 only matches at the start, which makes it a starts-with test.
    EXPECT_EQ(ScreenText().rfind("Exception occurred: ", 0), 0u) << ScreenText();
}

TEST_F(BlankMachine, WholeFileWriteAndRead) {
    // The length is passed because the literal contains a NUL. Without it, the string would end
    // after "a".
    std::string binary("a\0b\xff\xfe\r\n\x80", 8);
    FS::File::WriteAllText("0:\\a\\b\\c\\bin.dat", binary);   // parents made
    EXPECT_EQ(FS::File::ReadAllText("0:\\A\\B\\C\\BIN.DAT"), binary);
    std::string big(300000, '\0');
    // Byte i is (i * 7 + i / 511) cut to a char. The i / 511 term shifts the pattern across
    // sector-sized spans, so a misplaced sector reads differently. For example, i = 511 gives 3577
    // + 1 = 3578, which is byte 250.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 511);
    // The sizes go from large, to short (shrinking), to empty, to exactly 512, to one byte past
    // 512. Every size boundary is written over the previous file.
    for (const std::string& text : {big, std::string("short"), std::string(), std::string(512, 'z'), std::string(513, 'y')}) {
        FS::File::WriteAllText("0:\\a\\file.txt", text);      // created, then truncated or grown
        EXPECT_EQ(FS::File::ReadAllText("0:\\a\\file.txt"), text);
        EXPECT_EQ(FS::File::Length("0:\\a\\file.txt"), text.size());
        machine->Remount();                                  // it is on the disk, not only cached
        EXPECT_EQ(FS::File::ReadAllText("0:\\a\\file.txt"), text);
    }
    // Reading a missing file, reading a directory, writing over a directory, and using a drive
    // number with no volume each must raise.
    EXPECT_NE(ErrorOf([] { FS::File::ReadAllText("0:\\a\\nothing.txt"); }), "(no error)");
    EXPECT_NE(ErrorOf([] { FS::File::ReadAllText("0:\\a"); }), "(no error)");
    EXPECT_NE(ErrorOf([] { FS::File::WriteAllText("0:\\a\\b", "x"); }), "(no error)"); // a directory
    EXPECT_NE(ErrorOf([] { FS::File::WriteAllText("5:\\x.txt", "x"); }), "(no error)");
}

TEST_F(BlankMachine, ReadAllLinesSplitsAtEveryLineEnd) {
    // A lone \r, a lone \n and \r\n each end one line. A final line end adds no empty line, but
    // "\n\r" is two ends, so "x\n\r" gives "x" and "".
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"", {}},
        {"one", {"one"}},
        {"one\n", {"one"}},
        {"a\nb\r\nc\rd", {"a", "b", "c", "d"}},
        {"a\n\nb\r\n", {"a", "", "b"}},
        {"\n", {""}},
        {"\r\n\r\n", {"", ""}},
        {"x\n\r", {"x", ""}},
    };
    for (const auto& [text, lines] : cases) {
        FS::File::WriteAllText("0:\\lines.txt", text);
        EXPECT_EQ(FS::File::ReadAllLines("0:\\lines.txt"), lines) << text;
    }
}

TEST_F(BlankMachine, CreateOperations) {
    // The whole chain is made in one call. Asking again with other letter case is no error and
    // adds no second entry, as the listing below shows.
    FS::VFSManager::CreateDirectory("0:\\x\\y\\z");
    FS::VFSManager::CreateDirectory("0:\\X\\Y");       // an existing one is kept
    EXPECT_EQ(FS::Directory::GetDirectories("0:\\x"), std::vector<std::string>{"y"});
    FS::VFSManager::CreateFile("0:\\p\\q\\empty.txt"); // parents made
    EXPECT_EQ(FS::File::Length("0:\\p\\q\\empty.txt"), 0u);
    // Creating an existing file fails, whatever the case of the letters. Going through a file as
    // if it were a directory fails, and so does making a directory over a file's name.
    EXPECT_NE(ErrorOf([] { FS::VFSManager::CreateFile("0:\\P\\Q\\EMPTY.TXT"); }), "(no error)");
    EXPECT_NE(ErrorOf([] { FS::VFSManager::CreateDirectory("0:\\p\\q\\empty.txt\\sub"); }), "(no error)");
    EXPECT_NE(ErrorOf([] { FS::VFSManager::CreateDirectory("0:\\p\\q\\Empty.txt"); }), "(no error)");
    // The returned entry describes the last component of the path. Its parent is created too.
    FS::DirectoryEntry made = machine->Vfs().CreateDirectory("0:\\NorvixOS\\conf");
    EXPECT_EQ(made.Name, "conf");
    EXPECT_TRUE(made.IsDirectory);
    // Listings come in creation order, not sorted order.
    EXPECT_EQ(FS::Directory::GetDirectories("0:\\"), (std::vector<std::string>{"x", "p", "NorvixOS"}));
}

TEST_F(BlankMachine, NamesFatCannotHoldAreRefused) {
    // These are characters FAT forbids, control characters, a trailing dot or space, and the dot
    // names.
    const char* bad[] = {"a\"b", "a*b", "a:b", "a<b", "a>b", "a?b", "a|b", "tab\there", "bell\x07", "dot.", "blank ",
                         "..", "."};
    for (const char* name : bad) {
        std::string path = std::string("0:\\d\\") + name;
        EXPECT_NE(ErrorOf([&] { FS::VFSManager::CreateFile(path); }), "(no error)") << name;
        EXPECT_NE(ErrorOf([&] { FS::File::WriteAllText(path, "x"); }), "(no error)") << name;
    }
    // The names are ASCII, so characters equal bytes. 256 is refused and 255 is accepted.
    EXPECT_NE(ErrorOf([] { FS::VFSManager::CreateFile("0:\\" + std::string(256, 'n')); }), "(no error)");
    EXPECT_EQ(ErrorOf([] { FS::VFSManager::CreateFile("0:\\" + std::string(255, 'n')); }), "(no error)");
    // Names FAT holds only as long names keep every character and their case.
    const char* good[] = {"a+b,c;d=e[f]", "  lead", "caf\xc3\xa9.txt", "MiXeD.TxT", ".hidden", "x.tar.gz"};
    // WriteAllText makes the directory g on the first call and stores each name as its own
    // content.
    for (const char* name : good) FS::File::WriteAllText(std::string("0:\\g\\") + name, name);
    std::vector<std::string> expected(std::begin(good), std::end(good));
    EXPECT_EQ(FS::Directory::GetFiles("0:\\g"), expected);
    // This is checked after every bad name was tried, so no failed call left d behind.
    EXPECT_FALSE(FS::Directory::Exists("0:\\d")); // not even the parent was left behind
}

// The basis is the 11-character 8.3 field padded with spaces. "exact" means the name is its own
// short name. "needsTail" means characters were lost, so a ~N alias is needed. "readme.txt" only
// loses case, so it is not exact but needs no tail. "x.tar.gz" keeps the last dot as the extension
// and drops the earlier one. "toolongext.html" is cut to 8 and 3 characters.
TEST(FatNames, ShortNameBasisAndTails) {
    struct Case {
        const char* name;
        const char* basis;
        bool exact, tail;
    };
    const Case cases[] = {
        {"README.TXT", "README  TXT", true, false},   {"readme.txt", "README  TXT", false, false},
        {"Long File Name.txt", "LONGFILETXT", false, true}, {"a+b.c", "A_B     C  ", false, true},
        {".bashrc", "BASHRC     ", false, true},     {"x.tar.gz", "XTAR    GZ ", false, true},
        {"noext", "NOEXT      ", false, false},      {"toolongext.html", "TOOLONGEHTM", false, true},
    };
    for (const Case& c : cases) {
        FS::Fat::ShortBasis b = FS::Fat::MakeShortBasis(c.name);
        EXPECT_EQ(std::string(b.name.begin(), b.name.end()), c.basis) << c.name;
        EXPECT_EQ(b.exact, c.exact) << c.name;
        EXPECT_EQ(b.needsTail, c.tail) << c.name;
    }
    // The tail "~12" is three characters, so the base part is cut to five: "LONGF" + "~12" fills
    // the 8-character name.
    FS::Fat::ShortName tailed = FS::Fat::WithNumericTail(FS::Fat::MakeShortBasis("Long File Name.txt"), 12);
    EXPECT_EQ(std::string(tailed.begin(), tailed.end()), "LONGF~12TXT");
}

TEST_F(BlankMachine, NeverTwoEntriesOfOneName) {
    FS::File::WriteAllText("0:\\Report.txt", "1");
    // The name matched the existing entry ignoring case. The content was replaced, and the first
    // spelling was kept.
    FS::File::WriteAllText("0:\\REPORT.TXT", "2");      // the same file, rewritten
    EXPECT_EQ(FS::Directory::GetFiles("0:\\"), std::vector<std::string>{"Report.txt"});
    EXPECT_EQ(FS::File::ReadAllText("0:\\report.txt"), "2");
    FS::File::WriteAllText("0:\\A long name.txt", "a");
    // Both long names reduce to the same basis, so the second one needs a different numeric tail
    // from the first.
    FS::File::WriteAllText("0:\\A long name!.txt", "b");  // same short basis: a new tail
    // A made-up short alias names nothing: a name equal to another entry's
    // alias is a name of its own, and gets another alias.
    EXPECT_FALSE(FS::File::Exists("0:\\ALONGN~1.TXT"));
    FS::VFSManager::CreateDirectory("0:\\johnathan");
    FS::File::WriteAllText("0:\\johnathan\\private.txt", "mine");
    // The test tries a tail alias of the directory made above, in both cases. Each time, a
    // separate empty directory is created under that name and removed again without touching the
    // original.
    for (const char* alias : {"0:\\johnat~1", "0:\\JOHNAT~1"}) {
        SCOPED_TRACE(alias);
        EXPECT_FALSE(FS::File::Exists(std::string(alias) + "\\private.txt"));
        FS::VFSManager::CreateDirectory(alias);
        EXPECT_TRUE(FS::Directory::GetFiles(alias).empty());
        FS::VFSManager::DeleteDirectory(alias, false);
    }
    EXPECT_EQ(FS::File::ReadAllText("0:\\johnathan\\private.txt"), "mine");
    FS::File::WriteAllText("0:\\ALONGN~1.TXT", "c");
    EXPECT_EQ(FS::File::ReadAllText("0:\\A long name.txt"), "a");
    EXPECT_EQ(FS::Directory::GetFiles("0:\\"), (std::vector<std::string>{"Report.txt", "A long name.txt", "A long name!.txt", "ALONGN~1.TXT"}));
    // Letter case beyond A to Z: one name, however its letters are cased.
    const std::pair<const char*, const char*> sameNames[] = {
        {"Caf\xc3\xa9 Cr\xc3\xa8me.txt", "CAF\xc3\x89 CR\xc3\x88ME.TXT"},          // Latin-1
        {"\xc5\x9dtono \xc5\x81\xc3\xb3" "d\xc5\xba", "\xc5\x9cTONO \xc5\x82\xc3\x93" "D\xc5\xb9"}, // Latin Extended-A
        {"\xce\xa9mega", "\xcf\x89MEGA"},                                          // Greek
        {"\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82", "\xd0\xbf\xd0\xa0\xd0\x98\xd0\x92\xd0\x95\xd0\xa2"}, // Cyrillic
    };
    // Each pair is one name in two casings. Writing the other spelling rewrites the file, making a
    // directory there fails, and the listing keeps the first spelling. Deleting by the other
    // spelling empties the directory for the next pair.
    for (const auto& [name, other] : sameNames) {
        const std::string path = std::string("0:\\cases\\") + name, otherPath = std::string("0:\\cases\\") + other;
        FS::File::WriteAllText(path, "first");
        EXPECT_TRUE(FS::File::Exists(otherPath)) << other;
        FS::File::WriteAllText(otherPath, "second");               // rewrites the one file
        EXPECT_NE(ErrorOf([&] { FS::VFSManager::CreateDirectory(otherPath); }), "(no error)") << other;
        EXPECT_EQ(FS::Directory::GetFiles("0:\\cases"), std::vector<std::string>{name});
        EXPECT_EQ(FS::File::ReadAllText(path), "second");
        FS::VFSManager::DeleteFile(otherPath);
    }
    // Letters without a partner of the other case stay as they are.
    FS::File::WriteAllText("0:\\cases\\\xc3\x97.txt", "times");   // the multiplication sign
    FS::File::WriteAllText("0:\\cases\\\xc3\xb7.txt", "divided"); // the division sign
    // A count of 2 shows the second write made a new entry instead of rewriting the first.
    EXPECT_EQ(FS::Directory::GetFiles("0:\\cases").size(), 2u);
}

// A damaged directory where two entries show one name: the first is found;
// once it is deleted, the second shows, and its tails and slots stay right.
TEST_F(BlankMachine, TwoEntriesOfOneNameOnADamagedDisk) {
    FS::File::WriteAllText("0:\\A.TXT", "first");
    FS::File::WriteAllText("0:\\B.TXT", "second");
    // These are the 11-byte short-name fields as stored. The first match in the raw disk bytes is
    // B's entry, because the file contents do not contain that text. It is renamed in place to A's
    // name.
    const std::string from = "B       TXT", to = "A       TXT";
    auto at = std::search(disk.bytes.begin(), disk.bytes.end(), from.begin(), from.end());
    ASSERT_NE(at, disk.bytes.end());
    std::copy(to.begin(), to.end(), at);
    // Remounting drops anything cached, so the patched directory bytes are what gets read.
    machine->Remount();
    EXPECT_EQ(FS::Directory::GetFiles("0:\\"), (std::vector<std::string>{"A.TXT", "A.TXT"}));
    EXPECT_EQ(FS::File::ReadAllText("0:\\a.txt"), "first");
    FS::VFSManager::DeleteFile("0:\\a.txt");
    EXPECT_EQ(FS::File::ReadAllText("0:\\a.txt"), "second");
    FS::File::WriteAllText("0:\\C.TXT", "third");
    // Listings follow slot order. C.TXT took the slot freed by the first A.TXT, so it comes before
    // the remaining A.TXT.
    EXPECT_EQ(FS::Directory::GetFiles("0:\\"), (std::vector<std::string>{"C.TXT", "A.TXT"})) << "the freed slot reused";
    FS::VFSManager::DeleteFile("0:\\a.txt");
    EXPECT_FALSE(FS::File::Exists("0:\\a.txt"));
}

TEST_F(BlankMachine, DeleteOperations) {
    FS::File::WriteAllText("0:\\t\\a\\one.txt", std::string(5000, '1'));
    FS::File::WriteAllText("0:\\t\\a\\b\\two.txt", "2");
    FS::VFSManager::CreateDirectory("0:\\t\\empty");
    EXPECT_EQ(ErrorOf([] { FS::VFSManager::DeleteDirectory("0:\\t\\a", false); }), "Directory is not empty");
    EXPECT_TRUE(FS::File::Exists("0:\\t\\a\\b\\two.txt"));
    FS::VFSManager::DeleteDirectory("0:\\t\\EMPTY", false);
    FS::VFSManager::DeleteDirectory("0:\\t\\a", true);
    EXPECT_FALSE(FS::Directory::Exists("0:\\t\\a"));
    EXPECT_TRUE(FS::Directory::GetDirectories("0:\\t").empty());
    FS::File::WriteAllText("0:\\t\\f.txt", "f");
    // A recursive delete of a file, a file delete of a directory, deleting a missing file, and
    // deleting the root each raise.
    EXPECT_NE(ErrorOf([] { FS::VFSManager::DeleteDirectory("0:\\t\\f.txt", true); }), "(no error)");
    EXPECT_NE(ErrorOf([] { FS::VFSManager::DeleteFile("0:\\t"); }), "(no error)");
    EXPECT_NE(ErrorOf([] { FS::VFSManager::DeleteFile("0:\\t\\none.txt"); }), "(no error)");
    EXPECT_NE(ErrorOf([] { FS::VFSManager::DeleteDirectory("0:\\", true); }), "(no error)");
    FS::VFSManager::DeleteFile("0:\\T\\F.TXT");
    EXPECT_TRUE(FS::Directory::GetFiles("0:\\t").empty());
    // All clusters came back: the same big file fits again and again.
    for (int i = 0; i < 3; ++i) {
        FS::File::WriteAllText("0:\\t\\big.bin", std::string(30 * 1024 * 1024, 'b'));
        FS::VFSManager::DeleteFile("0:\\t\\big.bin");
    }
}

TEST_F(BlankMachine, RecursiveDeleteReachesAnyDepthCreateCanMake) {
    // Far deeper than any stack-bound walk would survive, and far past the
    // 128 levels once taken for corruption.
    std::string path = "0:\\deep";
    // The path grows to 7 + 3000 * 2 = 6007 characters, and the write makes 3001 directories on
    // the way.
    for (int i = 0; i < 3000; ++i) path += "\\d";
    FS::File::WriteAllText(path + "\\leaf.txt", std::string(3000, 'x'));
    FS::VFSManager::DeleteDirectory("0:\\deep", true);
    EXPECT_FALSE(FS::Directory::Exists("0:\\deep"));
    EXPECT_TRUE(FS::Directory::GetDirectories("0:\\").empty());
    // Every cluster came back: the same tree fits again.
    FS::File::WriteAllText(path + "\\leaf.txt", std::string(3000, 'x'));
    FS::VFSManager::DeleteDirectory("0:\\deep", true);
}

TEST_F(BlankMachine, CopyIntoADirectoryWithoutOverwriting) {
    FS::File::WriteAllText("0:\\src\\Data.bin", std::string("\0\1\2", 3));
    FS::VFSManager::CreateDirectory("0:\\dst");
    // A target ending in a separator is a directory. The copy takes the source's stored name
    // "Data.bin", not the spelling used in the source path.
    FS::File::Copy("0:\\SRC\\data.BIN", "0:\\dst\\");
    EXPECT_EQ(FS::Directory::GetFiles("0:\\dst"), std::vector<std::string>{"Data.bin"});
    EXPECT_EQ(FS::File::ReadAllText("0:\\dst\\Data.bin"), std::string("\0\1\2", 3));
    FS::File::WriteAllText("0:\\src\\Data.bin", "changed");
    EXPECT_NE(ErrorOf([] { FS::File::Copy("0:\\src\\Data.bin", "0:\\dst"); }), "(no error)");
    EXPECT_EQ(FS::File::ReadAllText("0:\\dst\\Data.bin"), std::string("\0\1\2", 3));
    // A missing target directory and a missing source both raise.
    EXPECT_NE(ErrorOf([] { FS::File::Copy("0:\\src\\Data.bin", "0:\\nowhere"); }), "(no error)");
    EXPECT_NE(ErrorOf([] { FS::File::Copy("0:\\src\\none.bin", "0:\\dst"); }), "(no error)");
}

TEST(FatVolumes, NumberedByPositionAmongAllPartitions) {
    // Partition 0 is not FAT (zeroes), partition 1 holds a FAT32 volume.
    MemoryDisk disk(80 * 2048);
    MemoryDisk scratch(40 * 2048);
    FS::Fat::FormatBlankDisk(scratch, 1); // a FAT32 volume at sector 2048 of scratch
    // This moves the 39 * 2048 volume sectors that follow scratch's sector 2048 to sector 40 *
    // 2048 of disk, which is byte offset 40 * 2048 * 512.
    std::memcpy(&disk.bytes[40 * 2048 * 512], &scratch.bytes[2048 * 512], 39 * 2048 * 512);
    // The copied boot sector records its old place; only the table tells where it is.
    std::vector<FS::Fat::Partition> table = {{0x83, 2048, 38 * 2048}, {0x0C, 40 * 2048, 39 * 2048}};
    // Partition 0 (type 0x83) covers zeroed sectors. Partition 1 (type 0x0C) starts at 81920 and
    // is 79872 sectors long, which is 79872 * 512 bytes, or 39 MiB.
    FS::Fat::WritePartitionTable(disk.bytes.data(), table, 7);
    {
        // The Machine lives in a block so it unmounts before the next disks are tried.
        Machine m({&disk});
        auto volumes = m.Vfs().GetVolumes();
        ASSERT_EQ(volumes.size(), 1u) << ScreenText();
        // The only volume is named by its partition's index, so it is 1 and not 0.
        EXPECT_EQ(volumes[0].Name, "1:\\");
        EXPECT_EQ(volumes[0].Size, 39u);
        std::string screen = ScreenText();
        EXPECT_NE(screen.find("Partition 0"), std::string::npos) << screen;
        EXPECT_NE(screen.find("Partition 1"), std::string::npos) << screen;
        // Partition 0 holds no FAT volume, so drive 0 does not exist and writing there raises.
        EXPECT_NE(ErrorOf([] { FS::File::WriteAllText("0:\\boot.log", "Booted successful."); }), "(no error)");
        FS::File::WriteAllText("1:\\boot.log", "Booted successful.");
        EXPECT_EQ(FS::File::ReadAllText("1:\\BOOT.LOG"), "Booted successful.");
    }
    // No partition table at all, or a FAT volume filling the whole disk: no volumes.
    MemoryDisk zero(4096);
    MemoryDisk whole(40 * 2048);
    // The FAT boot sector sits at sector 0 and takes the place of a partition table, so no
    // partition and no volume is found.
    FS::Fat::FormatFat32(whole, 0, whole.SectorCount(), 9);
    for (MemoryDisk* d : {&zero, &whole}) {
        Machine m({d});
        EXPECT_TRUE(m.Vfs().GetVolumes().empty());
        EXPECT_NE(ErrorOf([] { FS::File::WriteAllText("0:\\boot.log", "x"); }), "(no error)");
    }
}

// Corruptions of a small volume; every operation must fail cleanly.
TEST(FatCorruption, ErrorsNotCrashesOrHangs) {
    MemoryDisk pristine(40 * 2048);
    FS::Fat::FormatBlankDisk(pristine, 1);
    {
        Machine m({&pristine});
        // 2000 bytes in one-sector clusters takes 4 clusters. The Machine's block ends before the
        // bytes are copied, so pristine holds the finished writes.
        FS::File::WriteAllText("0:\\dir\\file.bin", std::string(2000, 'f')); // four clusters
    }
    // The partition's byte offset, 1 MiB. fatStart puts the first FAT copy 32 reserved sectors
    // into it. In FAT32, cluster n's entry is the 4 bytes at fat + n * 4.
    const uint64_t part = 2048 * 512;
    const uint32_t fatStart = static_cast<uint32_t>(part + 32 * 512);
    // Clusters: 2 root, 3 "dir", 4.. file. Directory entry of "dir" in the root cluster.
    struct Corruption {
        const char* what;
        void (*apply)(std::vector<uint8_t>&, uint64_t, uint32_t);
    };
    // The chain cases edit the FAT entries of clusters 5 and 6. Entry 6 pointing back to 4 gives
    // 4, 5, 6, 4. A high top byte in entry 5 sends the next cluster far past the volume's last
    // cluster. A zeroed entry 5 marks a cluster inside the chain as free. The other cases edit
    // boot sector fields at the offsets the FAT layout gives: sectors per cluster (13), FAT count
    // (16), total sectors (32 to 35), FAT size (36 to 39) and root cluster (44 to 47).
    const Corruption corruptions[] = {
        {"file chain loops", [](std::vector<uint8_t>& b, uint64_t, uint32_t fat) { b[fat + 6 * 4] = 4; b[fat + 6 * 4 + 1] = 0; b[fat + 6 * 4 + 2] = 0; b[fat + 6 * 4 + 3] = 0; }},
        {"chain leaves the volume", [](std::vector<uint8_t>& b, uint64_t, uint32_t fat) { b[fat + 5 * 4 + 3] = 0x0E; }},
        {"chain hits a free cluster", [](std::vector<uint8_t>& b, uint64_t, uint32_t fat) { std::memset(&b[fat + 5 * 4], 0, 4); }},
        {"sectors per cluster 3", [](std::vector<uint8_t>& b, uint64_t p, uint32_t) { b[p + 13] = 3; }},
        {"no FAT copies", [](std::vector<uint8_t>& b, uint64_t p, uint32_t) { b[p + 16] = 0; }},
        {"volume larger than partition", [](std::vector<uint8_t>& b, uint64_t p, uint32_t) { b[p + 35] = 0x7F; }},
        {"root cluster outside", [](std::vector<uint8_t>& b, uint64_t p, uint32_t) { b[p + 47] = 0x70; }},
        {"file chain starts outside the volume", [](std::vector<uint8_t>& b, uint64_t p, uint32_t) {
             // Every 32-byte slot from the partition start is tested for the file's short name.
             // Byte 21 of the first match is the high byte of the first cluster's upper half.
             for (uint64_t off = p; off + 32 <= b.size(); off += 32)
                 if (std::memcmp(&b[off], "FILE    BIN", 11) == 0) { b[off + 21] = 0x70; break; }
         }},
        {"FAT size zero", [](std::vector<uint8_t>& b, uint64_t p, uint32_t) { std::memset(&b[p + 36], 0, 4); }},
    };
    // Each corruption is applied to a fresh copy of pristine, so they never add up.
    for (const Corruption& c : corruptions) {
        MemoryDisk disk(40 * 2048);
        disk.bytes = pristine.bytes;
        c.apply(disk.bytes, part, fatStart);
        Machine m({&disk});
        // Each call either works or raises Kit::Exception; nothing else.
        auto tolerate = [&](auto f) {
            try {
                f();
            } catch (const Kit::Exception&) {
            }
        };
        tolerate([] { FS::File::ReadAllText("0:\\dir\\file.bin"); });
        tolerate([] { FS::File::WriteAllText("0:\\dir\\file.bin", std::string(9000, 'g')); });
        tolerate([] { FS::File::WriteAllText("0:\\dir\\new.bin", "n"); });
        tolerate([] { FS::VFSManager::DeleteDirectory("0:\\dir", true); });
        tolerate([] { FS::Directory::GetFiles("0:\\"); });
        // Only returning matters here. The answer of Exists is ignored.
        FS::File::Exists("0:\\dir\\file.bin");
        // Labels containing "chain" damage only the file, so the volume mounts and reading the
        // file must raise. The others damage the boot sector, so the volume must not mount at all.
        if (std::string(c.what).find("chain") != std::string::npos)
            EXPECT_NE(ErrorOf([] { FS::File::ReadAllText("0:\\dir\\file.bin"); }), "(no error)") << c.what;
        else
            EXPECT_TRUE(m.Vfs().GetVolumes().empty()) << c.what;
    }
    // A subdirectory whose entry points back at the directory holding it.
    MemoryDisk disk(40 * 2048);
    disk.bytes = pristine.bytes;
    {
        Machine m({&disk});
        FS::VFSManager::CreateDirectory("0:\\loop\\inner");
    }
    uint64_t entry = 0;
    for (uint64_t off = part; off + 32 <= disk.bytes.size(); off += 32)
        if (std::memcmp(&disk.bytes[off], "INNER      ", 11) == 0) { entry = off; break; }
    ASSERT_NE(entry, 0u);
    const uint8_t* bpb = &disk.bytes[part];
    // The FAT size is read from BPB offset 36 as a little-endian number, using its low three
    // bytes.
    const uint32_t fatSectors = bpb[36] | bpb[37] << 8 | bpb[38] << 16;
    // The data area follows 32 reserved sectors and two FAT copies. For example, a FAT of 600
    // sectors puts it at part + 1232 * 512.
    const uint64_t dataStart = part + (32 + 2ull * fatSectors) * 512;
    // Data clusters are numbered from 2 and each is one sector. The sector holding INNER's entry,
    // counted from the data start, plus 2 gives the cluster of loop.
    const uint32_t holder = static_cast<uint32_t>((entry - dataStart) / 512 + 2); // one sector per cluster
    // The first cluster is split in the entry: the low 16 bits are at bytes 26 and 27, the high 16
    // bits at 20 and 21. After this write, inner points at loop.
    disk.bytes[entry + 26] = static_cast<uint8_t>(holder);
    disk.bytes[entry + 27] = static_cast<uint8_t>(holder >> 8);
    disk.bytes[entry + 20] = static_cast<uint8_t>(holder >> 16);
    disk.bytes[entry + 21] = 0;
    Machine m({&disk});
    // inner now lists loop's own entries, so inner\inner\inner resolves endlessly.
    EXPECT_TRUE(FS::Directory::Exists("0:\\loop\\inner\\inner\\inner"));
    EXPECT_NE(ErrorOf([] { FS::VFSManager::DeleteDirectory("0:\\loop", true); }), "(no error)");
    EXPECT_TRUE(FS::Directory::Exists("0:\\loop")); // nothing was changed
}


// --- against the standard tools --------------------------------------------

struct ToolImage {
    std::string path;
    std::unique_ptr<BlockDevice> device;
    std::unique_ptr<Machine> machine;
    // The image is built by the tools, and then opened at once.
    ToolImage(const std::string& name, int fatBits, int sizeMb, const std::string& extra = "")
        : path(MakeImage(name, fatBits, sizeMb, extra)) {
        Open();
    }
    explicit ToolImage(const std::string& existing) : path(existing) { Open(); }
    void Open() {
        // The 64 is the size in MB used when the image does not exist yet, as
        // NewImageIsACleanFat32Disk shows with its 64 MiB file.
        device = Hosted::OpenDiskImage(path, 64);
        machine = std::make_unique<Machine>(std::vector<BlockDevice*>{device.get()});
    }
    // The machine goes first, since it holds the raw pointer to device. Closing unmounts, so later
    // tools see every write.
    void Close() {
        machine.reset();
        device.reset();
    }
};

// The parameter: the FAT type, plus 100 times the logical sector's bytes
// where it is not 512 (102432: FAT32 of 1024-byte sectors).
class ToolOracle : public ::testing::TestWithParam<int> {
protected:
    // 409612 gives FAT12 with 4096-byte sectors, and 102432 gives FAT32 with 1024-byte sectors. A
    // plain 16 gives FAT16 with 512-byte sectors.
    int Bits() const { return GetParam() % 100; }
    int SectorBytes() const { return GetParam() >= 100 ? GetParam() / 100 : 512; }
    // FAT32 of larger sectors needs that many more bytes for its clusters.
    int SizeMb() const {
        // FAT12 gets 4 MB and FAT16 32 MB. FAT32 gets 64 MB with 512-byte sectors, otherwise 68 *
        // bytes / 1024 + 8: that is 76 MB for 1024-byte sectors and 280 MB for 4096.
        return Bits() == 12 ? 4 : Bits() == 16 ? 32 : SectorBytes() == 512 ? 64 : 68 * SectorBytes() / 1024 + 8;
    }
    // This member hides the free function of the same name, so the call needs the global
    // qualifier.
    std::string MakeImage(const std::string& name) const {
        return ::MakeImage(name, Bits(), SizeMb(), "", SectorBytes());
    }
};

std::string Pattern(std::size_t size, int seed) { return TestSupport::Pattern(size, seed, 1, TestSupport::AnyByte); }

TEST_P(ToolOracle, ToolsSeeExactlyWhatWeWrote) {
    REQUIRE_TOOLS();
    ToolImage image(MakeImage("ours" + std::to_string(GetParam()) + ".img"));
    // The FAT12 volume is only 4 MB, so its big file is smaller.
    const std::size_t big = Bits() == 12 ? 600000 : 2500000;
    const std::vector<std::pair<std::string, std::string>> files = {
        {"\\boot.log", "Booted successful."},
        {"\\NorvixOS\\conf\\system.conf", "hostname>norvix\nrootpassword>x\nlanguage>0"},
        {"\\A Long Directory Name\\Mixed Case File.TXT", Pattern(1, 1)},
        {"\\A Long Directory Name\\empty", ""},
        {"\\deep\\er\\and\\deeper\\still\\file with spaces and a rather long name.bin", Pattern(513, 2)},
        {"\\UPPER.TXT", Pattern(512, 3)},
        {"\\lower.txt", Pattern(4096, 4)},
        {"\\big.bin", Pattern(big, 5)},
        {"\\caf\xc3\xa9 \xe2\x82\xac.txt", "unicode"},
    };
    // Each write creates its missing parents, including the deep chain of five directories.
    for (const auto& [path, data] : files) FS::File::WriteAllText("0:" + path, data);
    // Many similar long names: numeric tails, a directory of several clusters.
    std::vector<std::string> many;
    for (int i = 0; i < 40; ++i) {
        many.push_back("Report number " + std::to_string(i) + ".txt");
        FS::File::WriteAllText("0:\\many\\" + many.back(), std::to_string(i));
    }
    // Holes, then reuse of them.
    for (int i = 0; i < 40; i += 3) FS::VFSManager::DeleteFile("0:\\many\\" + many[i]);
    for (int i = 0; i < 40; i += 3) FS::File::WriteAllText("0:\\many\\" + many[i], "again " + std::to_string(i));
    FS::File::WriteAllText("0:\\tree\\a\\b\\c.txt", "c");
    // The tree is made and then deleted, so fsck also checks that its clusters and entries were
    // freed.
    FS::VFSManager::DeleteDirectory("0:\\tree", true);
    FS::File::WriteAllText("0:\\lower.txt", "shorter now");
    image.Close();

    ExpectClean(image.path);
    for (const auto& [path, data] : files) {
        std::string slashes = path;
        for (char& c : slashes)
            if (c == '\\') c = '/';
        // lower.txt was rewritten later with a shorter text, so that text is expected in place of
        // its pattern.
        EXPECT_EQ(Mtype(image.path, slashes), path == "\\lower.txt" ? "shorter now" : data) << path;
    }
    EXPECT_EQ(MdirNames(image.path, "/many"), many) << "names and their order";
    EXPECT_EQ(Mtype(image.path, "/many/Report number 3.txt"), "again 3");
    // Root entries in creation order. The deleted tree must not appear.
    EXPECT_EQ(MdirNames(image.path, "/"),
              (std::vector<std::string>{"boot.log", "NorvixOS", "A Long Directory Name", "deep", "UPPER.TXT",
                                        "lower.txt", "big.bin", "caf\xc3\xa9 \xe2\x82\xac.txt", "many"}));
    // The fixed clock of the board stamps the entries.
    EXPECT_NE(Shell(Mt + "mdir" + MtImage(image.path) + "::/boot.log").find("2026-12-14"), std::string::npos);
}

TEST_P(ToolOracle, WeReadWhatToolsWrote) {
    REQUIRE_TOOLS();
    std::string path = MakeImage("theirs" + std::to_string(GetParam()) + ".img");
    const std::string big = Pattern(Bits() == 12 ? 700000 : 1500000, 9);
    // mmd makes one level per call, so each parent comes first.
    Mmd(path, "/Level One");
    Mmd(path, "/Level One/level two");
    Mmd(path, "/Level One/level two/LEVEL THREE");
    Mcopy(path, big, "/Level One/level two/LEVEL THREE/Large Data File.bin");
    Mcopy(path, "mixed", "/MiXeD CaSe.TxT");
    Mcopy(path, "short", "/SHORT.TXT");
    Mcopy(path, "lower", "/lower.txt");
    Mcopy(path, "", "/zero");
    // The image is opened only after every tool has finished writing it.
    auto device = Hosted::OpenDiskImage(path, 64);
    Machine m({device.get()});
    EXPECT_EQ(FS::File::ReadAllText("0:\\level one\\LEVEL TWO\\level three\\large data file.bin"), big);
    EXPECT_EQ(FS::File::Length("0:\\Level One\\level two\\LEVEL THREE\\Large Data File.bin"), big.size());
    EXPECT_EQ(FS::Directory::GetFiles("0:\\"), (std::vector<std::string>{"MiXeD CaSe.TxT", "SHORT.TXT", "lower.txt", "zero"}));
    EXPECT_EQ(FS::Directory::GetDirectories("0:\\Level One"), std::vector<std::string>{"level two"});
    EXPECT_EQ(FS::File::ReadAllText("0:\\mixed case.txt"), "mixed");
    EXPECT_EQ(FS::File::ReadAllText("0:\\zero"), "");
    auto volumes = m.Vfs().GetVolumes();
    ASSERT_EQ(volumes.size(), 1u);
    // The partition starts 1 MiB into the disk, so the volume reports one MB less than the image.
    EXPECT_EQ(volumes[0].Size, static_cast<uint64_t>(SizeMb() - 1));
}

std::string ToolOracleName(const ::testing::TestParamInfo<int>& info) {
    const int bytes = info.param / 100;
    // 409612 becomes "Fat12Sectors4096", and a plain 12 becomes "Fat12".
    return "Fat" + std::to_string(info.param % 100) + (bytes ? "Sectors" + std::to_string(bytes) : "");
}

// Each FAT width is run with 512-byte sectors and once with a larger sector size.
INSTANTIATE_TEST_SUITE_P(Fat, ToolOracle, ::testing::Values(12, 16, 32, 409612, 204816, 102432, 409632), ToolOracleName);

// A directory of 10,000 entries: made one by one (each create looks the name
// up, picks a numeric tail among thousands of similar ones and finds free
// slots), with holes made and filled, then listed completely and in order,
// sizes included, by us before and after a remount and by mtools.
TEST(FatScale, TenThousandEntriesListedCompletelyAndInOrder) {
    REQUIRE_TOOLS();
    ToolImage image("many.img", 32, 64);
    constexpr int count = 10000;
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        names.push_back("Entry number " + std::to_string(i) + ".txt");
        // The first CreateFile also makes "big dir".
        FS::VFSManager::CreateFile("0:\\big dir\\" + names.back());
    }
    // The files at 100, 1100, ..., 9100 are deleted, 10 in all, and then rewritten with their
    // index as content.
    for (int i = 100; i < count; i += 1000) FS::VFSManager::DeleteFile("0:\\big dir\\" + names[i]);
    for (int i = 100; i < count; i += 1000) {
        FS::File::WriteAllText("0:\\big dir\\" + names[i], std::to_string(i)); // into the hole it left
        // The check uses the case-folded spelling in both the directory and the file name.
        EXPECT_TRUE(FS::File::Exists("0:\\BIG DIR\\" + FS::Fat::FoldCase(names[i])));
    }
    // The upper-case spelling of an existing name counts as the same name, so creating it raises.
    EXPECT_NE(ErrorOf([&] { FS::VFSManager::CreateFile("0:\\big dir\\ENTRY NUMBER 9999.TXT"); }), "(no error)");
    auto expectListing = [&](const char* when) {
        const std::vector<std::string> listed = FS::Directory::GetFiles("0:\\big dir");
        EXPECT_EQ(listed, names) << when;
        // Every hundredth entry is sampled. Those at i % 1000 == 100 hold their index as text, for
        // example 1100 holds 4 bytes. All the others are empty.
        for (int i = 0; i < count; i += 100)
            EXPECT_EQ(FS::File::Length("0:\\big dir\\" + names[i]), i % 1000 == 100 ? std::to_string(i).size() : 0u)
                << when << " " << names[i];
    };
    expectListing("as made");
    image.machine->Remount();
    expectListing("after a remount");
    image.Close();
    ExpectClean(image.path);
    EXPECT_EQ(MdirNames(image.path, "/big dir"), names);
}

// A 64 MB file copied and read back whole: the copy goes a run at a time,
// and mtools finds both copies equal to the bytes it was given.
TEST(FatScale, A64MbFileCopiedBitForBit) {
    REQUIRE_TOOLS();
    // 200 MB leaves room for the 64 MB source and its copy.
    const std::string path = MakeImage("copy.img", 32, 200);
    const std::string data = Pattern(64 << 20, 64);
    Mmd(path, "/from");
    Mmd(path, "/to");
    // Mcopy leaves the 64 MB data in the local mcopy.bin, which serves as the original for the cmp
    // below.
    Mcopy(path, data, "/from/big.bin");
    {
        ToolImage image(path);
        FS::File::Copy("0:\\from\\big.bin", "0:\\to");
        // EXPECT_TRUE on == is used so a failure does not print two 64 MB strings.
        EXPECT_TRUE(FS::File::ReadAllText("0:\\to\\big.bin") == data) << "read back whole";
        image.Close();
    }
    ExpectClean(path);
    const std::string original = TempPath("mcopy.bin"), copied = TempPath("copied.bin");
    int status = 0;
    // The copy is taken back out with mtools and compared byte for byte with the original. It is
    // removed only when cmp succeeds.
    std::string out = Shell(Mt + "mcopy -n -o" + MtImage(path) + "::/to/big.bin " + copied + " && cmp " + original +
                            " " + copied + " && rm -f " + copied, &status);
    EXPECT_EQ(status, 0) << out;
}

TEST(FatFull, FullVolumeOrRootRaisesAndLeavesNoTrace) {
    REQUIRE_TOOLS();
    for (int bits : {12, 16}) {
        // The root is fixed at 32 entries, so the loop below fills it quickly.
        ToolImage image("full" + std::to_string(bits) + ".img", bits, bits == 12 ? 4 : 32, "-r 32");
        // Short names take one slot each: fill the fixed root, then free one slot.
        int made = 0;
        // Creating stops at the first failure. The cap of 1000 ends the loop if the root never
        // fills.
        while (made < 1000 && ErrorOf([&] { FS::VFSManager::CreateFile("0:\\F" + std::to_string(made) + ".TXT"); }) ==
                                  "(no error)")
            ++made;
        ASSERT_GE(made, 32);
        ASSERT_LT(made, 1000);
        FS::VFSManager::DeleteFile("0:\\F0.TXT");
        // One slot is free, but a long name needs more than one slot, so both the file and the
        // directory are refused with this message.
        EXPECT_EQ(ErrorOf([] { FS::File::WriteAllText("0:\\A long name here.txt", "x"); }), "The root directory is full");
        EXPECT_EQ(ErrorOf([] { FS::VFSManager::CreateDirectory("0:\\Another long one"); }), "The root directory is full");
        // An 8.3 name takes the last single slot.
        FS::VFSManager::CreateDirectory("0:\\LAST");
        // LAST is a directory, so only the made - 1 remaining files are counted.
        EXPECT_EQ(FS::Directory::GetFiles("0:\\").size(), static_cast<std::size_t>(made - 1));
        // The disk fills: a file too big fails whole, also when it would replace one.
        FS::File::WriteAllText("0:\\LAST\\keep.bin", "kept");
        // 5 MB on the 4 MB FAT12 volume and 40 MB on the 32 MB FAT16 volume: each is larger than
        // the whole volume.
        const std::string huge(static_cast<std::size_t>(bits == 12 ? 5 : 40) * 1024 * 1024, 'h');
        EXPECT_NE(ErrorOf([&] { FS::File::WriteAllText("0:\\LAST\\huge.bin", huge); }), "(no error)");
        EXPECT_NE(ErrorOf([&] { FS::File::WriteAllText("0:\\LAST\\keep.bin", huge); }), "(no error)");
        EXPECT_EQ(FS::Directory::GetFiles("0:\\LAST"), std::vector<std::string>{"keep.bin"});
        EXPECT_EQ(FS::File::ReadAllText("0:\\LAST\\keep.bin"), "kept");
        image.Close();
        ExpectClean(image.path);
    }
}

TEST(FatFormat, NewImageIsACleanFat32Disk) {
    REQUIRE_TOOLS();
    std::string path = TempPath("new.img");
    // The image is removed so OpenDiskImage must make and format it.
    unlink(path.c_str());
    {
        auto device = Hosted::OpenDiskImage(path, 64);
        Machine m({device.get()});
        auto volumes = m.Vfs().GetVolumes();
        ASSERT_EQ(volumes.size(), 1u);
        // The 64 MiB image minus the first MiB before the partition gives 63.
        EXPECT_EQ(volumes[0].Size, 63u);
        FS::File::WriteAllText("0:\\boot.log", "Booted successful.");
    }
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 64 * 1024 * 1024);
    ExpectClean(path);
    std::string info = Shell(Mt + "minfo" + MtImage(path) + "::");
    EXPECT_NE(info.find("FAT32"), std::string::npos) << info;
    EXPECT_EQ(Mtype(path, "/boot.log"), "Booted successful.");
}

TEST(FatFormat, SmallestBlankDiskAndTheErrorsThatNameTheCause) {
    // The smallest disk the formatter takes formats; one sector less is
    // refused with the minimum in whole MB, which --disk-size-mb counts in.
    const uint64_t minimum = FS::Fat::MinimumBlankDiskSectors();
    // Rounding up to whole MB, (minimum + 2047) / 2048 = 34, so the minimum lies above 33 * 2048
    // and at most 34 * 2048 sectors.
    EXPECT_EQ((minimum + 2047) / 2048, 34u);
    {
        MemoryDisk disk(minimum);
        FS::Fat::FormatBlankDisk(disk, 1);
        Machine m({&disk});
        EXPECT_EQ(m.Vfs().GetVolumes().size(), 1u);
    }
    MemoryDisk small(minimum - 1);
    EXPECT_EQ(ErrorOf([&] { FS::Fat::FormatBlankDisk(small, 1); }),
              "Disk too small for FAT32: a blank disk needs at least 34 MB");

    // An image that cannot be made says why in the user's own terms, and
    // leaves nothing behind.
    const std::string file = TempPath("plain.txt");
    Shell("touch " + file);
    // The two causes are a parent folder that does not exist and a parent that is a file.
    const std::pair<std::string, std::string> cases[] = {
        {TempPath("nope/dir/x.img"), "the folder " + TempPath("nope/dir") + " does not exist"},
        {file + "/x.img", file + " is not a folder"},
    };
    for (const auto& [path, cause] : cases) {
        EXPECT_EQ(ErrorOf([&] { Hosted::OpenDiskImage(path, 64); }), "Cannot make disk image " + path + ": " + cause);
    }
    const std::string tooSmall = TempPath("small.img");
    // 33 MB is one MB under the minimum, so the size is refused before anything is written.
    EXPECT_EQ(ErrorOf([&] { Hosted::OpenDiskImage(tooSmall, 33); }),
              "Disk too small for FAT32: a blank disk needs at least 34 MB");
    struct stat st {};
    // stat fails, so no file was left behind.
    EXPECT_NE(stat(tooSmall.c_str(), &st), 0);
}

} // namespace
