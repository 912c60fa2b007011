#include "src/Utils.h"

#include "platform/kit/Console.h"
#include "src/Command.h"
#include "src/Text.h"

using Kit::System::Console;

void Utils::clearScreen() { Console::Clear(); }

// Prints the text between exactly two double quotes; text around them is
// dropped. Any other number of double quotes is an error.
void Utils::echo(const CommandLine& command) {
    if (command.bare) {
        command.PrintUsage();
        return;
    }
    const auto parts = Text::Split(command.argument, "\"");
    if (parts.size() == 3) {
        Console::WriteLine(parts[1]);
        Console::WriteLine();
    } else {
        IncompleteCommandError();
    }
}
