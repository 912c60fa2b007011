// Key events as the hosted keyboards make them: the script reader of the
// headless machine and the terminal's escape-sequence decoder.
#pragma once
#include <functional>
#include <optional>
#include <string>

#include "platform/kit/Console.h"
#include "platform/kit/Machine.h"

namespace Hosted {

using Kit::Machine::KeyEvent;
using Kit::System::ConsoleKey;

// A key that carries no character.
inline KeyEvent Key(ConsoleKey key) { return KeyEvent{key, '\0'}; }

// The key that types byte c on a US keyboard: printable characters carry
// themselves, a line feed or carriage return is Enter. Other bytes are no key.
std::optional<KeyEvent> KeyForByte(unsigned char c);

// The key named inside braces in a key script ("F1", "ESC", "PGUP", ...);
// names are read without regard to case.
std::optional<KeyEvent> NamedKey(const std::string& name);

// Reads a headless key script one byte at a time, never further than the key
// it returns, so that a restarted machine goes on where this one stopped.
class KeyScriptReader {
public:
    // nextByte gives the next byte of the script, or -1 at its end.
    explicit KeyScriptReader(std::function<int()> nextByte) : nextByte_(std::move(nextByte)) {}

    // The next key; nullopt at the end of the script. Throws
    // std::invalid_argument for an unknown key name or an unclosed brace.
    std::optional<KeyEvent> Next();

private:
    std::function<int()> nextByte_;
};

} // namespace Hosted
