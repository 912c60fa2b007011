#include "platform/hosted/Terminal.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "platform/hosted/Board.h"
#include "platform/kit/TextScreen.h"
#include "platform/kit/VFS.h"

namespace Hosted {

using Kit::Machine::StopReason;
using Kit::System::TextScreen;

namespace {

constexpr uint64_t NoDeadline = UINT64_MAX;


// The terminal as it was before the machine took it over. Kept in plain
// statics: the signal handlers must reach them without allocating.
termios savedMode;
volatile sig_atomic_t taken = 0;
volatile sig_atomic_t resized = 0;
// Written to by the signal handlers so that a wait in poll() ends at once.
int wakeRead = -1;
int wakeWrite = -1;

const char enterSequence[] = "\x1b[?1049h\x1b[?7l\x1b[1;25r\x1b[0m\x1b[2J";
const char leaveSequence[] = "\x1b[0m\x1b[r\x1b[?7h\x1b[?25h\x1b[?1049l";

// Only async-signal-safe calls: it runs inside the signal handlers too.
// Keys typed but not yet read are dropped (they must not reach the shell),
// unless the machine restarts and reads them itself (TCSADRAIN).
void GiveBack(int when = TCSAFLUSH) {
    if (!taken) return;
    taken = 0;
    ssize_t ignored = write(1, leaveSequence, sizeof leaveSequence - 1);
    (void)ignored;
    tcsetattr(0, when, &savedMode);
}

void OnCrash(int sig) {
    GiveBack();
    signal(sig, SIG_DFL);
    raise(sig);
}

// The line each way of pulling the cord leaves on standard error.
const char ctrlCLine[] = "norvix: switched off by Ctrl-C; anything not saved is lost\n";
const char interruptLine[] = "norvix: interrupted (SIGINT): switched off; anything not saved is lost\n";
const char terminateLine[] = "norvix: terminated (SIGTERM): switched off; anything not saved is lost\n";
const char hangUpLine[] = "norvix: the terminal hung up: switched off; anything not saved is lost\n";

// A hang-up, SIGTERM or SIGINT is the power cord: the machine stops where it
// is (the disk survives that, as it survives a power cut), the terminal is
// given back and the way it ended is told.
void OnSwitchOff(int sig) {
    GiveBack();
    const char* line = sig == SIGHUP ? hangUpLine : sig == SIGTERM ? terminateLine : interruptLine;
    std::size_t length = 0;
    while (line[length]) ++length;
    ssize_t ignored = write(2, line, length);
    (void)ignored;
    _exit(sig == SIGHUP ? TerminalHungUp : sig == SIGTERM ? TerminalTerminated : TerminalCtrlC);
}

void Wake() {
    const int saved = errno;
    const char byte = 0;
    ssize_t ignored = write(wakeWrite, &byte, 1);
    (void)ignored;
    errno = saved;
}

void OnResize(int) {
    resized = 1;
    Wake();
}

void DrainWakes() {
    char buffer[64];
    while (read(wakeRead, buffer, sizeof buffer) > 0) {
    }
}

bool TerminalSize(int& columns, int& rows) {
    winsize ws{};
    if (ioctl(1, TIOCGWINSZ, &ws) != 0) return false;
    columns = ws.ws_col;
    rows = ws.ws_row;
    return true;
}

uint64_t MonotonicMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

// Milliseconds from now to the deadline for poll(): -1 for none, 0 once passed.
int PollTimeout(uint64_t deadline) {
    if (deadline == NoDeadline) return -1;
    const uint64_t now = MonotonicMs();
    if (now >= deadline) return 0;
    return static_cast<int>(std::min<uint64_t>(deadline - now, 1000 * 1000));
}

} // namespace

TerminalMachine::TerminalMachine(const Options& options) : options_(options), startMs_(MonotonicMs()) {
    if (options_.rtcSecond) {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts); // the clock Now() reads
        const time_t now = ts.tv_sec;
        tm local{};
        localtime_r(&now, &local);
        secondsOffset_ = *options_.rtcSecond - local.tm_sec;
    }
}

TerminalMachine::~TerminalMachine() { GiveBack(); }

std::string TerminalMachine::Unsuitable() {
    if (!isatty(0) || !isatty(1)) {
        return "norvix: standard input and output must be a terminal (or use --headless; see --help)";
    }
    return {};
}

