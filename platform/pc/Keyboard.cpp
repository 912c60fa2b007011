// The PS/2 keyboard: the 8042 controller set up for interrupts on its first
// port, scan code set 1 decoded into key events, a ring buffer between the
// interrupt and the system so no key is lost while the system is busy.
#include "platform/kit/Console.h"
#include "platform/pc/Cpu.h"
#include "platform/pc/Devices.h"
#include "platform/pc/Io.h"
#include "platform/pc/Pc.h"

namespace Pc {
namespace {

using Kit::System::ConsoleKey;

constexpr uint16_t Data = 0x60;
constexpr uint16_t Status = 0x64; // read
constexpr uint16_t Command = 0x64; // write

constexpr int RingSize = 256;
KeyEvent ring[RingSize];
volatile unsigned head = 0, tail = 0; // head: next to read; tail: next to write

bool shift[2], ctrl, alt, capsLock, numLock;
bool extended; // an E0 prefix came
int pauseBytes; // the rest of the Pause key's sequence to skip

// US layout, scan code set 1, without and with Shift.
const char plain[0x3A] = {
    0,   0,   '1', '2', '3', '4', '5', '6', '7', '8', '9', '0', '-', '=', 0,   0,
    'q', 'w', 'e', 'r', 't', 'y', 'u', 'i', 'o', 'p', '[', ']', 0,   0,   'a', 's',
    'd', 'f', 'g', 'h', 'j', 'k', 'l', ';', '\'', '`', 0,  '\\', 'z', 'x', 'c', 'v',
    'b', 'n', 'm', ',', '.', '/', 0,   '*', 0,   ' ',
};
const char shifted[0x3A] = {
    0,   0,   '!', '@', '#', '$', '%', '^', '&', '*', '(', ')', '_', '+', 0,   0,
    'Q', 'W', 'E', 'R', 'T', 'Y', 'U', 'I', 'O', 'P', '{', '}', 0,   0,   'A', 'S',
    'D', 'F', 'G', 'H', 'J', 'K', 'L', ':', '"', '~', 0,   '|', 'Z', 'X', 'C', 'V',
    'B', 'N', 'M', '<', '>', '?', 0,   '*', 0,   ' ',
};

void Push(ConsoleKey key, char c) {
    const unsigned next = (tail + 1) % RingSize;
    if (next == head) return; // full: the oldest keys stay, as a real buffer does
    ring[tail] = KeyEvent{key, c};
    tail = next;
}

// The keys that carry no character, by make code; E0 and keypad variants.
std::optional<ConsoleKey> Navigation(uint8_t code) {
    switch (code) {
    case 0x47: return ConsoleKey::Home;
    case 0x48: return ConsoleKey::UpArrow;
    case 0x49: return ConsoleKey::PageUp;
    case 0x4B: return ConsoleKey::LeftArrow;
    case 0x4D: return ConsoleKey::RightArrow;
    case 0x4F: return ConsoleKey::End;
    case 0x50: return ConsoleKey::DownArrow;
    case 0x51: return ConsoleKey::PageDown;
    case 0x52: return ConsoleKey::Insert;
    case 0x53: return ConsoleKey::Delete;
    default: return std::nullopt;
    }
}

void Decode(uint8_t byte) {
    if (pauseBytes > 0) {
        --pauseBytes;
        return;
    }
    if (byte == 0xE1) {
        pauseBytes = 5;
        return;
    }
    if (byte == 0xE0) {
        extended = true;
        return;
    }
    const bool wasExtended = extended;
    extended = false;
    const bool release = byte & 0x80;
    const uint8_t code = byte & 0x7F;

    switch (code) {
    case 0x2A:
    case 0x36:
        // E0 2A / E0 AA are the controller's fake shifts around some keys.
        if (!wasExtended) shift[code == 0x36] = !release;
        return;
    case 0x1D: ctrl = !release; return;
    case 0x38: alt = !release; return;
    default: break;
    }
    if (release) return;

    if (wasExtended) {
        if (code == 0x1C) return Push(ConsoleKey::Enter, '\0'); // keypad Enter
        if (code == 0x35) return Push(ConsoleKey::None, '/');   // keypad slash
        if (auto key = Navigation(code)) Push(*key, '\0');
        return;
    }
    switch (code) {
    case 0x01: return Push(ConsoleKey::Escape, '\0');
    case 0x0E: return Push(ConsoleKey::Backspace, '\0');
    case 0x0F: return Push(ConsoleKey::Tab, '\0');
    case 0x1C: return Push(ConsoleKey::Enter, '\0');
    case 0x3A: capsLock = !capsLock; return;
    case 0x45: numLock = !numLock; return;
    case 0x46: return; // Scroll Lock
    case 0x57: return Push(ConsoleKey::F11, '\0');
    case 0x58: return Push(ConsoleKey::F12, '\0');
    default: break;
    }
    if (code >= 0x3B && code <= 0x44) {
        return Push(static_cast<ConsoleKey>(static_cast<int>(ConsoleKey::F1) + (code - 0x3B)), '\0');
    }
    if (code >= 0x47 && code <= 0x53) {
        // The keypad: digits with Num Lock on (and Shift off), else navigation.
        static const char keypad[] = "789-456+1230.";
        const char c = keypad[code - 0x47];
        if (c == '-' || c == '+') return Push(ConsoleKey::None, c);
        const bool digits = numLock != (shift[0] || shift[1]);
        if (digits) return Push(ConsoleKey::None, c);
        if (auto key = Navigation(code)) Push(*key, '\0');
        return;
    }
    if (code < sizeof plain && plain[code]) {
        // Control and Alt combinations type nothing on this console.
        if (ctrl || alt) return;
        const bool isLetter = plain[code] >= 'a' && plain[code] <= 'z';
        const bool upper = (shift[0] || shift[1]) != (isLetter && capsLock);
        const char c = upper ? shifted[code] : plain[code];
        return Push(c == ' ' ? ConsoleKey::Spacebar : ConsoleKey::None, c);
    }
}

void KeyboardInterrupt() {
    // Drain everything the controller holds for the first port.
    for (int i = 0; i < 16; ++i) {
        const uint8_t status = In8(Status);
        if (!(status & 0x01)) break;
        const uint8_t byte = In8(Data);
        if (status & 0x20) continue; // from the mouse port
        StirEntropy((static_cast<uint32_t>(ReadTsc()) << 8) ^ byte);
        Decode(byte);
    }
}

bool WaitWritable() {
    for (int i = 0; i < 100000; ++i) {
        if (!(In8(Status) & 0x02)) return true;
    }
    return false;
}

std::optional<uint8_t> ReadReply() {
    for (int i = 0; i < 100000; ++i) {
        if (In8(Status) & 0x01) return In8(Data);
    }
    return std::nullopt;
}

void SendCommand(uint8_t command) {
    if (WaitWritable()) Out8(Command, command);
}

void SendData(uint8_t value) {
    if (WaitWritable()) Out8(Data, value);
}

bool waitingReported = false;
bool readyReported = false;

} // namespace

std::string PcKeyboard::Initialize() {
    SendCommand(0xAD); // first port off
    SendCommand(0xA7); // second port off
    for (int i = 0; i < 64 && (In8(Status) & 0x01); ++i) In8(Data);
    SendCommand(0x20);
    const auto config = ReadReply();
    if (!config) return "PS/2: no controller answered; no keyboard";
    // Interrupts from the first port, none from the second, translation on.
    const uint8_t updated = static_cast<uint8_t>((*config | 0x01 | 0x40) & ~0x02);
    SendCommand(0x60);
    SendData(updated);
    SendCommand(0xAE); // first port on
    SendData(0xF4);    // keyboard: scanning on
    const auto ack = ReadReply();
    SetIrqHandler(1, KeyboardInterrupt);
    return ack == 0xFA ? "PS/2: keyboard ready" : "PS/2: controller ready, keyboard did not answer";
}

std::optional<KeyEvent> PcKeyboard::Poll(int timeoutMs) {
    // A negative wait has no limit: the machine sleeps until a key comes.
    const uint64_t deadline = timeoutMs < 0 ? ~0ull : Ticks() + static_cast<uint64_t>(timeoutMs);
    for (;;) {
        {
            InterruptGuard guard;
            if (head != tail) {
                KeyEvent key = ring[head];
                head = (head + 1) % RingSize;
                waitingReported = false;
                return key;
            }
        }
        if (!readyReported) {
            // The first key the system waits for (the login, or the
            // wizard): how long the start took, and how much of it the
            // system's own pauses took.
            readyReported = true;
            Serial::Event("ready " + std::to_string(Ticks()) + " " + std::to_string(PausedMs()));
        }
        if (!waitingReported) {
            // Tells a test driver on the second serial port that the system
            // waits for a key it does not have yet.
            Serial::Event("wait");
            waitingReported = true;
        }
        if (TakeWork()) return std::nullopt; // a frame came: the caller sees to it
        if (Ticks() >= deadline) return std::nullopt;
        DisableInterrupts();
        if (head == tail && !WorkSignalled()) {
            RestUntil(deadline);
        } else {
            EnableInterrupts();
        }
    }
}

} // namespace Pc
