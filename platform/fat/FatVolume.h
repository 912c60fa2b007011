// A mounted FAT volume: path lookups and the file and directory operations,
// each one committed to the disk before it returns, or undone when it fails.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "fat/FatDirectory.h"
#include "fat/FatTable.h"
#include "kit/Machine.h"

namespace Kit::FileSystem::Fat {

using Parts = std::vector<std::string>;
using TimeSource = Kit::Machine::DateTime (*)();

class FatVolume {
public:
    // Mounts the volume whose boot sector is at lba; raises when it is no
    // usable FAT volume.
    FatVolume(SectorCache& disk, uint64_t lba, uint64_t sectorCount, TimeSource clock);

    FatType Type() const { return geometry_.type; }

    enum class Kind { Missing, File, Directory };
    // What the path names. Raises when a directory on the way is missing.
    Kind KindOf(const Parts& parts);

    std::vector<std::string> List(const Parts& directory, bool directories);
    void CreateDirectory(const Parts& parts);            // with parents; an existing one is kept
    void CreateFile(const Parts& parts);                 // with parents; raises when the name exists
    void WriteFile(const Parts& parts, const std::string& data); // with parents; creates or truncates
    // Writes a new file into an existing directory; raises when the name exists.
    void WriteNewFile(const Parts& directory, const std::string& name, const std::string& data);
    std::string ReadFile(const Parts& parts);
    uint64_t FileLength(const Parts& parts);
    // The file's name as stored (letter case as it was created).
    std::string StoredName(const Parts& parts);
    void DeleteFile(const Parts& parts);
    void DeleteDirectory(const Parts& parts, bool recursive);

private:
    struct Found {
        uint32_t parent = 0;       // directory holding the entry
        std::optional<Entry> entry; // none for the root directory
    };
    uint32_t RootCluster() const { return geometry_.type == FatType::Fat32 ? geometry_.rootCluster : 0; }
    Directory Open(uint32_t cluster) { return Directory(disk_, fat_, geometry_, cluster); }
    uint32_t DirectoryCluster(const Entry& entry) const;
    // The directory named by the first count parts; raises when missing.
    uint32_t WalkDirectories(const Parts& parts, std::size_t count);
    std::optional<Found> Lookup(const Parts& parts);
    uint32_t MakeDirectories(const Parts& parts, std::size_t count);
    Entry RequireFile(const Parts& parts, uint32_t* parent = nullptr);
    void StoreData(Directory& directory, const Entry& entry, const std::string& data);
    void FreeTree(uint32_t top);
    Stamp Now() const;
    template <typename F> auto Transaction(F body) -> decltype(body());

    SectorCache& disk_;
    Geometry geometry_;
    FatTable fat_;
    TimeSource clock_;
};

} // namespace Kit::FileSystem::Fat
