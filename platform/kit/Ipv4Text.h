// Dotted IPv4 text read as an address: the one reader of the machines'
// settings and of the system's commands. The strict reading is what a setting
// or a stored address must be; a caller with a looser rule for the parts
// (the system's, which reads each part as an integer) hands its own.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/kit/Network.h"

namespace Kit::Network {

// One part between dots read as a number, or nullopt when it is none.
using PartReader = std::optional<int32_t> (*)(std::string_view part);

// The address whose parts, split at every dot, `read` reads as numbers from
// 0 to 255: exactly four parts when exact; otherwise the first four of four
// or more, the rest not looked at. nullopt for fewer parts or a bad one.
std::optional<Address> ParseDotted(std::string_view text, PartReader read, bool exact);

// The strict reading: four parts of one to three decimal digits, each from 0
// to 255, with dots between and nothing else ("010.0.0.1" is 10.0.0.1).
std::optional<Address> ParseAddress(std::string_view text);

} // namespace Kit::Network
