// The hosted machine's disk: a disk image file read and written with
// pread/pwrite; a missing image is made as a blank disk (MBR + FAT32).
//
// Flush is fdatasync, as the PC's drivers send the drive FLUSH CACHE: the
// file system flushes wherever its write order matters, and that order has
// to hold for a crash of the host too, not only for a killed process (whose
// writes the host's page cache keeps anyway).
#include "platform/hosted/DiskImage.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fat/Format.h"
#include "platform/kit/Exception.h"

namespace Hosted {

namespace {
class ImageFile : public Kit::Machine::BlockDevice {
public:
    ImageFile(int fd, uint64_t sectors) : fd_(fd), sectors_(sectors) {}
    ~ImageFile() override { close(fd_); }
    uint64_t SectorCount() const override { return sectors_; }
    void Read(uint64_t lba, uint32_t count, uint8_t* buffer) override { Transfer(lba, count, buffer, false); }
    void Write(uint64_t lba, uint32_t count, const uint8_t* buffer) override {
        Transfer(lba, count, const_cast<uint8_t*>(buffer), true);
    }
    void Flush() override {
        // The data and what it takes to read it back (the file's size and
        // blocks), not the times of the image file. A failed sync may have
        // lost any write since the last one: a disk error like a failed write.
        while (fdatasync(fd_) != 0) {
            if (errno != EINTR) throw Kit::Exception(std::string("Disk I/O error: ") + std::strerror(errno));
        }
    }

private:
    void Transfer(uint64_t lba, uint32_t count, uint8_t* buffer, bool write) {
        if (lba > sectors_ || count > sectors_ - lba) throw Kit::Exception("Sector out of range");
        std::size_t done = 0, total = static_cast<std::size_t>(count) * SectorSize;
        while (done < total) {
            off_t at = static_cast<off_t>(lba * SectorSize + done);
            ssize_t n = write ? pwrite(fd_, buffer + done, total - done, at) : pread(fd_, buffer + done, total - done, at);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) throw Kit::Exception(std::string("Disk I/O error: ") + (n < 0 ? std::strerror(errno) : "end of image"));
            done += static_cast<std::size_t>(n);
        }
    }
    int fd_;
    uint64_t sectors_;
};

// The folder part of a path as the user wrote it ("." for a bare name).
std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// One machine per image: an exclusive lock on the whole file, held for as
// long as the image is open. An open-file-description lock is used because
// it is the kind QEMU takes on its images too, so each refuses the other;
// where the kernel lacks it, flock does the same between NorvixOS machines.
// A restart closes the file before starting again and takes the lock anew.
bool Lock(int fd) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (fcntl(fd, F_OFD_SETLK, &lock) == 0) return true;
    if (errno == EINVAL) return flock(fd, LOCK_EX | LOCK_NB) == 0;
    return false;
}

// The new image's name in its folder reaches the host's disk before anything
// is saved on it: the formatted volume is on the disk, but a host crash could
// still take away the file it is in.
void SyncFolder(const std::string& path) {
    const std::string folder = FolderOf(path);
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || fsync(fd) != 0) {
        const int error = errno;
        if (fd >= 0) close(fd);
        throw Kit::Exception("Cannot make disk image " + path + ": " + std::strerror(error));
    }
    close(fd);
}

uint32_t VolumeIdFor(const std::string& path) {
    uint32_t hash = 2166136261u;
    for (unsigned char c : path) hash = (hash ^ c) * 16777619u;
    return hash;
}
} // namespace

std::unique_ptr<Kit::Machine::BlockDevice> OpenDiskImage(const std::string& path, uint64_t newDiskSizeMb) {
    bool created = false;
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 && errno == EEXIST) fd = open(path.c_str(), O_RDWR | O_CLOEXEC); // made by another just now
        else if (fd >= 0) created = true;
    }
    if (fd < 0 && (errno == ENOENT || errno == ENOTDIR)) {
        // A missing image is normally made; what is missing is its folder.
        const bool missing = errno == ENOENT;
        throw Kit::Exception("Cannot make disk image " + path + ": " +
                             (missing ? "the folder " + FolderOf(path) + " does not exist"
                                              : FolderOf(path) + " is not a folder"));
    }
    if (fd < 0) throw Kit::Exception("Cannot open disk image " + path + ": " + std::strerror(errno));
    if (!Lock(fd)) {
        const int error = errno;
        close(fd);
        if (error == EAGAIN || error == EACCES || error == EWOULDBLOCK)
            throw Kit::Exception("The disk image " + path + " is in use by another machine");
        throw Kit::Exception("Cannot lock disk image " + path + ": " + std::strerror(error));
    }
    if (created && ftruncate(fd, static_cast<off_t>(newDiskSizeMb * 1024 * 1024)) != 0) {
        int error = errno;
        close(fd);
        unlink(path.c_str());
        throw Kit::Exception("Cannot make disk image " + path + ": " + std::strerror(error));
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        int error = errno;
        close(fd);
        throw Kit::Exception("Cannot open disk image " + path + ": " + std::strerror(error));
    }
    auto disk = std::make_unique<ImageFile>(fd, static_cast<uint64_t>(st.st_size) / Kit::Machine::BlockDevice::SectorSize);
    if (created) {
        try {
            Kit::FileSystem::Fat::FormatBlankDisk(*disk, VolumeIdFor(path));
            SyncFolder(path);
        } catch (...) {
            disk.reset();
            unlink(path.c_str());
            throw;
        }
    }
    return disk;
}

} // namespace Hosted