void TerminalMachine::Begin() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
        wakeRead = fds[0];
        wakeWrite = fds[1];
    }
    tcgetattr(0, &savedMode);
    termios raw = savedMode;
    // Raw input: every key as it is pressed, Ctrl-C included (it comes as a
    // byte and switches the machine off). Output untouched but for CR LF,
    // which the renderer never relies on.
    raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cflag |= CS8;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    for (int sig : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGQUIT}) signal(sig, OnCrash);
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) signal(sig, OnSwitchOff);
    signal(SIGWINCH, OnResize);
    // Keys typed while a restarting machine was away are kept for it.
    tcsetattr(0, TCSADRAIN, &raw);
    taken = 1;
    WriteAll(1, enterSequence);
    // The window may be too small already (or have shrunk since a restart).
    Resized();
    WaitForRoom();
}

void TerminalMachine::Attach(Kit::Machine::Board& board) {
    board.keyboard = this;
    board.display = this;
    board.clock = this;
    board.power = this;
}

int TerminalMachine::ReadByte(uint64_t deadline, bool ignoreResize, bool watchFrames) {
    for (;;) {
        // A missing wake pipe or frame descriptor (-1) is skipped by poll().
        pollfd p[3] = {{0, POLLIN, 0}, {wakeRead, POLLIN, 0}, {watchFrames ? framesFd_ : -1, POLLIN, 0}};
        const int ready = poll(p, 3, PollTimeout(deadline));
        if (ready == 0) return TimedOut;
        if (ready < 0 && errno != EINTR) return Gone;
        if (ready > 0 && p[1].revents) DrainWakes();
        if (ready > 0 && p[0].revents) {
            unsigned char b;
            const ssize_t n = read(0, &b, 1);
            if (n == 1) return b;
            if (n == 0 || (errno != EINTR && errno != EAGAIN)) return Gone;
        }
        if (resized && !ignoreResize) return Woken;
        if (ready > 0 && p[2].revents) return FramesWaiting;
    }
}

void TerminalMachine::Take(int byte) {
    for (;;) {
        // Read while the system waits for a key, between two operations: the
        // disk is as the last one left it, so it is marked clean.
        if (byte == Gone || byte == 3) Kit::FileSystem::VFSManager::MarkVolumesClean();
        if (byte == Gone) End(TerminalHungUp, hangUpLine);
        if (byte == 3) End(TerminalCtrlC, ctrlCLine); // Ctrl-C: the power cord
        if (byte >= 0) decoder_.Feed(static_cast<unsigned char>(byte));
        if (!decoder_.Pending()) return;
        // The rest of an escape sequence follows soon; a lone Esc does not.
        // A terminal writes a key's sequence at once, but a loaded host, a
        // slow link or a multiplexer on the way may hand it over in pieces,
        // and a sequence cut short would read as Esc (which closes the
        // editor unsaved) and stray characters. So a lone Esc is known only
        // once the wait has passed (a quarter of a second by default, which
        // a person pressing Esc hardly notices).
        byte = ReadByte(MonotonicMs() + options_.escapeWaitMs, true);
        if (byte == TimedOut) {
            decoder_.Timeout();
            return;
        }
    }
}

void TerminalMachine::Resized() {
    resized = 0;
    renderer_.Invalidate();
    int columns = 0, rows = 0;
    tooSmall_ = TerminalSize(columns, rows) && (columns < TextScreen::Columns || rows < TextScreen::Rows);
    if (tooSmall_) {
        ShowNotice(columns, rows);
        return;
    }
    WriteAll(1, "\x1b[1;25r");
    if (screen_) Draw(*screen_);
}

void TerminalMachine::WaitForRoom() {
    while (tooSmall_) {
        const int byte = ReadByte(NoDeadline);
        if (byte == Woken) {
            Resized();
        } else {
            Take(byte);
        }
    }
}

std::optional<KeyEvent> TerminalMachine::Poll(int timeoutMs) {
    const uint64_t deadline = timeoutMs < 0 ? NoDeadline : MonotonicMs() + static_cast<uint64_t>(timeoutMs);
    for (;;) {
        if (resized) Resized();
        // While only the notice shows, keys are read (Ctrl-C must work) but
        // wait: nothing typed runs unseen.
        if (!tooSmall_) {
            if (auto key = decoder_.Take()) return key;
        }
        const int byte = ReadByte(deadline, false, true);
        if (byte == TimedOut || byte == FramesWaiting) return std::nullopt;
        if (byte != Woken) Take(byte);
    }
}

