// Our FAT driver against mtools and dd, like with like.
//
// Whole process against whole process, on the same image: each mtools
// command is a process that opens the image, mounts it, does one thing and
// exits; so is fat_tool, which runs one operation of our driver the same way.
// dd moves the same number of bytes between the same files, as the floor for
// large transfers. Runs are interleaved (ours, theirs, ours, ...) and the
// median of each side is taken; the ratio is ours / peer (above 1: we are
// slower). Each command's peak resident memory is shown too. Every run goes
// through /usr/bin/time (for the memory), which both sides pay alike.
//
// In-process: creating files one by one in a new directory, 1,000 then
// 10,000, through the virtual file system; the ratio of the two totals shows
// how the cost grows (10 is linear, 100 quadratic). The 10,000 stay for the
// listing: in-process on a 256 MB machine and on one too small to keep the
// directory's index (the same work: the ratio should be about 1), and whole
// process against mdir.
//
// Usage: bench_fat [path of fat_tool] (default: next to this program).
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/hosted/DiskImage.h"
#include "platform/kit/Machine.h"
#include "platform/kit/VFS.h"

namespace {

namespace FS = Kit::FileSystem;
using Clock = std::chrono::steady_clock;

std::string dir, image, tool;
constexpr uint64_t PartitionOffset = 1 << 20;

void Sh(const std::string& command) {
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "command failed: %s\n", command.c_str());
        std::exit(1);
    }
}

struct Cost {
    double ms = 0;
    long peakKb = 0;
};

// Runs one command as its own process under /usr/bin/time, which reports
// the command's own peak memory (a child forked straight from this program
// would start out with this program's pages counted as its own).
Cost Time(const std::string& command) {
    const std::string peakFile = dir + "/peak";
    const auto start = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        execl("/usr/bin/time", "time", "-f", "%M", "-o", peakFile.c_str(), "/bin/sh", "-c", ("exec " + command).c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    Cost cost;
    cost.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    std::ifstream(peakFile) >> cost.peakKb;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "command failed: %s\n", command.c_str());
        std::exit(1);
    }
    return cost;
}

std::string Mt(const std::string& command) { return "env MTOOLS_SKIP_CHECK=1 " + command + " -i " + image + "@@" + std::to_string(PartitionOffset) + " "; }

struct Side {
    std::string label;
    std::function<std::string()> command; // built anew before each run
    std::function<void()> reset;          // untimed, after each run
};

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void Row(const std::string& work, const std::string& pays, int runs, const std::vector<Side>& sides) {
    std::vector<std::vector<double>> ms(sides.size());
    std::vector<long> peak(sides.size(), 0);
    for (int r = 0; r < runs; ++r)
        for (std::size_t i = 0; i < sides.size(); ++i) {
            Cost c = Time(sides[i].command());
            ms[i].push_back(c.ms);
            peak[i] = std::max(peak[i], c.peakKb);
            if (sides[i].reset) sides[i].reset();
        }
    const double ours = Median(ms[0]);
    std::printf("%s\n  each side pays: %s\n", work.c_str(), pays.c_str());
    for (std::size_t i = 0; i < sides.size(); ++i) {
        const double m = Median(ms[i]);
        std::printf("  %-8s %9.1f ms  %7.1f MB resident", sides[i].label.c_str(), m, peak[i] / 1024.0);
        if (i > 0) std::printf("   ours / %s = %.2f", sides[i].label.c_str(), ours / m);
        std::printf("\n");
    }
    std::fflush(stdout);
}

