// Our FAT driver against mtools on the same kind of disk image (MBR + a FAT32
// partition made by mkfs.fat): writing and reading files of 1 KB, 1 MB and
// 32 MB, and creating then listing a directory of 1,000 files. Each pair is
// measured in one run and reported as a ratio (mtools time / our time; above
// 1 means we are faster). mtools runs as the program it is, one process per
// command, as a user of it would.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/hosted/DiskImage.h"
#include "platform/kit/Machine.h"
#include "platform/kit/VFS.h"

namespace {

namespace FS = Kit::FileSystem;

std::string dir;
std::string image;      // mtools works on this one
std::string ourImage;   // and we on this copy, so neither sees the other's changes

void Sh(const std::string& command) {
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "command failed: %s\n", command.c_str());
}

std::string Mt() { return "MTOOLS_SKIP_CHECK=1 "; }
std::string Img() { return " -i " + image + "@@1048576 "; }

struct Ours {
    std::unique_ptr<Kit::Machine::BlockDevice> device;
    Kit::Machine::Board board;
    FS::KitVFS vfs;
    Ours() {
        device = Hosted::OpenDiskImage(ourImage, 0);
        board.disks = {device.get()};
        Kit::Machine::Install(board);
        FS::VFSManager::RegisterVFS(vfs, true);
    }
};
std::unique_ptr<Ours> ours;

std::string Data(std::size_t size) {
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 13 + i / 4096);
    return data;
}

std::string LocalFile(std::size_t size) {
    std::string path = dir + "/local" + std::to_string(size);
    std::string data = Data(size);
    std::ofstream(path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
    return path;
}

void OursWrite(benchmark::State& state) {
    const std::string data = Data(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) FS::File::WriteAllText("0:\\bench\\ours.bin", data);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void MtoolsWrite(benchmark::State& state) {
    const std::string local = LocalFile(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) Sh(Mt() + "mcopy -o" + Img() + local + " ::/bench/theirs.bin");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void OursRead(benchmark::State& state) {
    FS::File::WriteAllText("0:\\bench\\read.bin", Data(static_cast<std::size_t>(state.range(0))));
    for (auto _ : state) benchmark::DoNotOptimize(FS::File::ReadAllText("0:\\bench\\read.bin"));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void MtoolsRead(benchmark::State& state) {
    Sh(Mt() + "mcopy -o" + Img() + LocalFile(static_cast<std::size_t>(state.range(0))) + " ::/bench/read.bin");
    for (auto _ : state) Sh(Mt() + "mcopy -n -o" + Img() + "::/bench/read.bin " + dir + "/out.bin");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// 1,000 empty files made one by one into a new directory, then the listing.
void OursManyFiles(benchmark::State& state) {
    int round = 0;
    for (auto _ : state) {
        std::string where = "0:\\many" + std::to_string(round++);
        for (int i = 0; i < 1000; ++i) FS::VFSManager::CreateFile(where + "\\File number " + std::to_string(i) + ".txt");
        benchmark::DoNotOptimize(FS::Directory::GetFiles(where));
        state.PauseTiming();
        FS::VFSManager::DeleteDirectory(where, true);
        state.ResumeTiming();
    }
}

void MtoolsManyFiles(benchmark::State& state) {
    // mtools gets its best case: one mcopy for all the files, one mdir.
    std::string sources = dir + "/many";
    Sh("mkdir -p " + sources);
    std::string list;
    for (int i = 0; i < 1000; ++i) {
        std::string name = sources + "/File number " + std::to_string(i) + ".txt";
        std::ofstream(name).close();
        list += " '" + name + "'";
    }
    int round = 0;
    for (auto _ : state) {
        std::string where = "::/mt" + std::to_string(round++);
        Sh(Mt() + "mmd" + Img() + where + " && " + Mt() + "mcopy" + Img() + list + " " + where + " && " + Mt() +
           "mdir -b" + Img() + where + " > /dev/null");
        state.PauseTiming();
        Sh(Mt() + "mdeltree" + Img() + where);
        state.ResumeTiming();
    }
}

// Console reporter that also keeps each run's time for the ratio table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> times;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) times[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char** argv) {
    char pattern[] = "/tmp/bench_fat.XXXXXX";
    dir = mkdtemp(pattern);
    image = dir + "/disk.img";
    Sh("truncate -s 256M " + image + " && printf 'label: dos\\nstart=2048, type=c\\n' | sfdisk -q " + image +
       " && mkfs.fat -F 32 --offset 2048 " + image + " " + std::to_string(255 * 1024) + " > /dev/null && " + Mt() + "mmd" + Img() + "::/bench");
    ourImage = dir + "/ours.img";
    Sh("cp " + image + " " + ourImage);
    ours = std::make_unique<Ours>();

    const std::vector<std::pair<std::string, int64_t>> sizes = {{"1KB", 1024}, {"1MB", 1 << 20}, {"32MB", 32 << 20}};
    for (const auto& [label, size] : sizes) {
        benchmark::RegisterBenchmark(("write_" + label + "/ours").c_str(), OursWrite)->Arg(size)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("write_" + label + "/mtools").c_str(), MtoolsWrite)->Arg(size)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("read_" + label + "/ours").c_str(), OursRead)->Arg(size)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("read_" + label + "/mtools").c_str(), MtoolsRead)->Arg(size)->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("files_1000/ours", OursManyFiles)->Unit(benchmark::kMillisecond)->Iterations(3);
    benchmark::RegisterBenchmark("files_1000/mtools", MtoolsManyFiles)->Unit(benchmark::kMillisecond)->Iterations(3);

    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\n%-12s %14s %14s %10s\n", "case", "ours (ms)", "mtools (ms)", "ratio");
    for (const char* name : {"write_1KB", "write_1MB", "write_32MB", "read_1KB", "read_1MB", "read_32MB", "files_1000"}) {
        auto find = [&](const std::string& who) {
            for (const auto& [key, t] : reporter.times)
                if (key.rfind(std::string(name) + "/" + who, 0) == 0) return t;
            return 0.0;
        };
        double a = find("ours"), b = find("mtools");
        if (a > 0 && b > 0) std::printf("%-12s %14.3f %14.3f %9.1fx\n", name, a, b, b / a);
    }
    ours.reset();
    Sh("rm -rf " + dir);
    return 0;
}
