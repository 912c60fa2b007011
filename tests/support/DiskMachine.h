// A started machine over one disk for the file-system tests: a fixed clock,
// the file system registered (the start-up check runs here, and what it
// printed is kept in bootText, long lines joined again at their 80-column
// wrap for searching); destroyed, it unmounts (marks the volume clean) and
// leaves no board behind.
#pragma once
#include <memory>
#include <string>

#include "platform/kit/Console.h"
#include "platform/kit/Machine.h"
#include "platform/kit/VFS.h"
#include "tests/support/Clock.h"
#include "tests/support/Screen.h"

namespace TestSupport {

class DiskMachine {
public:
    explicit DiskMachine(Kit::Machine::BlockDevice& disk) {
        board_.clock = &clock_;
        board_.disks = {&disk};
        Kit::Machine::Install(board_);
        Kit::System::Console::Clear();
        vfs_ = std::make_unique<Kit::FileSystem::KitVFS>();
        Kit::FileSystem::VFSManager::RegisterVFS(*vfs_, true);
        bootText = ScreenText();
        for (std::size_t at = 0; (at = bootText.find('\n', at)) != std::string::npos;)
            if (at == 80 || (at > 80 && bootText.rfind('\n', at - 1) == at - 81)) bootText.erase(at, 1);
            else ++at;
    }
    ~DiskMachine() {
        vfs_.reset();
        static Kit::Machine::Board nothing;
        Kit::Machine::Install(nothing);
    }
    DiskMachine(const DiskMachine&) = delete;
    DiskMachine& operator=(const DiskMachine&) = delete;

    bool Mounted() const { return !vfs_->GetVolumes().empty(); }

    std::string bootText;

private:
    TestClocks::FakeClock clock_{{2026, 12, 14, 10, 30, 42}};
    Kit::Machine::Board board_;
    std::unique_ptr<Kit::FileSystem::KitVFS> vfs_;
};

} // namespace TestSupport
