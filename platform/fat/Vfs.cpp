// The virtual file system: the volumes found on the machine's disks, and the
// operations by full path that the system calls.
#include <memory>

#include "platform/fat/FatNames.h"
#include "platform/fat/FatPath.h"
#include "platform/fat/FatVolume.h"
#include "platform/fat/Partitions.h"
#include "platform/kit/Console.h"
#include "platform/kit/Exception.h"
#include "platform/kit/Machine.h"
#include "platform/kit/VFS.h"

namespace Kit::FileSystem {

using Fat::FatVolume;

// Owns the sector cache of each disk and the volumes mounted over those caches. Initialize
// replaces the whole set at once. Because volumes is declared after disks, it is destroyed first,
// before the caches its volumes were built on.
class VolumeSet {
public:
    // number is the partition's index counted across all disks, including partitions that failed
    // to mount, so the numbers can have gaps. sizeMb is rounded down.
    struct Mounted {
        int number = 0;
        uint64_t sizeMb = 0;
        std::unique_ptr<FatVolume> volume;
    };
    std::vector<std::unique_ptr<Fat::SectorCache>> disks;
    std::vector<Mounted> volumes;
    // Set by Initialize only when partition 0 carries FAT boot sector marks but failed to mount.
    // Otherwise it stays empty.
    std::string firstRefusal;

