/*
 * Reads dotted IPv4 text into an Address: ParseDotted splits the text at dots and hands each part
 * to a caller-supplied reader, and ParseAddress pairs it with the strict decimal reader Digits and
 * demands exactly four parts.
 */
#include "platform/kit/Ipv4Text.h"

namespace Kit::Network {

namespace {

// Accepts only one to three ASCII digits, so the value is at most 999 and cannot overflow; the 0
// to 255 check is left to the caller, and leading zeros are kept ("010" gives 10).
std::optional<int32_t> Digits(std::string_view part) {
    if (part.empty() || part.size() > 3) return std::nullopt;
    int32_t value = 0;
    for (char c : part) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

} // namespace

std::optional<Address> ParseDotted(std::string_view text, PartReader read, bool exact) {
    Address address;
    for (std::size_t i = 0; i < address.bytes.size(); ++i) {
        const std::size_t dot = text.find('.');
        const bool last = i + 1 == address.bytes.size();
        if (!last && dot == std::string_view::npos) return std::nullopt; // fewer than four parts
        if (last && exact && dot != std::string_view::npos) return std::nullopt; // more than four
        // For the last part dot is npos when nothing follows, so substr takes the rest; without
        // exact, a later dot cuts the part short, so "1.2.3.4.5" gives 1.2.3.4.
        const auto value = read(text.substr(0, dot));
        if (!value || *value < 0 || *value > 255) return std::nullopt;
        address.bytes[i] = static_cast<uint8_t>(*value);
        if (!last) text.remove_prefix(dot + 1);
    }
    return address;
}

std::optional<Address> ParseAddress(std::string_view text) { return ParseDotted(text, Digits, true); }

} // namespace Kit::Network
