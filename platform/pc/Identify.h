// What a disk says of itself in its answer to IDENTIFY DEVICE (256 words),
// read the same way by both disk drivers.
#pragma once
#include <cstdint>
#include <string>

namespace Pc {

struct DiskIdentity {
    uint64_t sectors28 = 0; // addressable with 28-bit commands (words 60-61)
    uint64_t sectors48 = 0; // with 48-bit commands (words 100-103)
    bool lba48 = false;     // the 48-bit command set (word 83, bit 10)
    std::string model;      // words 27-46, two characters a word, high byte first
};

inline DiskIdentity ReadIdentity(const uint16_t (&words)[256]) {
    DiskIdentity id;
    id.lba48 = words[83] & (1u << 10);
    id.sectors28 = words[60] | (static_cast<uint32_t>(words[61]) << 16);
    for (int i = 3; i >= 0; --i) id.sectors48 = (id.sectors48 << 16) | words[100 + i];
    for (int i = 27; i < 47; ++i) {
        id.model += static_cast<char>(words[i] >> 8);
        id.model += static_cast<char>(words[i] & 0xFF);
    }
    while (!id.model.empty() && id.model.back() == ' ') id.model.pop_back();
    return id;
}

} // namespace Pc
