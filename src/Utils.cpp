#include "src/Utils.h"

#include "platform/kit/Console.h"
#include "src/Command.h"
#include "src/Text.h"

using Kit::System::Console;

namespace {

const std::vector<UsageSection> EchoUsageEnglish{
    {"USAGE:", {"echo \"[string]\""}},
    {"WHERE:", {"string           text to display"}},
    {"EXAMPLES:", {"# echo \"hello\" ... display hello on screen"}},
};
const std::vector<UsageSection> EchoUsageIndonesian{
    {"PENGGUNAAN:", {"echo \"[string]\""}},
    {"DIMANA:", {"string           teks untuk ditampilkan"}},
    {"CONTOH:", {"# echo \"hello\" ... menampilkan hello di layar"}},
};

} // namespace

void Utils::clearScreen() { Console::Clear(); }

// Prints the text between exactly two double quotes; text around them is
// dropped. Any other number of double quotes is an error.
void Utils::echo(const std::string& line) {
    if (Text::Trim(line) == "echo") {
        PrintIncompleteCommand(EchoUsageEnglish, EchoUsageIndonesian, true);
        return;
    }
    const std::string rest = Command::Argument(line, "echo");
    const auto parts = Text::Split(rest, "\"");
    if (parts.size() == 3) {
        Console::WriteLine(parts[1]);
        Console::WriteLine();
    } else {
        IncompleteCommandError();
    }
}
