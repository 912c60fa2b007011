// A keyboard for unit tests that drive the shell's dialogues: it types a
// script written as for the headless machine ("\n" is Enter, key names in
// braces) and raises KeysRanOut when the script is used up, so a dialogue
// that asks for more than the test typed ends the test instead of hanging.
#pragma once
#include <deque>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/hosted/Keys.h"
#include "platform/kit/Machine.h"

namespace TestSupport {

struct KeysRanOut : std::runtime_error {
    KeysRanOut() : std::runtime_error("keys ran out") {}
};

class ScriptedKeys : public Kit::Machine::Keyboard {
public:
    void Type(const std::string& script) {
        std::size_t at = 0;
        Hosted::KeyScriptReader reader([&] { return at < script.size() ? static_cast<unsigned char>(script[at++]) : -1; });
        while (auto key = reader.Next()) keys_.push_back(*key);
    }
    bool Empty() const { return keys_.empty(); }
    std::optional<Kit::Machine::KeyEvent> Poll(int) override {
        if (keys_.empty()) throw KeysRanOut();
        const Kit::Machine::KeyEvent key = keys_.front();
        keys_.pop_front();
        return key;
    }

private:
    std::deque<Kit::Machine::KeyEvent> keys_;
};

} // namespace TestSupport
