#include "src/Power.h"

#include <optional>
#include <string>

#include "platform/kit/Console.h"
#include "platform/kit/Hardware.h"
#include "src/Language.h"
#include "src/Text.h"

using Kit::System::Console;

namespace {

// The same three answers count as yes in both languages; anything else,
// a line too long to read whole among them, is no.
bool Confirmed(const std::string& key) {
    Console::Write(Language::Print(key));
    const std::optional<std::string> line = Console::ReadLine();
    if (!line) return false;
    const std::string answer = Text::ToLower(Text::Trim(*line));
    return answer == "y" || answer == "yes" || answer == "ya";
}

} // namespace

void Power::Shutdown() {
    // A machine that ignores the power-off comes back here.
    if (Confirmed("shutdownconfirm")) Kit::System::Power::Shutdown();
    Console::WriteLine();
}

void Power::Restart() {
    if (Confirmed("restartconfirm")) Kit::System::Power::Reboot();
    Console::WriteLine();
}