void WriteLocal(const std::string& path, std::size_t size, int seed) {
    std::string data(size, '\0');
    uint32_t x = static_cast<uint32_t>(seed) * 2654435761u + 1;
    for (char& c : data) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    std::ofstream(path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
}

// In-process: count files created one by one in a new directory.
double CreateFiles(const std::string& where, int count) {
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) FS::VFSManager::CreateFile(where + "\\Entry number " + std::to_string(i) + ".txt");
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Where a file of the image lies: its cluster runs (as mshowfat lists them)
// as byte offsets and lengths in the image, so that dd can read the file's
// own bytes, the same ones the FAT readers read.
std::vector<std::pair<uint64_t, uint64_t>> FileExtents(const std::string& path, uint64_t size) {
    std::vector<uint8_t> boot(512);
    {
        std::ifstream f(image, std::ios::binary);
        f.seekg(static_cast<std::streamoff>(PartitionOffset));
        f.read(reinterpret_cast<char*>(boot.data()), 512);
    }
    auto u16 = [&](int at) { return static_cast<uint64_t>(boot[at] | boot[at + 1] << 8); };
    auto u32 = [&](int at) { return u16(at) | u16(at + 2) << 16; };
    const uint64_t sector = u16(11), perCluster = boot[13], reserved = u16(14), fats = boot[16];
    const uint64_t fatSectors = u16(22) ? u16(22) : u32(36);
    const uint64_t data = PartitionOffset + (reserved + fats * fatSectors) * sector; // FAT32: no root area
    const uint64_t cluster = perCluster * sector;
    FILE* pipe = popen(("env MTOOLS_SKIP_CHECK=1 mshowfat -i " + image + "@@" + std::to_string(PartitionOffset) + " ::" +
                        path).c_str(), "r");
    std::string listing;
    char chunk[4096];
    while (pipe && std::fgets(chunk, sizeof chunk, pipe)) listing += chunk;
    if (pipe) pclose(pipe);
    std::vector<std::pair<uint64_t, uint64_t>> extents;
    uint64_t left = size;
    for (std::size_t at = listing.find('<'); at != std::string::npos && left > 0; at = listing.find('<', at + 1)) {
        unsigned long first = 0, last = 0;
        const int n = std::sscanf(listing.c_str() + at, "<%lu-%lu>", &first, &last);
        if (n < 1) break;
        if (n == 1) last = first;
        const uint64_t bytes = std::min<uint64_t>(left, (last - first + 1) * cluster);
        extents.push_back({data + (first - 2) * cluster, bytes});
        left -= bytes;
    }
    if (left != 0) {
        std::fprintf(stderr, "cannot place %s in the image: %s\n", path.c_str(), listing.c_str());
        std::exit(1);
    }
    return extents;
}

// dd commands that read those runs into out, in order.
std::string DdExtents(const std::vector<std::pair<uint64_t, uint64_t>>& extents, const std::string& out) {
    // One run (the usual case): dd alone, no shell around it.
    if (extents.size() == 1)
        return "dd if=" + image + " of=" + out + " bs=1M iflag=skip_bytes,count_bytes skip=" +
               std::to_string(extents[0].first) + " count=" + std::to_string(extents[0].second) + " status=none";
    std::string command = "{";
    for (const auto& [offset, bytes] : extents)
        command += " dd if=" + image + " bs=1M iflag=skip_bytes,count_bytes skip=" + std::to_string(offset) +
                   " count=" + std::to_string(bytes) + " status=none;";
    return "sh -c '" + command + " } > " + out + "'";
}

} // namespace