    // Searches the volumes in order. A number that was never mounted throws, for example "No
    // volume 3:".
    FatVolume& Get(int number) {
        for (Mounted& m : volumes)
            if (m.number == number) return *m.volume;
        throw Kit::Exception("No volume " + std::to_string(number) + ":");
    }
};

namespace {
// The KitVFS that every path-based call goes through. RegisterVFS sets it after Initialize
// succeeds, and that object's destructor clears it. While it is null, Resolve throws.
KitVFS* registered = nullptr;

// One reading of the clock: field by field, a stamp taken as the second
// turns over could pair one second's minute with the next one's seconds.
Kit::Machine::DateTime ClockNow() {
    // A machine without a clock gets a default-constructed DateTime.
    Kit::Machine::Clock* clock = Kit::Machine::Current().clock;
    return clock ? clock->Now() : Kit::Machine::DateTime{};
}

// Any type other than Fat12 or Fat16 is reported as FAT32.
const char* TypeName(Fat::FatType type) {
    switch (type) {
    case Fat::FatType::Fat12: return "FAT12";
    case Fat::FatType::Fat16: return "FAT16";
    default: return "FAT32";
    }
}

// One line when the start-up check repaired something, one when it found
// damage it left alone (or could not run).
void ReportCheck(int index, const Fat::CheckReport& report) {
    // The volume is named as in the mount message, for example "2:\". The three checks are
    // independent, so one report can print a repair line, a damage line and a skipped line
    // together.
    const std::string volume = std::to_string(index) + ":\\";
    if (report.Repaired())
        Kit::System::Console::WriteLine(volume + " repaired after an unclean stop: " + report.RepairText());
    if (!report.damage.empty()) {
        std::string line = volume + " has damage, left alone for a disk check: " + report.damage.front();
        // Only the first damage item is printed in full. With three items the line ends "(and 2
        // more)".
        if (report.damage.size() > 1) line += " (and " + std::to_string(report.damage.size() - 1) + " more)";
        Kit::System::Console::WriteLine(line);
    }
    if (!report.skipped.empty()) Kit::System::Console::WriteLine(volume + " needs a disk check: " + report.skipped);
}

// Whether the partition begins with a FAT boot sector's marks: a volume
// refused for what it holds, not a partition of another kind.
bool HoldsFatBootSector(Fat::SectorCache& disk, const Fat::Partition& p) {
    // A partition with zero sectors, or a failed read, counts as having no FAT marks. That way
    // this check cannot throw out of the catch block that reports the mount failure.
    try {
        return p.sectorCount != 0 && Fat::HasBootSectorMarks(disk.Read(p.firstLba));
    } catch (const std::exception&) {
        return false;
    }
}

// Holds a reference into the registered VolumeSet, so it is only usable until Initialize replaces
// that set.
struct Target {
    FatVolume& volume;
    Fat::ParsedPath path;
};

// Throws when nothing is registered, when ParsePath rejects the path, or when the path's volume is
// not mounted.
Target Resolve(const std::string& path) {
    if (!registered) throw Kit::Exception("No file system is registered");
    Fat::ParsedPath parsed = Fat::ParsePath(path);
    return Target{registered->Volumes().Get(parsed.volume), parsed};
}
} // namespace

KitVFS::KitVFS() : volumes_(std::make_unique<VolumeSet>()) {}
KitVFS::~KitVFS() {
    // Clears the registration only when it points at this object, so destroying some other KitVFS
    // leaves the registration alone.
    if (registered == this) registered = nullptr;
}

VolumeSet& KitVFS::Volumes() { return *volumes_; }

void KitVFS::Initialize() {
    // Any earlier volumes and caches are dropped here. References obtained earlier through
    // Volumes() must not be used after this.
    volumes_ = std::make_unique<VolumeSet>();
    // The count runs across all disks, so the first partition of the second disk follows the last
    // partition of the first.
    int number = 0;
    if (Kit::Machine::Current().disks.empty()) Kit::System::Console::WriteLine("No disk found");
    for (Kit::Machine::BlockDevice* device : Kit::Machine::Current().disks) {
        if (!device) continue;
        auto cache = std::make_unique<Fat::SectorCache>(*device);
        std::vector<Fat::Partition> partitions;
        try {
            // When the table cannot be read, the error is printed, then "No partitions found" is
            // printed as well, and the cache is still kept.
            partitions = Fat::ReadPartitions(*cache);
        } catch (const std::exception& e) {
            Kit::System::Console::WriteLine(std::string("Disk unreadable: ") + e.what());
        }
        if (partitions.empty()) Kit::System::Console::WriteLine("No partitions found on disk");
        for (const Fat::Partition& p : partitions) {
            // The number is taken before the mount is attempted, so a partition that fails still
            // uses one up.
            const int index = number++;
            // Integer arithmetic rounds down, so a partition smaller than 1 MB shows as 0 MB.
            const uint64_t sizeMb = p.sectorCount * Kit::Machine::BlockDevice::SectorSize / 1024 / 1024;
            std::string line = "Partition " + std::to_string(index) + ": type 0x";
            const char* hex = "0123456789ABCDEF";
            // The type is printed as two uppercase hex digits. For example, type 12 gives hex[0]
            // then hex[12], which is "0C".
            line += hex[p.type >> 4];
            line += hex[p.type & 15];
            line += ", " + std::to_string(sizeMb) + " MB";
            try {
                auto volume = std::make_unique<FatVolume>(*cache, p.firstLba, p.sectorCount, ClockNow);
                line += std::string(", ") + TypeName(volume->Type()) + " mounted as " + std::to_string(index) + ":\\";
                Kit::System::Console::WriteLine(line);
                // Clearing the line after it is printed means the print after the try block only
                // fires for a partition that was not mounted.
                line.clear();
                ReportCheck(index, volume->StartCheck());
                // A volume is added only after its start check has run and been reported.
                volumes_->volumes.push_back(VolumeSet::Mounted{index, sizeMb, std::move(volume)});
            } catch (const std::exception& e) {
                line += std::string(", not mounted (") + e.what() + ")";
                // Only partition number 0 is recorded, and only when it actually holds FAT boot
                // sector marks.
                if (index == 0 && HoldsFatBootSector(*cache, p)) volumes_->firstRefusal = line;
            }
            if (!line.empty()) Kit::System::Console::WriteLine(line);
        }
        // The cache is kept even when the disk had no partitions or none of them mounted.
        volumes_->disks.push_back(std::move(cache));
    }
}

const std::string& KitVFS::FirstRefusal() const { return volumes_->firstRefusal; }

// Lists the mounted volumes in mount order, each named like "0:\" with its size in MB. The flag is
// true here, as in CreateDirectory's result, while GetFileEntries sets it to false for files.
std::vector<DirectoryEntry> KitVFS::GetVolumes() const {
    std::vector<DirectoryEntry> list;
    for (const VolumeSet::Mounted& m : volumes_->volumes)
        list.push_back(DirectoryEntry{std::to_string(m.number) + ":\\", m.sizeMb, true});
    return list;
}

// Works on this object's own volumes, not the registered ones. The returned name is the last path
// part, or the volume's root name such as "1:\" when the path has no parts.
DirectoryEntry KitVFS::CreateDirectory(const std::string& path) {
    Fat::ParsedPath parsed = Fat::ParsePath(path);
    volumes_->Get(parsed.volume).CreateDirectory(parsed.parts);
    std::string name = parsed.parts.empty() ? std::to_string(parsed.volume) + ":\\" : parsed.parts.back();
    return DirectoryEntry{name, 0, true};
}

namespace VFSManager {

void RegisterVFS(KitVFS& vfs, bool allowReplace) {
    // Registering again without allowReplace throws, even for the same object.
    if (registered && !allowReplace) throw Kit::Exception("A file system is already registered");
    // Initialize runs before the pointer is stored, so if it throws, the previous registration
    // stays in place.
    vfs.Initialize();
    registered = &vfs;
}

// Does nothing when no file system is registered. It is called from Stop in Headless.cpp.
void MarkVolumesClean() noexcept {
    if (!registered) return;
    for (VolumeSet::Mounted& m : registered->Volumes().volumes) m.volume->MarkClean();
}

void CreateDirectory(const std::string& path) {
    Target t = Resolve(path);
    t.volume.CreateDirectory(t.path.parts);
}

void CreateFile(const std::string& path) {
    Target t = Resolve(path);
    // A file path may not end in a separator, although CreateDirectory accepts one.
    if (t.path.endsWithSeparator) throw Kit::Exception("A file name cannot end in a separator: " + path);
    t.volume.CreateFile(t.path.parts);
}

void DeleteFile(const std::string& path, OldContents old) {
    Target t = Resolve(path);
    t.volume.DeleteFile(t.path.parts, old);
}

void DeleteDirectory(const std::string& path, bool recursive) {
    Target t = Resolve(path);
    t.volume.DeleteDirectory(t.path.parts, recursive);
}

bool DirectoryExists(const std::string& path) {
    // Any failure reads as false: no registration, a bad path, an unmounted volume, or an
    // exception from KindOf.
    try {
        Target t = Resolve(path);
        return t.volume.KindOf(t.path.parts) == FatVolume::Kind::Directory;
    } catch (const std::exception&) {
        return false;
    }
}

bool FileExists(const std::string& path) {
    try {
        Target t = Resolve(path);
        // A volume root, or any path ending in a separator, is never a file.
        if (t.path.endsWithSeparator || t.path.parts.empty()) return false;
        return t.volume.KindOf(t.path.parts) == FatVolume::Kind::File;
    } catch (const std::exception& e) {
        // Unlike DirectoryExists, this prints the exception. If the console itself throws, that is
        // swallowed so the function still returns false.
        try {
            Kit::System::Console::WriteLine(std::string("Exception occurred: ") + e.what());
        } catch (...) {
        }
        return false;
    }
}

} // namespace VFSManager

// Compares the parsed volume and parts, folding each part with FoldCase. If either path fails to
// parse, the result is false, even for two identical strings.
bool SamePath(const std::string& a, const std::string& b) {
    try {
        const Fat::ParsedPath first = Fat::ParsePath(a), second = Fat::ParsePath(b);
        if (first.volume != second.volume || first.parts.size() != second.parts.size()) return false;
        for (std::size_t i = 0; i < first.parts.size(); ++i)
            if (Fat::FoldCase(first.parts[i]) != Fat::FoldCase(second.parts[i])) return false;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

namespace File {

bool Exists(const std::string& path) { return VFSManager::FileExists(path); }

std::string ReadAllText(const std::string& path) {
    Target t = Resolve(path);
    return t.volume.ReadFile(t.path.parts);
}

// CR, LF and CR LF each end a line, so "a\r\nb\n\nc" gives a, b, an empty line, then c. An
// unterminated last line is kept only if it is not empty, so text ending in a newline adds no
// empty line at the end.
std::vector<std::string> ReadAllLines(const std::string& path) {
    const std::string text = ReadAllText(path);
    std::vector<std::string> lines;
    std::string line;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(line);
            line.clear();
            // The LF of a CR LF pair is skipped so the pair ends only one line.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            line.push_back(c);
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

void WriteAllText(const std::string& path, const std::string& text, OldContents old) {
    Target t = Resolve(path);
    if (t.path.endsWithSeparator) throw Kit::Exception("A file name cannot end in a separator: " + path);
    t.volume.WriteFile(t.path.parts, text, old);
}

uint64_t Length(const std::string& path) {
    Target t = Resolve(path);
    return t.volume.FileLength(t.path.parts);
}

// destinationDirectory names a folder; the new file takes the source's name from the reader. Both
// paths are resolved before the source is opened, so an unmounted destination fails before any
// reading.
void Copy(const std::string& sourceFile, const std::string& destinationDirectory) {
    Target source = Resolve(sourceFile);
    Target destination = Resolve(destinationDirectory);
    // Streamed: the copy never holds more than a run of the file.
    Fat::FileReader reader = source.volume.OpenFile(source.path.parts);
    destination.volume.WriteNewFile(destination.path.parts, reader.Name(), reader);
}

} // namespace File

namespace Directory {

bool Exists(const std::string& path) { return VFSManager::DirectoryExists(path); }

// The flag chooses subdirectories (true) or files (false).
std::vector<std::string> GetDirectories(const std::string& path) {
    Target t = Resolve(path);
    return t.volume.List(t.path.parts, true);
}

std::vector<std::string> GetFiles(const std::string& path) {
    Target t = Resolve(path);
    return t.volume.List(t.path.parts, false);
}

std::vector<DirectoryEntry> GetFileEntries(const std::string& path) {
    Target t = Resolve(path);
    std::vector<DirectoryEntry> files;
    // The returned list of names is ignored. The entries are gathered through the callback, each
    // with its name and size.
    t.volume.List(t.path.parts, false, [&](const Fat::Entry& e) { files.push_back(DirectoryEntry{e.name, e.size, false}); });
    return files;
}

} // namespace Directory

} // namespace Kit::FileSystem
