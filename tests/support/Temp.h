// Scratch space for tests that hand images to the standard tools: a fresh
// directory under /tmp, removed with everything in it when it goes.
#pragma once
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "tests/support/Tools.h"

namespace TestSupport {

class TempDirectory {
public:
    // name: what the directory is called before its random ending.
    explicit TempDirectory(const std::string& name) {
        std::string pattern = "/tmp/" + name + ".XXXXXX";
        if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a directory in /tmp");
        path = pattern;
    }
    ~TempDirectory() { Shell("rm -rf " + path); }
    TempDirectory(const TempDirectory&) = delete;
    TempDirectory& operator=(const TempDirectory&) = delete;

    std::string path;
};

} // namespace TestSupport
