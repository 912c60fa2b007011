// Placeholder until the FAT driver lands: no volumes, every operation fails.
#include "kit/Exception.h"
#include "kit/VFS.h"

namespace Kit::FileSystem {

// Empty, yet KitVFS still allocates one, so Volumes() always has an object to return a reference
// to.
class VolumeSet {};

KitVFS::KitVFS() : volumes_(std::make_unique<VolumeSet>()) {}
KitVFS::~KitVFS() = default;
void KitVFS::Initialize() {}
// There are no volumes, so the list is always empty.
std::vector<DirectoryEntry> KitVFS::GetVolumes() const { return {}; }
DirectoryEntry KitVFS::CreateDirectory(const std::string&) { throw Exception("no volume"); }
VolumeSet& KitVFS::Volumes() { return *volumes_; }

namespace VFSManager {
// Ignores allowReplace and registers nothing, so IsRegistered stays false.
void RegisterVFS(KitVFS& vfs, bool) { vfs.Initialize(); }
bool IsRegistered() { return false; }
void CreateDirectory(const std::string&) { throw Exception("no volume"); }
void CreateFile(const std::string&) { throw Exception("no volume"); }
void DeleteFile(const std::string&) { throw Exception("no volume"); }
void DeleteDirectory(const std::string&, bool) { throw Exception("no volume"); }
// The existence checks answer false instead of throwing, so code that probes for paths keeps
// running. Every other path operation throws "no volume".
bool DirectoryExists(const std::string&) { return false; }
bool FileExists(const std::string&) { return false; }
} // namespace VFSManager

namespace File {
bool Exists(const std::string& p) { return VFSManager::FileExists(p); }
std::string ReadAllText(const std::string&) { throw Exception("no volume"); }
std::vector<std::string> ReadAllLines(const std::string&) { throw Exception("no volume"); }
void WriteAllText(const std::string&, const std::string&) { throw Exception("no volume"); }
uint64_t Length(const std::string&) { throw Exception("no volume"); }
void Copy(const std::string&, const std::string&) { throw Exception("no volume"); }
} // namespace File

namespace Directory {
bool Exists(const std::string& p) { return VFSManager::DirectoryExists(p); }
std::vector<std::string> GetDirectories(const std::string&) { throw Exception("no volume"); }
std::vector<std::string> GetFiles(const std::string&) { throw Exception("no volume"); }
} // namespace Directory

} // namespace Kit::FileSystem
