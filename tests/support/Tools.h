// The standard FAT tools as the unit tests' oracle: running a command, and
// skipping (by hand) or failing (under CI=true) when the tools are missing.
#pragma once
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace TestSupport {

// Runs a shell command; its output and standard error, and its exit status.
inline std::string Shell(const std::string& command, int* status = nullptr) {
    std::string out;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    int rc = pclose(pipe);
    if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

// A tool's output as its lines, without their ends.
inline std::vector<std::string> Lines(const std::string& out) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < out.size()) {
        std::size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        lines.push_back(out.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

inline bool HaveFatTools() {
    int status = 0;
    Shell("command -v mkfs.fat && command -v fsck.fat && command -v mtype && command -v sfdisk", &status);
    return status == 0;
}

} // namespace TestSupport

#define REQUIRE_TOOLS()                                                                   \
    do {                                                                                  \
        if (!TestSupport::HaveFatTools()) {                                               \
            const char* ci = std::getenv("CI");                                           \
            if (ci && std::string(ci) == "true") FAIL() << "FAT tools missing under CI";  \
            GTEST_SKIP() << "mkfs.fat, fsck.fat, mtools or sfdisk missing";               \
        }                                                                                 \
    } while (0)
