#include "Terminal.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "Board.h"
#include "platform/kit/TextScreen.h"
#include "platform/kit/VFS.h"

namespace Hosted {

using Kit::Machine::StopReason;
using Kit::System::TextScreen;

namespace {

// The terminal as it was before the machine took it over. Kept in plain
// statics: the crash handlers must reach them without allocating.
termios savedMode;
volatile sig_atomic_t taken = 0;
volatile sig_atomic_t resized = 0;

const char enterSequence[] = "\x1b[?1049h\x1b[?7l\x1b[1;25r\x1b[0m\x1b[2J";
const char leaveSequence[] = "\x1b[0m\x1b[r\x1b[?7h\x1b[?25h\x1b[?1049l";

// Only async-signal-safe calls: it runs inside the crash handlers too.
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

void OnResize(int) { resized = 1; }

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

} // namespace

TerminalMachine::TerminalMachine(const Options& options) : options_(options), startMs_(MonotonicMs()) {
    if (options_.rtcSecond) {
        const time_t now = time(nullptr);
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
    int columns = 0, rows = 0;
    if (!TerminalSize(columns, rows)) return "norvix: cannot read the terminal's size";
    if (columns < TextScreen::Columns || rows < TextScreen::Rows) {
        return "norvix: the terminal is " + std::to_string(columns) + "x" + std::to_string(rows) +
               "; NorvixOS needs at least 80 columns and 25 rows. Enlarge the window and start again.";
    }
    return {};
}

void TerminalMachine::Begin() {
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
    for (int sig : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGTERM, SIGHUP, SIGQUIT, SIGINT}) signal(sig, OnCrash);
    signal(SIGWINCH, OnResize);
    resized = 1; // the first drawing checks the size too: the window may have shrunk since
    // Keys typed while a restarting machine was away are kept for it.
    tcsetattr(0, TCSADRAIN, &raw);
    taken = 1;
    WriteAll(1, enterSequence);
    renderer_.Invalidate();
}

void TerminalMachine::Attach(Kit::Machine::Board& board) {
    board.keyboard = this;
    board.display = this;
    board.clock = this;
    board.power = this;
}

int TerminalMachine::ReadByte(int timeoutMs) {
    pollfd p{0, POLLIN, 0};
    int ready = poll(&p, 1, timeoutMs);
    if (ready <= 0) return -2; // nothing came (or a signal came first)
    unsigned char b;
    ssize_t n = read(0, &b, 1);
    if (n == 1) return b;
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return -2;
    return -1; // the terminal is gone
}

std::optional<KeyEvent> TerminalMachine::Poll(int timeoutMs) {
    if (resized && screen_) Draw(*screen_);
    if (auto key = decoder_.Take()) return key;
    int b = ReadByte(timeoutMs);
    if (b == -1) Stop(StopReason::KeysExhausted);
    if (b == 3) { // Ctrl-C: switch off, between two operations
        Kit::FileSystem::VFSManager::MarkVolumesClean();
        End(0);
    }
    if (b >= 0) decoder_.Feed(static_cast<unsigned char>(b));
    // The rest of an escape sequence follows at once; a lone Esc does not.
    while (decoder_.Pending()) {
        b = ReadByte(50);
        if (b == -1) Stop(StopReason::KeysExhausted);
        if (b < 0) {
            decoder_.Timeout();
        } else {
            decoder_.Feed(static_cast<unsigned char>(b));
        }
    }
    return decoder_.Take();
}

void TerminalMachine::Draw(const TextScreen& screen) {
    std::string out;
    if (resized) {
        resized = 0;
        renderer_.Invalidate();
        int columns = 0, rows = 0;
        tooSmall_ = TerminalSize(columns, rows) && (columns < TextScreen::Columns || rows < TextScreen::Rows);
        if (tooSmall_) {
            // Not drawn garbled: a notice (wrapped to the narrow window) that
            // stays until the window is big enough again.
            WriteAll(1, "\x1b[0m\x1b[2J\x1b[H\x1b[?7hThe terminal is too small: NorvixOS needs 80x25.\x1b[?7l");
            return;
        }
        out = "\x1b[1;25r";
    }
    if (tooSmall_) return;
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
    // Pauses poll the clock's seconds in a tight loop; a short rest per
    // reading keeps that from burning a whole processor core.
    timespec rest{0, 200000};
    nanosleep(&rest, nullptr);
    const time_t now = time(nullptr) + secondsOffset_;
    tm local{};
    localtime_r(&now, &local);
    return Kit::Machine::DateTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                                  local.tm_hour, local.tm_min, local.tm_sec};
}

void TerminalMachine::PowerOff() {
    if (options_.ignorePowerOff) return;
    End(0);
}

void TerminalMachine::Reboot() {
    GiveBack(TCSADRAIN);
    Restart();
}

void TerminalMachine::Stop(StopReason reason) {
    if (reason == StopReason::PoweredOff) End(0);
    if (reason == StopReason::KeysExhausted) {
        // The terminal is gone while the system waited for a key.
        Kit::FileSystem::VFSManager::MarkVolumesClean();
        End(3);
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
    while (ReadByte(-1) == -2) {
    }
    End(2, last + "norvix: the machine halted\n");
}

void TerminalMachine::End(int status, const std::string& after) {
    GiveBack();
    if (!after.empty()) WriteAll(2, after);
    _exit(status);
}

} // namespace Hosted
