#include "platform/hosted/Headless.h"

#include <cerrno>
#include <poll.h>
#include <stdexcept>
#include <unistd.h>

#include "platform/hosted/Board.h"
#include "platform/hosted/Render.h"
#include "platform/kit/TextScreen.h"
#include "platform/kit/VFS.h"

namespace Hosted {

using Kit::Machine::StopReason;
using Kit::System::TextScreen;

HeadlessMachine::HeadlessMachine(const Options& options, int keysFd, int outFd, int errFd)
    : options_(options), keysFd_(keysFd), outFd_(outFd), errFd_(errFd), keys_([this] { return ReadByte(); }) {}

void HeadlessMachine::Attach(Kit::Machine::Board& board) {
    board.keyboard = this;
    board.display = this;
    board.clock = this;
    board.power = this;
}

int HeadlessMachine::ReadByte() {
    unsigned char b;
    for (;;) {
        ssize_t n = read(keysFd_, &b, 1);
        if (n == 1) return b;
        if (n < 0 && errno == EINTR) continue;
        return -1;
    }
}

std::optional<KeyEvent> HeadlessMachine::Poll(int timeoutMs) {
    pollfd p[2] = {{keysFd_, POLLIN, 0}, {framesFd_, POLLIN, 0}};
    int ready;
    do {
        // Negative: until the script has more, or a frame comes.
        ready = poll(p, framesFd_ >= 0 ? 2 : 1, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) return std::nullopt;
    // A frame waits and no key: the system sees to the frame first.
    if (!p[0].revents) return std::nullopt;
    std::optional<KeyEvent> key;
    try {
        key = keys_.Next();
    } catch (const std::invalid_argument& e) {
        WriteAll(errFd_, std::string("norvix: ") + e.what() + "\n");
        WriteFinalScreen();
        Exit(BadUsageStatus);
    }
    if (!key) Stop(StopReason::KeysExhausted);
    return key;
}

void HeadlessMachine::Refresh(const TextScreen& screen) { screen_ = &screen; }

void HeadlessMachine::RowDiscarded(const TextScreen& screen, int row) {
    screen_ = &screen;
    // Written at once, so a machine that dies still leaves its transcript.
    WriteAll(outFd_, RowText(screen, row) + "\n");
}

void HeadlessMachine::Beep(int frequencyHz, int durationMs) {
    WriteAll(errFd_, "beep " + std::to_string(frequencyHz) + " " + std::to_string(durationMs) + "\n");
    if (durationMs > 0) virtualMs_ += static_cast<uint64_t>(durationMs);
}

// Every reading of the clock moves it on by a millisecond: a loop that waits
// for the clock ends after as many readings as it waits milliseconds.
uint64_t HeadlessMachine::Milliseconds() { return virtualMs_++; }

Kit::Machine::DateTime HeadlessMachine::Now() {
    const uint64_t seconds = static_cast<uint64_t>(options_.rtcSecond.value_or(0)) + virtualMs_++ / 1000;
    Kit::Machine::DateTime t;
    t.year = 2024;
    t.month = 1;
    t.day = 1;
    t.hour = static_cast<int>((12 + seconds / 3600) % 24);
    t.minute = static_cast<int>(seconds / 60 % 60);
    t.second = static_cast<int>(seconds % 60);
    return t;
}

void HeadlessMachine::PowerOff() {
    if (options_.ignorePowerOff) {
        powerOffIgnored_ = true;
        return;
    }
    Stop(StopReason::PoweredOff);
}

void HeadlessMachine::Reboot() {
    // The restart wipes the screen: its rows join the transcript.
    WriteAll(outFd_, ScreenText(screen_ ? *screen_ : Kit::System::Screen()));
    Restart();
}

void HeadlessMachine::Stop(StopReason reason) {
    // The keys ran out while the system waited for one: no operation is under
    // way, so the volumes are left clean, as by a power-off.
    if (reason == StopReason::KeysExhausted) Kit::FileSystem::VFSManager::MarkVolumesClean();
    WriteFinalScreen();
    switch (reason) {
    case StopReason::PoweredOff: Exit(PoweredOffStatus);
    case StopReason::Halted: Exit(HaltedStatus);
    case StopReason::KeysExhausted:
        Exit(powerOffIgnored_ ? KeysExhaustedAfterIgnoredPowerOffStatus : KeysExhaustedStatus);
    }
    Exit(HaltedStatus);
}

void HeadlessMachine::WriteFinalScreen() {
    const TextScreen& screen = screen_ ? *screen_ : Kit::System::Screen();
    std::string text = ScreenText(screen);
    if (options_.colors) {
        for (int r = 0; r < TextScreen::Rows; ++r) text += RowColors(screen, r) + "\n";
    }
    WriteAll(outFd_, text);
}

void HeadlessMachine::Exit(int status) { _exit(status); }

} // namespace Hosted
