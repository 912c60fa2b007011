#include "Filesystem/NorvixFilesystem.h"

Kit::FileSystem::KitVFS& NorvixFilesystem::Task() {
    static Kit::FileSystem::KitVFS task;
    return task;
}

void NorvixFilesystem::Init() {}
void NorvixFilesystem::PrintVolumes() {}
void NorvixFilesystem::ls() {}
void NorvixFilesystem::cd(const std::string&) {}
void NorvixFilesystem::mkdir(const std::string&) {}
void NorvixFilesystem::mkfile(const std::string&) {}
void NorvixFilesystem::rmdir(const std::string&) {}
void NorvixFilesystem::rmfile(const std::string&) {}
void NorvixFilesystem::cp(const std::string&) {}
void NorvixFilesystem::edit(const std::string&) {}
