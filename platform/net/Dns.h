// DNS (RFC 1035): the one question the system asks (the A record of a name)
// and the reading of the answer, following CNAMEs.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "platform/net/Bytes.h"
#include "platform/net/Layout.h"

namespace Kit::Net {

using Kit::Network::Address;

constexpr uint16_t DnsPort = 53;

// The query for the A record of name, or nullopt when the name cannot be
// written as DNS labels (empty, an empty or overlong label, blanks or
// control characters, more than 255 bytes encoded).
std::optional<Bytes> BuildDnsQuery(uint16_t id, std::string_view name);

enum class DnsVerdict {
    NotOurs,   // not the answer to this question: keep waiting
    NoAddress, // the answer, but it holds no usable address
    Found,
};

struct DnsResult {
    DnsVerdict verdict = DnsVerdict::NotOurs;
    Address address;
};

DnsResult ParseDnsResponse(View message, uint16_t id, std::string_view name);

// Reads a possibly compressed name starting at offset; on success moves
// offset past the name as it stands there. Pointers may only go backwards,
// which rules out loops.
bool ReadDnsName(View message, std::size_t& offset, std::string& name);

} // namespace Kit::Net
