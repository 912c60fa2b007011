// The terminal machine: the 80x25 screen drawn in an ANSI terminal (its
// alternate screen, in raw mode), keys decoded from what the terminal sends,
// the bell for beeps, and the real clock.
#pragma once
#include <string>

#include "Options.h"
#include "Render.h"
#include "TerminalKeys.h"
#include "platform/kit/Machine.h"

namespace Hosted {

class TerminalMachine : public Kit::Machine::Keyboard,
                        public Kit::Machine::Display,
                        public Kit::Machine::Clock,
                        public Kit::Machine::PowerControl {
public:
    explicit TerminalMachine(const Options& options);
    ~TerminalMachine() override;

    // Checks that both standard input and output are a terminal of at least
    // 80x25; otherwise returns a message for the user.
    static std::string Unsuitable();

    // Takes over the terminal (raw mode, alternate screen) until the machine
    // ends; a crash signal gives it back first.
    void Begin();
    void Attach(Kit::Machine::Board& board);

    std::optional<KeyEvent> Poll(int timeoutMs) override;

    void Refresh(const Kit::System::TextScreen& screen) override;
    void Beep(int frequencyHz, int durationMs) override;

    uint64_t Milliseconds() override;
    Kit::Machine::DateTime Now() override;

    void PowerOff() override;
    [[noreturn]] void Reboot() override;
    [[noreturn]] void Stop(Kit::Machine::StopReason reason) override;

private:
    int ReadByte(int timeoutMs);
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
};

} // namespace Hosted
