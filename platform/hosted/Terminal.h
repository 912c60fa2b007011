// The terminal machine: the 80x25 screen drawn in an ANSI terminal (its
// alternate screen, in raw mode), keys decoded from what the terminal sends,
// the bell for beeps, and the real clock.
#pragma once
#include <string>

#include "platform/hosted/Options.h"
#include "platform/hosted/Render.h"
#include "platform/hosted/TerminalKeys.h"
#include "platform/kit/Machine.h"

namespace Hosted {

// Exit statuses of the terminal machine. The ways of pulling the power cord
// end as a shell reports a process ended by that signal, so that a script
// tells them from a power-off.
enum TerminalStatus : int {
    TerminalPoweredOff = 0,
    TerminalBadUsage = 1,
    TerminalHalted = 2,
    TerminalHungUp = 128 + 1,     // SIGHUP, or the terminal went away
    TerminalCtrlC = 128 + 2,      // Ctrl-C (or SIGINT)
    TerminalTerminated = 128 + 15, // SIGTERM
};

class TerminalMachine : public Kit::Machine::Keyboard,
                        public Kit::Machine::Display,
                        public Kit::Machine::Clock,
                        public Kit::Machine::PowerControl {
public:
    explicit TerminalMachine(const Options& options);
    ~TerminalMachine() override;

    // Checks that both standard input and output are a terminal; otherwise
    // returns a message for the user. (A window below 80x25 is no reason to
    // refuse: the machine waits until it is large enough.)
    static std::string Unsuitable();

    // Takes over the terminal (raw mode, alternate screen) until the machine
    // ends; a crash or a signal that ends the machine gives it back first.
    // Returns once the window is at least 80x25.
    void Begin();
    void Attach(Kit::Machine::Board& board);
    // A wait for a key also ends (without a key) when frames are readable
    // on fd, the network card's.
    void WatchFrames(int fd) { framesFd_ = fd; }

    std::optional<KeyEvent> Poll(int timeoutMs) override;

    void Refresh(const Kit::System::TextScreen& screen) override;
    void Beep(int frequencyHz, int durationMs) override;

    uint64_t Milliseconds() override;
    Kit::Machine::DateTime Now() override;
    void RestUntilNextSecond() override;

    void PowerOff() override;
    [[noreturn]] void Reboot() override;
    [[noreturn]] void Stop(Kit::Machine::StopReason reason) override;

private:
    // What ReadByte gives besides a byte.
    enum : int { Gone = -1, TimedOut = -2, Woken = -3, FramesWaiting = -4 };
    // Waits for one byte from the terminal until the deadline (on the
    // monotonic clock; NoDeadline waits without limit). A resize ends the
    // wait early (Woken) unless ignoreResize; so do frames to be read
    // (FramesWaiting) when watchFrames.
    int ReadByte(uint64_t deadline, bool ignoreResize = false, bool watchFrames = false);
    // Hands a byte to the key decoder, with the rest of an escape sequence;
    // Ctrl-C and a vanished terminal end the machine here.
    void Take(int byte);
    // After a resize: below 80x25 only a notice is shown; otherwise the
    // screen is drawn afresh.
    void Resized();
    // Shows the notice until the window is large enough; keys typed
    // meanwhile wait for the system.
    void WaitForRoom();
    void ShowNotice(int columns, int rows);
    void Draw(const Kit::System::TextScreen& screen);
    [[noreturn]] void End(int status, const std::string& after = {});

    Options options_;
    TerminalKeyDecoder decoder_;
    TerminalRenderer renderer_;
    long long secondsOffset_ = 0;
    uint64_t startMs_ = 0;
    const Kit::System::TextScreen* screen_ = nullptr;
    // The window is below 80x25: only a notice is shown until it grows.
    bool tooSmall_ = false;
    int framesFd_ = -1;
};

} // namespace Hosted
