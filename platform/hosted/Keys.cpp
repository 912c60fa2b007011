/*
 * Turns the bytes of a key script into key events. KeyScriptReader::Next pulls bytes from its byte
 * source and maps plain bytes through KeyForByte. It reads a name in braces, such as {F5}, through
 * NamedKey. A doubled brace "{{" types one literal '{'. An unknown name, an unclosed one or one
 * longer than eight characters throws std::invalid_argument.
 */
#include "platform/hosted/Keys.h"

#include <cctype>
#include <stdexcept>
#include <utility>

namespace Hosted {

// CR and LF both give Enter. A printable character other than space carries only its character,
// with ConsoleKey::None. Other control bytes, and bytes 0x80 and above, give nothing.
std::optional<KeyEvent> KeyForByte(unsigned char c) {
    if (c == '\n' || c == '\r') return Key(ConsoleKey::Enter);
    if (c == ' ') return KeyEvent{ConsoleKey::Spacebar, ' '};
    if (c > ' ' && c < 0x7f) return KeyEvent{ConsoleKey::None, static_cast<char>(c)};
    if (c == '\t') return Key(ConsoleKey::Tab);
    if (c == '\b' || c == 0x7f) return Key(ConsoleKey::Backspace);
    if (c == 0x1b) return Key(ConsoleKey::Escape);
    return std::nullopt;
}

std::optional<KeyEvent> NamedKey(const std::string& name) {
    static const std::pair<const char*, ConsoleKey> names[] = {
        {"F1", ConsoleKey::F1},        {"F2", ConsoleKey::F2},          {"F3", ConsoleKey::F3},
        {"F4", ConsoleKey::F4},        {"F5", ConsoleKey::F5},          {"F6", ConsoleKey::F6},
        {"F7", ConsoleKey::F7},        {"F8", ConsoleKey::F8},          {"F9", ConsoleKey::F9},
        {"F10", ConsoleKey::F10},      {"F11", ConsoleKey::F11},        {"F12", ConsoleKey::F12},
        {"ESC", ConsoleKey::Escape},   {"UP", ConsoleKey::UpArrow},     {"DOWN", ConsoleKey::DownArrow},
        {"LEFT", ConsoleKey::LeftArrow}, {"RIGHT", ConsoleKey::RightArrow}, {"BKSP", ConsoleKey::Backspace},
        {"DEL", ConsoleKey::Delete},   {"TAB", ConsoleKey::Tab},        {"INS", ConsoleKey::Insert},
        {"HOME", ConsoleKey::Home},    {"END", ConsoleKey::End},        {"PGUP", ConsoleKey::PageUp},
        {"PGDN", ConsoleKey::PageDown}, {"ENTER", ConsoleKey::Enter},
    };
    std::string upper;
    // Names match regardless of case, so "pgup" and "PgUp" both give PageUp.
    for (char c : name) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const auto& [n, key] : names) {
        if (upper == n) return Key(key);
    }
    return std::nullopt;
}

std::optional<KeyEvent> KeyScriptReader::Next() {
    for (;;) {
        int b = nextByte_();
        // End of input ends the script with nullopt, which HeadlessMachine::Poll turns into a
        // KeysExhausted stop.
        if (b < 0) return std::nullopt;
        if (b == '\r') continue; // scripts written with CR LF line ends type one Enter
        if (b != '{') {
            if (auto key = KeyForByte(static_cast<unsigned char>(b))) return key;
            continue; // a byte no key types (a stray control character)
        }
        std::string name;
        for (;;) {
            int c = nextByte_();
            if (c == '{' && name.empty()) return KeyEvent{ConsoleKey::None, '{'};
            if (c == '}') break;
            // Inside braces, end of input, a newline or a ninth character throws. For example,
            // "{F1" followed by a newline reports "{F1".
            if (c < 0 || c == '\n' || name.size() >= 8) {
                throw std::invalid_argument("unclosed key name in the key script: {" + name);
            }
            name += static_cast<char>(c);
        }
        if (auto key = NamedKey(name)) return key;
        throw std::invalid_argument("unknown key name in the key script: {" + name + "}");
    }
}

} // namespace Hosted
