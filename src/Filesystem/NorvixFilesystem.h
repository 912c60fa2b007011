// The file commands: registration and boot log, vol, ls, cd, mkdir, mkfile,
// rmdir, rmfile, cp and edit.
#pragma once
#include <string>

#include "platform/kit/VFS.h"

struct CommandLine; // src/Command.h

class NorvixFilesystem {
public:
    static Kit::FileSystem::KitVFS& Task();

    static void Init();
    static void PrintVolumes();
    static void ls();
    static void cd(const CommandLine& command);
    static void mkdir(const CommandLine& command);
    static void mkfile(const CommandLine& command);
    static void rmdir(const CommandLine& command);
    static void rmfile(const CommandLine& command);
    static void cp(const CommandLine& command);
    static void edit(const CommandLine& command);
};
