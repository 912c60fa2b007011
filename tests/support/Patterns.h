// Contents for test files that tell one file's bytes from another's: the
// same seed gives the same bytes, another seed others, so a cluster read from
// the wrong place or a stale sector shows. A small congruential generator;
// salt keeps one test's files apart from another's.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace TestSupport {

// Which byte values the contents use: count values from first on.
struct Alphabet {
    unsigned first;
    unsigned count;
};
inline constexpr Alphabet Capitals{'A', 26};
inline constexpr Alphabet SmallLetters{'a', 26};
inline constexpr Alphabet AnyByte{0, 256};

inline std::string Pattern(std::size_t size, int seed, uint32_t salt, Alphabet alphabet) {
    std::string data(size, '\0');
    uint32_t x = static_cast<uint32_t>(seed) * 2654435761u + salt;
    for (char& c : data) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(alphabet.first + (x >> 24) % alphabet.count);
    }
    return data;
}

} // namespace TestSupport
