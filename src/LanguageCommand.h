// The language command: rewrites the language setting of the system
// configuration file; the live setting follows at the next sign-in.
#pragma once

struct CommandLine; // src/Command.h

namespace LanguageCommand {

void ChangeLanguage(const CommandLine& command);

} // namespace LanguageCommand
