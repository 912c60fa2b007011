// The hosted machine's devices shared by both front ends.
#include "platform/hosted/Board.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/random.h>
#include <unistd.h>

#include "platform/kit/Exception.h"

namespace Hosted {

// getrandom may return fewer bytes than asked, so this loops until the span is full. EINTR
// retries; any other error throws. An empty span makes no call at all.
void HostEntropy::Fill(std::span<uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw Kit::Exception(std::string("The random source failed: ") + std::strerror(errno));
        }
        done += static_cast<std::size_t>(n);
    }
}

namespace {
// A function-local static: RememberCommandLine fills it and Restart reads it.
std::vector<std::string>& CommandLine() {
    static std::vector<std::string> args;
    return args;
}

void CloseFilesAbove2() {
    // Collect first: closing while reading the directory would disturb it.
    std::vector<int> fds;
    if (DIR* dir = opendir("/proc/self/fd")) {
        // The listing includes the descriptor of the directory being read. It is skipped here
        // because closedir closes it.
        const int own = dirfd(dir);
        while (dirent* e = readdir(dir)) {
            if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
            int fd = std::atoi(e->d_name);
            if (fd > 2 && fd != own) fds.push_back(fd);
        }
        closedir(dir);
    } else {
        // Without /proc, every number from 3 to 1023 is tried. Closing a number that is not open
        // simply fails.
        for (int fd = 3; fd < 1024; ++fd) fds.push_back(fd);
    }
    for (int fd : fds) close(fd);
}
} // namespace

void RememberCommandLine(int argc, char** argv) {
    CommandLine().assign(argv, argv + argc);
}

void Restart() {
    CloseFilesAbove2();
    std::vector<char*> argv;
    // execv takes non-const char*; the strings stay alive in the static vector.
    for (auto& a : CommandLine()) argv.push_back(a.data());
    argv.push_back(nullptr);
    // execv returns only on failure. "/proc/self/exe" is the running program's own file.
    execv("/proc/self/exe", argv.data());
    const std::string message = std::string("norvix: cannot restart: ") + std::strerror(errno) + "\n";
    WriteAll(2, message);
    // _exit ends the process without running static destructors.
    _exit(1);
}

bool WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace Hosted
