// One operation of our FAT driver per process, on the first partition of a
// disk image, as each mtools command is one process: the whole-process side
// of bench_fat. It pays what a command of mtools pays (start, open the
// image, mount, the work, unmount) and nothing the system around the driver
// would add.
//   fat_tool IMAGE mount              mount and unmount only
//   fat_tool IMAGE ls DIR             subdirectories, then files with their sizes (as `ls`)
//   fat_tool IMAGE get PATH LOCAL     a file out, a run at a time
//   fat_tool IMAGE getall DIR LOCAL   every file of DIR out into folder LOCAL
//   fat_tool IMAGE put LOCAL PATH     a host file in, a run at a time
//   fat_tool IMAGE cp PATH DIR        a copy inside the image, streamed
//   fat_tool IMAGE putall LOCAL DIR   every host file of folder LOCAL into DIR,
//                                     in name order (fills a directory fast)
// Paths use '/'.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/fat/FatVolume.h"
#include "platform/fat/Partitions.h"
#include "platform/hosted/DiskImage.h"

namespace {

namespace Fat = Kit::FileSystem::Fat;

Fat::Parts Split(const std::string& path) {
    Fat::Parts parts;
    std::string part;
    for (char c : path + "/") {
        if (c == '/') {
            if (!part.empty()) parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    return parts;
}

void WriteAll(int fd, const uint8_t* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n <= 0) throw std::runtime_error("write failed");
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

// A host file read in order, as the driver asks for more.
class HostFile final : public Fat::ByteSource {
public:
    explicit HostFile(const std::string& path) : fd_(open(path.c_str(), O_RDONLY)) {
        struct stat st {};
        if (fd_ < 0 || fstat(fd_, &st) != 0) throw std::runtime_error("cannot open " + path);
        size_ = static_cast<uint64_t>(st.st_size);
    }
    ~HostFile() override { close(fd_); }
    uint64_t Size() const override { return size_; }
    uint32_t Read(uint8_t* buffer, uint32_t max) override {
        ssize_t n = read(fd_, buffer, max);
        if (n < 0) throw std::runtime_error("read failed");
        return static_cast<uint32_t>(n);
    }

private:
    int fd_;
    uint64_t size_ = 0;
};

std::vector<uint8_t> buffer;

void Get(Fat::FatVolume& volume, const Fat::Parts& parts, const std::string& local) {
    Fat::FileReader reader = volume.OpenFile(parts);
    int fd = open(local.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) throw std::runtime_error("cannot open " + local);
    // A run at a time through one buffer, no larger than the file.
    const std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(reader.Size(), 1 << 20));
    if (buffer.size() < want) buffer.resize(want);
    while (uint32_t got = reader.Read(buffer.data(), static_cast<uint32_t>(want))) WriteAll(fd, buffer.data(), got);
    close(fd);
}

int Run(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: fat_tool IMAGE mount|ls|get|getall|put|cp ...\n");
        return 2;
    }
    std::unique_ptr<Kit::Machine::BlockDevice> device = Hosted::OpenDiskImage(argv[1], 0);
    Fat::SectorCache cache(*device);
    const std::vector<Fat::Partition> partitions = Fat::ReadPartitions(cache);
    if (partitions.empty()) throw std::runtime_error("no partition");
    Fat::FatVolume volume(cache, partitions[0].firstLba, partitions[0].sectorCount, nullptr);
    const std::string op = argv[2];
    if (op == "mount") return 0;
    if (op == "ls" && argc == 4) {
        const Fat::Parts dir = Split(argv[3]);
        std::string out;
        for (const std::string& name : volume.List(dir, true)) out += name + "  DIR\n";
        volume.List(dir, false, [&](const Fat::Entry& e) { out += e.name + "  " + std::to_string(e.size) + "\n"; });
        std::fwrite(out.data(), 1, out.size(), stdout);
        return 0;
    }
    if (op == "get" && argc == 5) {
        Get(volume, Split(argv[3]), argv[4]);
        return 0;
    }
    if (op == "getall" && argc == 5) {
        const Fat::Parts dir = Split(argv[3]);
        for (const std::string& name : volume.List(dir, false)) {
            Fat::Parts file = dir;
            file.push_back(name);
            Get(volume, file, std::string(argv[4]) + "/" + name);
        }
        return 0;
    }
    if (op == "put" && argc == 5) {
        HostFile source(argv[3]);
        volume.WriteFile(Split(argv[4]), source);
        return 0;
    }
    if (op == "putall" && argc == 5) {
        std::vector<std::string> names;
        if (DIR* d = opendir(argv[3])) {
            while (dirent* e = readdir(d))
                if (e->d_type == DT_REG) names.push_back(e->d_name);
            closedir(d);
        }
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            HostFile source(std::string(argv[3]) + "/" + name);
            Fat::Parts file = Split(argv[4]);
            file.push_back(name);
            volume.WriteFile(file, source);
        }
        return 0;
    }
    if (op == "cp" && argc == 5) {
        Fat::FileReader reader = volume.OpenFile(Split(argv[3]));
        volume.WriteNewFile(Split(argv[4]), reader.Name(), reader);
        return 0;
    }
    std::fprintf(stderr, "fat_tool: unknown operation or arguments\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fat_tool: %s\n", e.what());
        return 1;
    }
}