int main(int argc, char** argv) {
    const std::string self = argv[0];
    tool = argc > 1 ? argv[1] : self.substr(0, self.rfind('/') + 1) + "fat_tool";
    char pattern[] = "/tmp/bench_fat.XXXXXX";
    dir = mkdtemp(pattern);
    image = dir + "/disk.img";
    const std::string scratch = dir + "/dd.img"; // dd writes here, not into the volume
    Sh("truncate -s 512M " + image + " && printf 'label: dos\\nstart=2048, type=c\\n' | sfdisk -q " + image +
       " && mkfs.fat -F 32 --offset 2048 " + image + " " + std::to_string(511 * 1024) + " > /dev/null && cp --sparse=always " +
       image + " " + scratch);
    std::printf("Image: 512 MB, FAT32 by mkfs.fat (its default cluster size); fat_tool: %s\n\n", tool.c_str());

    // The data, made by our driver in-process (mtools takes minutes to fill a
    // directory of 10,000): 10,000 empty files in one directory, 1,000 files
    // of 1 KB in another; then 64 MB and 32 MB files put in by mtools. The
    // in-process growth of creating files is measured on the way.
    Sh("mkdir -p " + dir + "/out");
    {
        std::unique_ptr<Kit::Machine::BlockDevice> device = Hosted::OpenDiskImage(image, 0);
        Kit::Machine::Board board;
        board.disks = {device.get()};
        Kit::Machine::Install(board);
        auto vfs = std::make_unique<FS::KitVFS>();
        FS::VFSManager::RegisterVFS(*vfs, true);
        const double thousand = CreateFiles("0:\\create1000", 1000);
        const double tenThousand = CreateFiles("0:\\many", 10000);
        std::printf("create files one by one in a new directory, in-process (each create: a lookup, then a new "
                    "entry committed to the image)\n");
        std::printf("  1,000 files %9.1f ms   10,000 files %9.1f ms   ratio %.1f (10: linear; 100: quadratic)\n\n",
                    thousand, tenThousand, tenThousand / thousand);
        // A listing as ls makes it (the subdirectories, then the files with
        // their sizes) of the 10,000, on a machine whose memory keeps the
        // directory's index between operations and on one whose memory
        // does not: the same work either way.
        std::printf("list 10,000 files with sizes, in-process, as ls does: a 256 MB machine against a 2 MB one "
                    "(whose budget, 128 KB, keeps no index of the directory between operations)\n");
        double listed[2];
        const uint32_t rams[2] = {256, 2};
        for (int k = 0; k < 2; ++k) {
            board.ramMegabytes = rams[k];
            std::vector<double> runs;
            for (int r = 0; r < 7; ++r) {
                const auto start = Clock::now();
                std::size_t rows = FS::Directory::GetDirectories("0:\\many").size();
                rows += FS::Directory::GetFileEntries("0:\\many").size();
                runs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
                if (rows != 10000) {
                    std::fprintf(stderr, "listed %zu entries, not 10,000\n", rows);
                    std::exit(1);
                }
            }
            listed[k] = Median(runs);
        }
        board.ramMegabytes = 256;
        std::printf("  256 MB %9.1f ms   2 MB %9.1f ms   ratio %.2f (goal: about 1)\n\n", listed[0], listed[1],
                    listed[1] / listed[0]);
        for (int i = 0; i < 1000; ++i) FS::File::WriteAllText("0:\\small\\small" + std::to_string(i) + ".txt", std::string(1024, 'x'));
        FS::VFSManager::CreateDirectory("0:\\dst");
        vfs.reset(); // unmounted: marked clean
        static Kit::Machine::Board nothing;
        Kit::Machine::Install(nothing);
    }
    WriteLocal(dir + "/big64.bin", 64 << 20, 1);
    WriteLocal(dir + "/big32.bin", 32 << 20, 2);
    Sh(Mt("mcopy") + dir + "/big64.bin ::/r64.bin && " + Mt("mcopy") + dir + "/big32.bin ::/c32.bin");
    std::fflush(stdout);
    const std::string fat = tool + " " + image + " ";

    Row("start-up: mount and unmount, nothing else (ours) / print the boot sector (minfo)",
        "process start, open the image, read the boot sector (ours also counts the free clusters and marks the "
        "volume in use and clean again)",
        21, {{"ours", [&] { return fat + "mount"; }, nullptr}, {"minfo", [&] { return Mt("minfo") + "> /dev/null"; }, nullptr}});
    Row("ls of 10,000 entries, with sizes (goal: within 2x of mdir)",
        "start, mount, read the directory, print 10,000 lines to /dev/null (ours: the sizes from the same pass, as ls does)",
        11, {{"ours", [&] { return fat + "ls /many > /dev/null"; }, nullptr},
             {"mdir", [&] { return Mt("mdir") + "::/many > /dev/null"; }, nullptr}});
    Row("read 1,000 files of 1 KB into a host folder", "start, mount, 1,000 lookups and reads, 1,000 host files written",
        11, {{"ours", [&] { return fat + "getall /small " + dir + "/out"; }, nullptr},
             {"mcopy", [&] { return Mt("mcopy") + "-n -o ::/small/* " + dir + "/out"; }, nullptr}});
    Row("write a 64 MB file (goal: within 2x of dd)",
        "start, read the 64 MB host file, write it into the image (dd writes "
        "into a copy of the image at the partition's offset, without a file system)",
        7, {{"ours", [&] { return fat + "put " + dir + "/big64.bin /w64.bin"; }, nullptr},
            {"mcopy", [&] { return Mt("mcopy") + "-o " + dir + "/big64.bin ::/w64.bin"; }, nullptr},
            {"dd", [&] { return "dd if=" + dir + "/big64.bin of=" + scratch + " bs=1M seek=64 conv=notrunc status=none"; }, nullptr}});
    // dd reads the file's own clusters from the image (checked: the same bytes).
    const std::string readR64 = DdExtents(FileExtents("/r64.bin", 64 << 20), dir + "/r64.out");
    Sh(readR64 + " && cmp -s " + dir + "/r64.out " + dir + "/big64.bin");
    Row("read a 64 MB file (goal: within 2x of dd)",
        "start, read the file's 64 MB from the image, write it to a host file (dd: the file's own cluster runs, "
        "found beforehand, read straight from the image)",
        7, {{"ours", [&] { return fat + "get /r64.bin " + dir + "/r64.out"; }, nullptr},
            {"mcopy", [&] { return Mt("mcopy") + "-n -o ::/r64.bin " + dir + "/r64.out"; }, nullptr},
            {"dd", [&] { return readR64; }, nullptr}});
    Row("cp of a 32 MB file inside the image (goal: under 8 MB resident)",
        "start, mount, read 32 MB and write it to new clusters, the new entry; the copy removed untimed after",
        7, {{"ours", [&] { return fat + "cp /c32.bin /dst"; }, [&] { Sh(Mt("mdel") + "::/dst/c32.bin"); }},
            {"mcopy", [&] { return Mt("mcopy") + "::/c32.bin ::/dst/c32.bin"; }, [&] { Sh(Mt("mdel") + "::/dst/c32.bin"); }}});

    Sh("rm -rf " + dir);
    return 0;
}
