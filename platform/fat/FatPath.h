// Full paths of the virtual file system: "N:" then names separated by
// backslashes or slashes; empty names are dropped.
#pragma once
#include <string>
#include <vector>

namespace Kit::FileSystem::Fat {

struct ParsedPath {
    int volume = 0;
    std::vector<std::string> parts;
    bool endsWithSeparator = false;
};

// Raises when the path does not start with a volume ("0:").
ParsedPath ParsePath(const std::string& path);

} // namespace Kit::FileSystem::Fat
