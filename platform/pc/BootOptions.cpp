/*
 * Copies the loader's command line into a fixed buffer as the machine starts, then answers each
 * lookup of a name=value word by scanning that copy's space-separated words.
 */
#include "platform/pc/BootOptions.h"

namespace Pc::BootOptions {
namespace {

char commandLine[256];

constexpr uint32_t HasCommandLine = 1u << 2; // in the loader's flags

} // namespace

void Keep(const Multiboot::Info* info) {
    if (!(info->flags & HasCommandLine) || info->commandLine == 0) return;
    const char* text = reinterpret_cast<const char*>(info->commandLine);
    std::size_t n = 0;
    // At most 255 characters are kept, leaving room for the terminator; a longer line is cut
    // there.
    while (n + 1 < sizeof commandLine && text[n]) {
        commandLine[n] = text[n];
        ++n;
    }
    commandLine[n] = '\0';
}

std::string Value(std::string_view name) {
    std::string_view rest(commandLine);
    while (!rest.empty()) {
        const auto end = rest.find(' ');
        const std::string_view word = rest.substr(0, end);
        // For name "ide", the word "ide=pio" yields "pio", while "ides=1" does not match: '=' must
        // follow the name directly.
        if (word.size() > name.size() && word.substr(0, name.size()) == name && word[name.size()] == '=') {
            return std::string(word.substr(name.size() + 1));
        }
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return {};
}

} // namespace Pc::BootOptions
