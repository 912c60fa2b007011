// Big-endian field access and the Internet checksum shared by the protocol
// parsers. Readers never look past the span they are given.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/kit/Network.h"

namespace Kit::Net {

using Bytes = std::vector<uint8_t>;
using View = std::span<const uint8_t>;

inline uint16_t Get16(View v, std::size_t at) { return uint16_t((v[at] << 8) | v[at + 1]); }
inline uint32_t Get32(View v, std::size_t at) {
    return (uint32_t(v[at]) << 24) | (uint32_t(v[at + 1]) << 16) | (uint32_t(v[at + 2]) << 8) | v[at + 3];
}
inline Kit::Network::Address GetAddress(View v, std::size_t at) {
    return Kit::Network::Address(v[at], v[at + 1], v[at + 2], v[at + 3]);
}

inline void Put16(Bytes& out, uint16_t x) {
    out.push_back(uint8_t(x >> 8));
    out.push_back(uint8_t(x));
}
inline void Put32(Bytes& out, uint32_t x) {
    Put16(out, uint16_t(x >> 16));
    Put16(out, uint16_t(x));
}
inline void PutAddress(Bytes& out, const Kit::Network::Address& a) { out.insert(out.end(), a.bytes.begin(), a.bytes.end()); }
inline void Set16(Bytes& out, std::size_t at, uint16_t x) {
    out[at] = uint8_t(x >> 8);
    out[at + 1] = uint8_t(x);
}

// One's-complement sum of 16-bit words (RFC 1071), not yet inverted.
inline uint32_t SumWords(View data, uint32_t sum = 0) {
    std::size_t i = 0;
    for (; i + 1 < data.size(); i += 2) sum += uint32_t((data[i] << 8) | data[i + 1]);
    if (i < data.size()) sum += uint32_t(data[i] << 8);
    return sum;
}
inline uint16_t FoldChecksum(uint32_t sum) {
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return uint16_t(~sum & 0xFFFF);
}
inline uint16_t Checksum(View data) { return FoldChecksum(SumWords(data)); }

} // namespace Kit::Net
