// The file commands: registration and boot log, vol, ls, cd, mkdir, mkfile,
// rmdir, rmfile, cp and edit.
#pragma once
#include <string>

#include "platform/kit/VFS.h"

class NorvixFilesystem {
public:
    static Kit::FileSystem::KitVFS& Task();

    static void Init();
    static void PrintVolumes();
    static void ls();
    static void cd(const std::string& line);
    static void mkdir(const std::string& line);
    static void mkfile(const std::string& line);
    static void rmdir(const std::string& line);
    static void rmfile(const std::string& line);
    static void cp(const std::string& line);
    static void edit(const std::string& line);
};
