// A mounted FAT volume: path lookups and the file and directory operations,
// each one committed to the disk before it returns, or undone when it fails.
//
// Write order (each step reaches the disk before the next one starts, so a
// crash at any point can leak clusters but never cross-link files, show freed
// or stale data, or lose what an earlier operation saved):
//   new file or directory: its clusters are taken and filled (a directory's
//     with "." and ".."), then the entry that points at them is written;
//   rewriting a file: the changed clusters go into new clusters, the file is
//     switched to them in one sector write (its entry, or the FAT entry
//     that links its unchanged start to them), then the clusters it no
//     longer uses are freed; only when the free clusters do not reach is a
//     file rewritten inside its own clusters (FatVolume::Rewrite tells what
//     a crash can leave then);
//   delete: the entry is erased first, then its chain (or tree) is freed.
// Asked to erase the old contents (OldContents::Erase), a rewrite or delete
// writes zeros over every cluster it drops once the deciding write is on the
// disk, and frees them only after the zeros are (a crash between leaves the
// clusters lost, never free with the old text); a rewrite then keeps no
// sector that still holds old bytes past the new end.
// Every FAT change goes to all copies in the same step (a crash inside the
// step can leave them differing; the start-up check makes the others equal
// to the first).
//
// Clean shutdown: the volume is marked in use at mount (and the FAT32 free
// count marked unknown) and marked clean by MarkClean at power-off. A mount
// that finds it unclean, or a FAT12 volume (no flag), or one whose checks at
// mount met a damaged entry, runs the start-up check first (FatCheck.h).
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/fat/FatCheck.h"
#include "platform/fat/FatDirectory.h"
#include "platform/fat/FatTable.h"
#include "platform/kit/Machine.h"
#include "platform/kit/VFS.h"

namespace Kit::FileSystem::Fat {

using Parts = std::vector<std::string>;
using TimeSource = Kit::Machine::DateTime (*)();

class FatVolume;

// Bytes handed out in order, piece by piece: what a streamed write takes, so
// that nothing needs the whole file in memory.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual uint64_t Size() const = 0;
    // Fills buffer with the next bytes, at most max; returns how many (0 at the end).
    virtual uint32_t Read(uint8_t* buffer, uint32_t max) = 0;
};

// A file's contents handed out in order, straight from the disk in
// multi-sector transfers. Valid until the file is next changed.
class FileReader final : public ByteSource {
public:
    const std::string& Name() const { return name_; }
    uint64_t Size() const override { return size_; }
    uint32_t Read(uint8_t* buffer, uint32_t max) override;

private:
    friend class FatVolume;
    FileReader(SectorCache& disk, const Geometry& geometry) : disk_(&disk), geometry_(&geometry) {}
    SectorCache* disk_;
    const Geometry* geometry_;
    std::string name_;
    std::vector<uint32_t> chain_;
    uint64_t size_ = 0;
    uint64_t position_ = 0;
    std::vector<uint8_t> sector_; // the last, partial sector
};

class FatVolume {
public:
    // Mounts the volume whose boot sector is at lba; raises when it is no
    // usable FAT volume.
    FatVolume(SectorCache& disk, uint64_t lba, uint64_t sectorCount, TimeSource clock);
    // Marks the volume clean: an unmount.
    ~FatVolume();
    FatVolume(const FatVolume&) = delete;
    FatVolume& operator=(const FatVolume&) = delete;

    FatType Type() const { return geometry_.type; }
    // What the start-up check found (ran is false when none was needed).
    const CheckReport& StartCheck() const { return check_; }

    // Writes the true free count and the clean-shutdown flag, unless a write
    // of this session failed or damage was found: then the volume stays
    // marked in use, so the next start checks it. The next writing operation
    // marks the volume in use again. Never raises.
    void MarkClean() noexcept;

    enum class Kind { Missing, File, Directory };
    // What the path names. Raises when a directory on the way is missing.
    Kind KindOf(const Parts& parts);

