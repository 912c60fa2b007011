// The headless machine: keys from a script on standard input, the transcript
// on standard output, beeps on standard error, and a virtual clock, so that
// runs are deterministic and pauses cost no real time.
#pragma once
#include <string>

#include "platform/hosted/Keys.h"
#include "platform/hosted/Options.h"
#include "platform/kit/Machine.h"

namespace Hosted {

// Exit statuses of the headless machine.
enum HeadlessStatus : int {
    PoweredOffStatus = 0,
    BadUsageStatus = 1,
    HaltedStatus = 2,
    KeysExhaustedStatus = 3,
    KeysExhaustedAfterIgnoredPowerOffStatus = 4,
};

class HeadlessMachine : public Kit::Machine::Keyboard,
                        public Kit::Machine::Display,
                        public Kit::Machine::Clock,
                        public Kit::Machine::PowerControl {
public:
    // keysFd is read one byte at a time; the transcript goes to outFd, beeps
    // to errFd.
    HeadlessMachine(const Options& options, int keysFd = 0, int outFd = 1, int errFd = 2);

    void Attach(Kit::Machine::Board& board);
    // A wait for a key also ends (without a key) when frames are readable
    // on fd, the network card's.
    void WatchFrames(int fd) { framesFd_ = fd; }

    std::optional<KeyEvent> Poll(int timeoutMs) override;

    void Refresh(const Kit::System::TextScreen& screen) override;
    void RowDiscarded(const Kit::System::TextScreen& screen, int row) override;
    void Beep(int frequencyHz, int durationMs) override;

    uint64_t Milliseconds() override;
    Kit::Machine::DateTime Now() override;

    void PowerOff() override;
    [[noreturn]] void Reboot() override;
    [[noreturn]] void Stop(Kit::Machine::StopReason reason) override;

private:
    int ReadByte();
    // The final screen (and its colours) at the end of the transcript.
    void WriteFinalScreen();
    [[noreturn]] void Exit(int status);

    Options options_;
    int keysFd_, outFd_, errFd_;
    int framesFd_ = -1;
    KeyScriptReader keys_;
    uint64_t virtualMs_ = 0;
    bool powerOffIgnored_ = false;
    const Kit::System::TextScreen* screen_ = nullptr;
};

} // namespace Hosted
