// SHA-256, HMAC-SHA256 and PBKDF2-HMAC-SHA256, portable and self-contained,
// for the password records of the account files.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace Kit::Crypto {

using Digest256 = std::array<uint8_t, 32>;

class Sha256 {
public:
    static constexpr std::size_t BlockSize = 64;
    static constexpr std::size_t DigestSize = 32;

    Sha256();
    void Update(std::span<const uint8_t> data);
    void Update(std::string_view text);
    // The digest of everything given so far; the object must not be used
    // again afterwards.
    Digest256 Final();

    static Digest256 Hash(std::span<const uint8_t> data);
    static Digest256 Hash(std::string_view text);

private:
    friend class HmacSha256;
    friend void Pbkdf2HmacSha256(std::span<const uint8_t>, std::span<const uint8_t>, uint32_t, std::span<uint8_t>);
    void Compress(const uint8_t* block);

    std::array<uint32_t, 8> state_;
    std::array<uint8_t, BlockSize> buffer_{};
    std::size_t buffered_ = 0;
    uint64_t length_ = 0; // bytes
};

// HMAC with SHA-256. The key's padded inner and outer states are computed
// once, so one object can sign many messages cheaply (PBKDF2 relies on that).
class HmacSha256 {
public:
    explicit HmacSha256(std::span<const uint8_t> key);
    Digest256 Sign(std::span<const uint8_t> message) const;
    // The MAC of message followed by suffix.
    Digest256 Sign(std::span<const uint8_t> message, std::span<const uint8_t> suffix) const;

    static Digest256 Mac(std::span<const uint8_t> key, std::span<const uint8_t> message);

private:
    friend void Pbkdf2HmacSha256(std::span<const uint8_t>, std::span<const uint8_t>, uint32_t, std::span<uint8_t>);
    Sha256 inner_;
    Sha256 outer_;
};

// Derives out.size() bytes from a password and a salt with the given number
// of iterations (at least 1).
void Pbkdf2HmacSha256(std::span<const uint8_t> password, std::span<const uint8_t> salt,
                      uint32_t iterations, std::span<uint8_t> out);

// Compares two byte strings in time that depends only on their lengths.
bool EqualConstantTime(std::span<const uint8_t> a, std::span<const uint8_t> b);

inline std::span<const uint8_t> Bytes(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

} // namespace Kit::Crypto