    // The directory's subdirectories (directories true) or files in on-disk
    // order, one at a time, each with what its entry tells; one pass over
    // the directory, whatever its size.
    void List(const Parts& directory, bool directories, const std::function<void(const Entry&)>& visit);
    std::vector<std::string> List(const Parts& directory, bool directories);
    void CreateDirectory(const Parts& parts);            // with parents; an existing one is kept
    void CreateFile(const Parts& parts);                 // with parents; raises when the name exists
    // With parents; creates or truncates.
    void WriteFile(const Parts& parts, const std::string& data, OldContents old = OldContents::Free);
    // Writes a new file into an existing directory; raises when the name exists.
    void WriteNewFile(const Parts& directory, const std::string& name, const std::string& data);
    // The same with the contents read from source a run at a time.
    void WriteFile(const Parts& parts, ByteSource& source);
    void WriteNewFile(const Parts& directory, const std::string& name, ByteSource& source);
    std::string ReadFile(const Parts& parts);
    // The file, for reading piece by piece.
    FileReader OpenFile(const Parts& parts);
    uint64_t FileLength(const Parts& parts);
    void DeleteFile(const Parts& parts, OldContents old = OldContents::Free);
    void DeleteDirectory(const Parts& parts, bool recursive);

private:
    struct Found {
        uint32_t parent = 0;       // directory holding the entry
        std::optional<Entry> entry; // none for the root directory
    };
    uint32_t RootCluster() const { return geometry_.type == FatType::Fat32 ? geometry_.rootCluster : 0; }
    // The directory with its kept index (built by this call when missing).
    Directory Open(uint32_t cluster);
    // Forgets every kept index: after a change the cache forgot, or when a
    // directory's clusters were freed.
    void DropIndexes() { indexes_.clear(); }
    std::size_t IndexBytes() const;
    static std::size_t IndexBudget();
    uint32_t DirectoryCluster(const Entry& entry) const;
    // The directory named by the first count parts; raises when missing.
    uint32_t WalkDirectories(const Parts& parts, std::size_t count);
    std::optional<Found> Lookup(const Parts& parts);
    uint32_t MakeDirectories(const Parts& parts, std::size_t count);
    Entry RequireFile(const Parts& parts, uint32_t* parent = nullptr);
    // Takes free clusters for data and writes it there; the first cluster (0
    // for no data). Nothing points at the chain yet.
    uint32_t WriteChain(const std::string& data);
    uint32_t WriteChain(ByteSource& source);
    // Writes the clusters of data from index firstIndex on into clusters.
    void WriteClusters(const std::vector<uint32_t>& clusters, uint32_t firstIndex, const std::string& data);
    // Rewrites an existing file with data, needing free clusters only for
    // what changes (the order is told at its definition).
    // Sectors it overwrites in place go into overwritten, as they were.
    void Rewrite(Directory& directory, const Entry& entry, const std::string& data, OldContents old,
                 std::vector<std::pair<uint64_t, std::vector<uint8_t>>>& overwritten);
    void OverwriteInPlace(const std::vector<uint32_t>& chain, uint32_t clusters, const std::string& data,
                          const std::vector<bool>& changed,
                          std::vector<std::pair<uint64_t, std::vector<uint8_t>>>& overwritten);
    void PutBack(const std::vector<std::pair<uint64_t, std::vector<uint8_t>>>& overwritten) noexcept;
    template <typename Data> void WriteFileFrom(const Parts& parts, Data& data, uint64_t size, OldContents old);
    template <typename Data>
    void WriteFileIn(const Parts& parts, Data& data, uint64_t size, OldContents old,
                     std::vector<std::pair<uint64_t, std::vector<uint8_t>>>& overwritten);
    template <typename Data>
    void WriteNewFileFrom(const Parts& directory, const std::string& name, Data& data, uint64_t size);
    // Points the existing entry at the chain from first (written before),
    // then frees the old one.
    void Replace(Directory& directory, const Entry& entry, uint32_t first, uint32_t size, OldContents old);
    // Frees clusters nothing points at any more once the deciding write is
    // sealed; erased first when asked (see the write order above).
    void Drop(const std::vector<uint32_t>& clusters, OldContents old);
    void CollectTree(uint32_t top, std::vector<uint32_t>& clusters);
    Stamp Now() const;
    enum class Access { Read, Write };
    template <typename F> auto Transaction(Access access, F body) -> decltype(body());
    void Commit();
    void MarkInUse();

    SectorCache& disk_;
    bool entryDamaged_ = false; // the mount's checks met a damaged entry
    Geometry geometry_;
    CheckReport check_;
    FatTable fat_;
    TimeSource clock_;
    bool inUse_ = false;      // the disk says so (our mark)
    bool needsCheck_ = false; // a failed write or damage: never mark clean
    // Directory indexes by first cluster (0: the fixed root), valid while
    // this volume is the disk's only writer and every change it makes
    // commits; a handful of directories at a time.
    std::unordered_map<uint32_t, std::unique_ptr<DirectoryIndex>> indexes_;
    bool dropIndexes_ = false; // at the end of the operation
    static constexpr std::size_t MaxIndexes = 64;
};

} // namespace Kit::FileSystem::Fat
