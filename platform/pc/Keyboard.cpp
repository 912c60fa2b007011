// The PS/2 keyboard: the 8042 controller set up for interrupts on its first
// port, scan code set 1 decoded into key events, a ring buffer between the
// interrupt and the system so no key is lost while the system is busy. The
// lock keys start as the firmware left them, and the keyboard's lights
// follow them.
#include "platform/pc/Keyboard.h"

#include "platform/kit/Console.h"
#include "platform/pc/EntropyPool.h"
#include "platform/pc/Io.h"
#include "platform/pc/Pic.h"
#include "platform/pc/Ps2Controller.h"
#include "platform/pc/Serial.h"
#include "platform/pc/Timer.h"

namespace Pc {
namespace {

using Kit::Machine::KeyEvent;
using Kit::System::ConsoleKey;

namespace Ps2 = Ps2Controller;

constexpr int RingSize = 256;
KeyEvent ring[RingSize];
volatile unsigned head = 0, tail = 0; // head: next to read; tail: next to write

// Scan code set 1: a prefix before the codes of the added keys, the Pause
// key's own prefix, and the bit that marks a key's release.
constexpr uint8_t ExtendedPrefix = 0xE0, PausePrefix = 0xE1, Released = 0x80;

bool shift[2], ctrl, alt, capsLock, numLock, scrollLock;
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

// The lights: the set-LEDs command is two bytes to the keyboard, each
// answered by an acknowledgement (FA) or a request to send it again (FE).
// The answers come through the interrupt like keys do, and keys pressed
// meanwhile may come before them, so the interrupt handler steps through the
// command as the answers arrive; Poll gives up on a keyboard that never
// answers.
constexpr uint8_t SetLeds = 0xED, EnableScanning = 0xF4, Acknowledge = 0xFA, Resend = 0xFE;
constexpr uint8_t LedsUnknown = 0xFF;
constexpr int LedResendLimit = 3;
constexpr uint64_t LedAnswerMs = 100;

enum class LedStep { Idle, Command, Value };
LedStep ledStep = LedStep::Idle;
uint8_t ledsShown = LedsUnknown; // what the keyboard shows
uint8_t ledsSending;
int ledResends;
uint64_t ledSentAt;

uint8_t LedBits() {
    return static_cast<uint8_t>((scrollLock ? 1 : 0) | (numLock ? 2 : 0) | (capsLock ? 4 : 0));
}

// Starts a set-LEDs command when the lights differ from the locks and no
// command is under way (when one is, its end starts the next). Interrupts off.
void UpdateLeds() {
    if (ledStep != LedStep::Idle || LedBits() == ledsShown) return;
    ledsSending = LedBits();
    ledResends = 0;
    ledStep = LedStep::Command;
    ledSentAt = Ticks();
    Ps2::SendData(SetLeds);
}

// Takes the keyboard's answer to the set-LEDs command under way; false for a
// byte that is no such answer (a key).
bool TakeLedAnswer(uint8_t byte) {
    if (ledStep == LedStep::Idle || (byte != Acknowledge && byte != Resend)) return false;
    ledSentAt = Ticks();
    if (byte == Resend) {
        if (++ledResends > LedResendLimit) {
            // The next change of a lock tries again.
            ledStep = LedStep::Idle;
            ledsShown = LedsUnknown;
            return true;
        }
        Ps2::SendData(ledStep == LedStep::Command ? SetLeds : ledsSending);
        return true;
    }
    if (ledStep == LedStep::Command) {
        ledStep = LedStep::Value;
        ledResends = 0;
        Ps2::SendData(ledsSending);
        return true;
    }
    ledStep = LedStep::Idle;
    ledsShown = ledsSending;
    UpdateLeds(); // a lock may have changed while this command was under way
    return true;
}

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
    if (byte == PausePrefix) {
        pauseBytes = 5;
        return;
    }
    if (byte == ExtendedPrefix) {
        extended = true;
        return;
    }
    const bool wasExtended = extended;
    extended = false;
    const bool release = byte & Released;
    const uint8_t code = static_cast<uint8_t>(byte & ~Released);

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
    case 0x3A: capsLock = !capsLock; return UpdateLeds();
    case 0x45: numLock = !numLock; return UpdateLeds();
    case 0x46: scrollLock = !scrollLock; return UpdateLeds();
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
        const uint8_t status = Ps2::Status();
        if (!(status & Ps2::OutputFull)) break;
        const uint8_t byte = Ps2::ReadData();
        if (status & Ps2::FromSecondPort) continue; // from the mouse port
        StirEntropy((static_cast<uint32_t>(ReadTsc()) << 8) ^ byte);
        if (!TakeLedAnswer(byte)) Decode(byte);
    }
}

bool waitingReported = false;
bool readyReported = false;

} // namespace

void RememberKeyboardFlags() {
    // The firmware keeps its keyboard flags in the BIOS data area, in the
    // page that is unmapped once paging is on.
    constexpr uintptr_t BiosKeyboardFlags = 0x417;
    constexpr uint8_t ScrollLockOn = 0x10, NumLockOn = 0x20, CapsLockOn = 0x40;
    uintptr_t pointer = BiosKeyboardFlags;
    asm("" : "+r"(pointer)); // a real address, not an offset from null
    const uint8_t flags = *reinterpret_cast<const volatile uint8_t*>(pointer);
    scrollLock = flags & ScrollLockOn;
    numLock = flags & NumLockOn;
    capsLock = flags & CapsLockOn;
}

std::string PcKeyboard::Initialize() {
    Ps2::SendCommand(Ps2::DisableFirstPort);
    Ps2::SendCommand(Ps2::DisableSecondPort);
    for (int i = 0; i < 64 && (Ps2::Status() & Ps2::OutputFull); ++i) Ps2::ReadData();
    Ps2::SendCommand(Ps2::ReadConfiguration);
    const auto config = Ps2::ReadReply();
    if (!config) return "PS/2: no controller answered; no keyboard";
    // Interrupts from the first port, none from the second, translation on.
    const uint8_t updated =
        static_cast<uint8_t>((*config | Ps2::FirstPortInterrupt | Ps2::Translate) & ~Ps2::SecondPortInterrupt);
    Ps2::SendCommand(Ps2::WriteConfiguration);
    Ps2::SendData(updated);
    Ps2::SendCommand(Ps2::EnableFirstPort);
    Ps2::SendData(EnableScanning);
    const auto ack = Ps2::ReadReply();
    Pic::SetHandler(Pic::KeyboardLine, KeyboardInterrupt);
    {
        InterruptGuard guard;
        UpdateLeds();
    }
    return ack == Acknowledge ? "PS/2: keyboard ready" : "PS/2: controller ready, keyboard did not answer";
}

std::optional<KeyEvent> PcKeyboard::Poll(int timeoutMs) {
    // A negative wait has no limit: the machine sleeps until a key comes.
    const uint64_t deadline = timeoutMs < 0 ? ~0ull : Ticks() + static_cast<uint64_t>(timeoutMs);
    for (;;) {
        {
            InterruptGuard guard;
            if (ledStep != LedStep::Idle && Ticks() - ledSentAt > LedAnswerMs) {
                // No answer: a keyboard without lights, or none at all.
                ledStep = LedStep::Idle;
                ledsShown = LedsUnknown;
            }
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
