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
        if (word.size() > name.size() && word.substr(0, name.size()) == name && word[name.size()] == '=') {
            return std::string(word.substr(name.size() + 1));
        }
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return {};
}

std::optional<std::array<uint8_t, 4>> Ipv4Address(const std::string& text) {
    std::array<uint8_t, 4> bytes{};
    std::size_t at = 0;
    for (int i = 0; i < 4; ++i) {
        std::size_t end = at;
        unsigned value = 0;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9' && end - at < 3) {
            value = value * 10 + static_cast<unsigned>(text[end] - '0');
            ++end;
        }
        const bool last = i == 3;
        if (end == at || value > 255 || (last ? end != text.size() : (end >= text.size() || text[end] != '.'))) {
            return std::nullopt;
        }
        bytes[static_cast<std::size_t>(i)] = static_cast<uint8_t>(value);
        at = end + 1;
    }
    return bytes;
}

} // namespace Pc::BootOptions
