// Version constants and well-known paths; the about and system information
// screens that show them are Screens'.
#pragma once
#include <string>

// These constants keep the upper-case names the system has always given them;
// every other constant, here and in the platform, is named in PascalCase.
class OSInfo {
public:
    static const std::string OS_VERSION;
    static const std::string OS_BUILD;
    static const std::string OS_COPYRIGHT;
    static const std::string OS_RELEASE;

    class Path {
    public:
        static const std::string NORVIXOS_DIRECTORY;
        static const std::string VERSION_FILE;
        static const std::string CONF_DIRECTORY;
        static const std::string USER_CONF_DIRECTORY;
        static const std::string NETWORK_CONF_FILE;

        // A file of the configuration directory: the directory, a backslash
        // and the name. The doubled backslash is an empty part lookups skip.
        static std::string ConfFile(const std::string& name) { return CONF_DIRECTORY + "\\" + name; }
        // Host name, root password and language.
        static std::string SystemConfFile() { return ConfFile("system.conf"); }
    };
};
