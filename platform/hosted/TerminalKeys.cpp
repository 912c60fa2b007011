#include "platform/hosted/TerminalKeys.h"

#include <cstdlib>

namespace Hosted {

void TerminalKeyDecoder::Feed(unsigned char byte) {
    if (sequence_.empty()) {
        if (byte == 0x1b) {
            sequence_ = "\x1b";
            return;
        }
        // The Enter key sends CR in raw mode; Ctrl-H and DEL are both Backspace.
        if (auto key = KeyForByte(byte)) ready_.push_back(*key);
        return;
    }
    if (sequence_.size() == 1) {
        if (byte == '[' || byte == 'O') {
            sequence_ += static_cast<char>(byte);
            return;
        }
        sequence_.clear();
        // Two ESCs: the Esc key, and the second may begin a sequence.
        if (byte == 0x1b) {
            ready_.push_back(Key(ConsoleKey::Escape));
            Feed(byte);
            return;
        }
        // ESC before another key is that key with Alt held, as terminals
        // send it. The PC's keyboard types nothing for Alt with a key that
        // carries a character, and gives Enter, Tab and Backspace as they
        // are: so here too. Taken for Esc and a key, Alt-x would close the
        // editor unsaved.
        if (byte >= 0x20 && byte < 0x7f) return;
        Feed(byte);
        return;
    }
    sequence_ += static_cast<char>(byte);
    // "ESC [ [ A" (the Linux console's F1) carries a second bracket.
    const bool linuxFunction = sequence_.size() == 3 && byte == '[' && sequence_[1] == '[';
    if (linuxFunction) return;
    if (byte >= 0x40 && byte <= 0x7e) {
        Finish(Decode(sequence_));
        return;
    }
    if (sequence_.size() > 16) Finish(std::nullopt); // not a sequence we know
}

void TerminalKeyDecoder::Timeout() {
    if (sequence_.empty()) return;
    if (sequence_.size() == 1) {
        Finish(Key(ConsoleKey::Escape));
    } else {
        Finish(std::nullopt);
    }
}

void TerminalKeyDecoder::Finish(std::optional<KeyEvent> key) {
    sequence_.clear();
    if (key) ready_.push_back(*key);
}

std::optional<KeyEvent> TerminalKeyDecoder::Take() {
    if (ready_.empty()) return std::nullopt;
    KeyEvent key = ready_.front();
    ready_.pop_front();
    return key;
}

std::optional<KeyEvent> TerminalKeyDecoder::Decode(const std::string& s) {
    const char final = s.back();
    if (s.size() == 4 && s[2] == '[') { // ESC [ [ A .. E
        if (final >= 'A' && final <= 'E') return Key(static_cast<ConsoleKey>(static_cast<int>(ConsoleKey::F1) + (final - 'A')));
        return std::nullopt;
    }
    switch (final) {
    case 'A': return Key(ConsoleKey::UpArrow);
    case 'B': return Key(ConsoleKey::DownArrow);
    case 'C': return Key(ConsoleKey::RightArrow);
    case 'D': return Key(ConsoleKey::LeftArrow);
    case 'H': return Key(ConsoleKey::Home);
    case 'F': return Key(ConsoleKey::End);
    case 'P': return Key(ConsoleKey::F1);
    case 'Q': return Key(ConsoleKey::F2);
    case 'R': return Key(ConsoleKey::F3);
    case 'S': return Key(ConsoleKey::F4);
    case 'M': return s[1] == 'O' ? std::optional<KeyEvent>(Key(ConsoleKey::Enter)) : std::nullopt; // keypad Enter
    case '~': break;
    default: return std::nullopt;
    }
    // ESC [ number [; modifiers] ~
    const int n = std::atoi(s.c_str() + 2);
    switch (n) {
    case 1: case 7: return Key(ConsoleKey::Home);
    case 2: return Key(ConsoleKey::Insert);
    case 3: return Key(ConsoleKey::Delete);
    case 4: case 8: return Key(ConsoleKey::End);
    case 5: return Key(ConsoleKey::PageUp);
    case 6: return Key(ConsoleKey::PageDown);
    case 11: return Key(ConsoleKey::F1);
    case 12: return Key(ConsoleKey::F2);
    case 13: return Key(ConsoleKey::F3);
    case 14: return Key(ConsoleKey::F4);
    case 15: return Key(ConsoleKey::F5);
    case 17: return Key(ConsoleKey::F6);
    case 18: return Key(ConsoleKey::F7);
    case 19: return Key(ConsoleKey::F8);
    case 20: return Key(ConsoleKey::F9);
    case 21: return Key(ConsoleKey::F10);
    case 23: return Key(ConsoleKey::F11);
    case 24: return Key(ConsoleKey::F12);
    default: return std::nullopt;
    }
}

} // namespace Hosted
