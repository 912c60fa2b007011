// Full paths of the virtual file system: "N:" then names separated by
// backslashes or slashes; empty names are dropped.
#include "platform/fat/FatPath.h"

#include "platform/kit/Exception.h"

namespace Kit::FileSystem::Fat {

ParsedPath ParsePath(const std::string& path) {
    ParsedPath result;
    std::size_t i = 0;
    long volume = 0;
    while (i < path.size() && path[i] >= '0' && path[i] <= '9' && i < 6) volume = volume * 10 + (path[i++] - '0');
    if (i == 0 || i >= path.size() || path[i] != ':')
        throw Kit::Exception("The path \"" + path + "\" does not start with a volume such as 0:");
    result.volume = static_cast<int>(volume);
    std::string part;
    for (++i; i < path.size(); ++i) {
        char c = path[i];
        if (c == '\\' || c == '/') {
            if (!part.empty()) result.parts.push_back(part);
            part.clear();
        } else {
            part.push_back(c);
        }
    }
    if (!part.empty()) result.parts.push_back(part);
    result.endsWithSeparator = !path.empty() && (path.back() == '\\' || path.back() == '/');
    return result;
}

} // namespace Kit::FileSystem::Fat
