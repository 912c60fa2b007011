// The virtual file system: volumes found on the machine's disks and file and
// directory operations by full path ("0:\dir\file").
//
// Path rules: a path starts with its volume ("0:"); the rest is split at every
// backslash and every slash, empty parts are ignored, names are found without
// regard to letter case, and "." or ".." name nothing. Failures raise
// Kit::Exception with a clear message; the existence tests never raise.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Kit::FileSystem {

struct DirectoryEntry {
    std::string Name;       // bare name, or a volume's root path ("0:\")
    uint64_t Size = 0;      // bytes for files; whole megabytes for volumes
    bool IsDirectory = false;
};

class VolumeSet; // the mounted volumes, inside the platform

// What a rewrite or a delete does with the sectors that held a file's old
// contents: Free hands them back as they are (cheap: a delete touches only
// the directory and the FAT); Erase overwrites them with zeros first, and
// never frees a cluster before its zeros are on the disk, so that no copy of
// the old text stays in the raw image (files holding password records).
enum class OldContents { Free, Erase };

class KitVFS {
public:
    KitVFS();
    ~KitVFS();
    KitVFS(const KitVFS&) = delete;
    KitVFS& operator=(const KitVFS&) = delete;

    // Finds the partitions of the machine's disks; every FAT partition becomes
    // a volume numbered by its position among all partitions. Prints one line
    // per partition it looks at.
    void Initialize();
    // One entry per volume, in order: its root path and its size in MB.
    std::vector<DirectoryEntry> GetVolumes() const;
    // Creates a directory and its missing parents; an existing one is kept.
    DirectoryEntry CreateDirectory(const std::string& path);
    // The line Initialize printed for the first partition when it holds a
    // FAT volume that was not mounted, with the reason ("Partition 0: ...,
    // not mounted (...)"); empty otherwise.
    const std::string& FirstRefusal() const;

    VolumeSet& Volumes();

private:
    std::unique_ptr<VolumeSet> volumes_;
};

namespace VFSManager {
// Initialises vfs and makes it the file system of every later operation.
// Without allowReplace it fails when one is already registered.
void RegisterVFS(KitVFS& vfs, bool allowReplace);
// Brings every volume to rest before the machine stops: each is marked
// cleanly shut down (its next start skips the check) unless a write failed
// or damage was found. A later write marks a volume in use again. Called on
// the way to power-off and restart; never raises.
void MarkVolumesClean() noexcept;

void CreateDirectory(const std::string& path);  // with missing parents
void CreateFile(const std::string& path);       // empty; missing parents made
void DeleteFile(const std::string& path, OldContents old = OldContents::Free);
// Refuses a directory that holds anything ("Directory is not empty") unless
// recursive, which deletes everything inside depth first, then the directory.
void DeleteDirectory(const std::string& path, bool recursive);
bool DirectoryExists(const std::string& path);
// False for directories and for paths ending in a separator. When a directory
// on the way is missing, first prints "Exception occurred: <message>".
bool FileExists(const std::string& path);
} // namespace VFSManager

// Whether two paths lead to the same place by the path rules above: the same
// volume and, once empty parts are dropped, the same names in the same order,
// compared as names are found (without regard to letter case). A path that
// names no volume leads nowhere and matches nothing.
bool SamePath(const std::string& a, const std::string& b);

namespace File {
bool Exists(const std::string& path); // same as VFSManager::FileExists
// The whole content, bytes as stored.
std::string ReadAllText(const std::string& path);
// Lines split at LF, CR or CR LF; no empty last line for a final line end.
std::vector<std::string> ReadAllLines(const std::string& path);
// Creates the file (and missing parent directories) or truncates it, then
// writes text exactly, with no byte-order mark.
void WriteAllText(const std::string& path, const std::string& text, OldContents old = OldContents::Free);
uint64_t Length(const std::string& path);
// Copies the file into destinationDirectory under its own name; fails when a
// file of that name exists there (which is left unchanged).
void Copy(const std::string& sourceFile, const std::string& destinationDirectory);
} // namespace File

namespace Directory {
bool Exists(const std::string& path); // same as VFSManager::DirectoryExists
// Bare names of the subdirectories / files, in the directory's own order.
std::vector<std::string> GetDirectories(const std::string& path);
std::vector<std::string> GetFiles(const std::string& path);
// The files with their lengths in bytes, in the directory's own order, from
// one pass over the directory: a listing that asked each file's length apart
// would pay a lookup per file, which a directory too large for the memory
// kept for lookups turns into a pass per file.
std::vector<DirectoryEntry> GetFileEntries(const std::string& path);
} // namespace Directory

} // namespace Kit::FileSystem
