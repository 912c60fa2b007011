// Turns the bytes a terminal sends into key presses: plain characters, the
// control keys, and the escape sequences of the xterm and VT families.
#pragma once
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "platform/hosted/Keys.h"

namespace Hosted {

class TerminalKeyDecoder {
public:
    void Feed(unsigned char byte);
    // True while an escape sequence has begun and not ended: the caller waits
    // briefly for more bytes and calls Timeout when none come (a lone Esc).
    bool Pending() const { return !sequence_.empty(); }
    void Timeout();
    std::optional<KeyEvent> Take();

private:
    void Finish(std::optional<KeyEvent> key);
    static std::optional<KeyEvent> Decode(const std::string& sequence);

    std::string sequence_; // bytes of an unfinished escape sequence, ESC first
    std::deque<KeyEvent> ready_;
};

} // namespace Hosted