void TerminalMachine::ShowNotice(int columns, int rows) {
    // Not drawn garbled: a notice (wrapped to the narrow window) that stays
    // until the window is big enough again.
    WriteAll(1, "\x1b[0m\x1b[r\x1b[2J\x1b[H\x1b[?7hThe terminal is too small: NorvixOS needs 80x25.\r\n"
                "This window is " + std::to_string(columns) + "x" + std::to_string(rows) +
                "; enlarge it to go on.\r\nCtrl-C switches the machine off.\x1b[?7l");
}

void TerminalMachine::Draw(const TextScreen& screen) {
    if (resized) {
        Resized(); // draws the screen when there is room for it
        return;
    }
    if (tooSmall_) return;
    std::string out;
    renderer_.Render(screen, out);
    WriteAll(1, out);
}

void TerminalMachine::Refresh(const TextScreen& screen) {
    screen_ = &screen;
    Draw(screen);
}

void TerminalMachine::Beep(int, int durationMs) {
    WriteAll(1, "\a");
    // The tone lasts its time before the caller goes on.
    if (durationMs > 0) {
        timespec ts{durationMs / 1000, static_cast<long>(durationMs % 1000) * 1000000L};
        while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
        }
    }
}

uint64_t TerminalMachine::Milliseconds() { return MonotonicMs() - startMs_; }

Kit::Machine::DateTime TerminalMachine::Now() {
    // The same clock RestUntilNextSecond sleeps by, so that a rest to the
    // turn of a second always finds the new second.
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    const time_t now = ts.tv_sec + secondsOffset_;
    tm local{};
    localtime_r(&now, &local);
    return Kit::Machine::DateTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                                  local.tm_hour, local.tm_min, local.tm_sec};
}

void TerminalMachine::RestUntilNextSecond() {
    // The clock's seconds turn with the real time's (the offset is whole
    // seconds): sleep to just past that turn. A resize meanwhile is drawn at
    // once; keys wait in the terminal for the next read.
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    const uint64_t restMs = (1000000000ull - static_cast<uint64_t>(ts.tv_nsec)) / 1000000 + 1;
    const uint64_t deadline = MonotonicMs() + restMs;
    for (;;) {
        pollfd p{wakeRead, POLLIN, 0};
        const int ready = poll(&p, wakeRead >= 0 ? 1 : 0, PollTimeout(deadline));
        if (ready == 0 || (ready < 0 && errno != EINTR)) return;
        if (ready > 0) DrainWakes();
        if (resized) Resized();
    }
}

void TerminalMachine::PowerOff() {
    if (options_.ignorePowerOff) return;
    End(TerminalPoweredOff);
}

void TerminalMachine::Reboot() {
    GiveBack(TCSADRAIN);
    Restart();
}

void TerminalMachine::Stop(StopReason reason) {
    if (reason == StopReason::PoweredOff) End(TerminalPoweredOff);
    if (reason == StopReason::KeysExhausted) {
        // The terminal is gone while the system waited for a key.
        Kit::FileSystem::VFSManager::MarkVolumesClean();
        End(TerminalHungUp, hangUpLine);
    }
    // Halted: the screen shows why; it stays until a key is pressed.
    std::string last;
    if (screen_) {
        last = ScreenText(*screen_);
        while (last.size() >= 2 && last[last.size() - 2] == '\n') last.pop_back();
        if (last == "\n") last.clear();
    }
    int columns = 0, rows = 0;
    if (TerminalSize(columns, rows) && rows > TextScreen::Rows + 1) {
        WriteAll(1, "\x1b[0m\x1b[27;1H\x1b[7mThe machine has halted. Press any key to leave.\x1b[0m");
    }
    ReadByte(NoDeadline, true);
    End(TerminalHalted, last + "norvix: the machine halted\n");
}

void TerminalMachine::End(int status, const std::string& after) {
    GiveBack();
    if (!after.empty()) WriteAll(2, after);
    _exit(status);
}

} // namespace Hosted
