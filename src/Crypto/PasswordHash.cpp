/*
 * Builds and checks stored password records. Parse splits the four "$" fields of a record and
 * checks them, and a check rehashes the typed password with the record's salt and count, then
 * compares the 32-byte results in constant time. Every hash goes through Hash, which adds its
 * rounds to a running total that RoundsHashed reports. Check adds padding work against the fixed
 * no-account salt, so a missing record, a plain-text record and a cheap hashed record each take at
 * least the requested number of rounds.
 */
#include "src/Crypto/PasswordHash.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "platform/crypto/Sha256.h"
#include "platform/kit/Hardware.h"
#include "src/Text.h"

namespace {

// The running total of rounds since start-up; Hash is the only place that adds to it, and nothing
// resets it.
uint64_t roundsHashed = 0;

void Hash(const std::string& password, std::span<const uint8_t> salt, uint32_t rounds, std::span<uint8_t, 32> out) {
    Kit::Crypto::Pbkdf2HmacSha256(Kit::Crypto::Bytes(password), salt, rounds, out);
    roundsHashed += rounds;
}

// The salt of the record of no account: hashing a typed password with it
// costs what a real record costs, and its result opens nothing.
constexpr std::array<uint8_t, PasswordHash::SaltBytes> NoAccountSalt{
    0x4e, 0x6f, 0x20, 0x61, 0x63, 0x63, 0x6f, 0x75, 0x6e, 0x74, 0x20, 0x68, 0x65, 0x72, 0x65, 0x2e};

struct Record {
    uint32_t iterations;
    std::vector<uint8_t> salt;
    std::vector<uint8_t> hash;
};

std::string Hex(std::span<const uint8_t> bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Both letter cases are accepted, so "0aFF" gives {0x0a, 0xff}. Empty text, text of odd length, or
// any character that is not hex gives no bytes at all.
std::optional<std::vector<uint8_t>> FromHex(const std::string& text) {
    if (text.empty() || text.size() % 2 != 0) return std::nullopt;
    std::vector<uint8_t> bytes;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        int hi = HexDigit(text[i]), lo = HexDigit(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        bytes.push_back(uint8_t(hi * 16 + lo));
    }
    return bytes;
}

// Anything that does not fit exactly is no record, and callers then treat the text as plain. The
// salt must be 1 to 64 bytes and the hash exactly 32 bytes.
std::optional<Record> Parse(const std::string& stored) {
    auto parts = Text::Split(stored, "$");
    if (parts.size() != 4 || parts[0] != PasswordHash::Scheme) return std::nullopt;
    const std::string& count = parts[1];
    // Eight digits at most keeps the count below 100,000 000, so the loop cannot overflow uint32_t
    // before the MaxIterations check. The leading-zero test also rules out a count of 0.
    if (count.empty() || count.size() > 8 || count[0] == '0') return std::nullopt;
    uint32_t iterations = 0;
    for (char c : count) {
        if (c < '0' || c > '9') return std::nullopt;
        iterations = iterations * 10 + uint32_t(c - '0');
    }
    if (iterations > PasswordHash::MaxIterations) return std::nullopt;
    auto salt = FromHex(parts[2]);
    auto hash = FromHex(parts[3]);
    if (!salt || salt->size() > 64 || !hash || hash->size() != 32) return std::nullopt;
    return Record{iterations, std::move(*salt), std::move(*hash)};
}

} // namespace

std::string PasswordHash::Make(const std::string& password, std::span<const uint8_t> salt, uint32_t iterations) {
    std::array<uint8_t, 32> hash;
    Hash(password, salt, iterations, hash);
    return std::string(Scheme) + "$" + Text::Decimal(iterations) + "$" + Hex(salt) + "$" + Hex(hash);
}

std::string PasswordHash::Make(const std::string& password) {
    std::array<uint8_t, SaltBytes> salt;
    Kit::HAL::GetRandomBytes(salt);
    return Make(password, salt, Rounds());
}

// A machine value of 0 means the default Iterations. Any other value is capped, so 20,000,000
// becomes 10,000,000.
uint32_t PasswordHash::Rounds() {
    const uint32_t asked = Kit::HAL::PasswordRounds();
    return asked ? std::min(asked, MaxIterations) : Iterations;
}


bool PasswordHash::Matches(const std::string& typed, const std::string& stored) {
    auto record = Parse(stored);
    if (!record) return typed == stored;
    std::array<uint8_t, 32> hash;
    Hash(typed, record->salt, record->iterations, hash);
    return Kit::Crypto::EqualConstantTime(hash, record->hash);
}

uint32_t PasswordHash::RecordRounds(const std::string& stored) {
    const std::optional<Record> record = Parse(stored);
    return record ? record->iterations : 0;
}

bool PasswordHash::Check(const std::string& typed, const std::optional<std::string>& stored) {
    return Check(typed, stored, Rounds());
}

// The work here is the record's own rounds plus padding up to cost. With cost 600,000 and a record
// of 80,000, that is 80,000 real rounds and 520,000 padding rounds. With no record, all 600,000
// rounds are padding. A record above cost gets no padding.
bool PasswordHash::Check(const std::string& typed, const std::optional<std::string>& stored, uint32_t cost) {
    const std::optional<Record> record = stored ? Parse(*stored) : std::nullopt;
    bool opens = false;
    uint32_t rounds = 0;
    if (record) {
        std::array<uint8_t, 32> hash;
        Hash(typed, record->salt, record->iterations, hash);
        opens = Kit::Crypto::EqualConstantTime(hash, record->hash);
        rounds = record->iterations;
    } else if (stored) {
        // An older plain-text record: compared as it stands, then paid for
        // below like a missing one, so that it answers no sooner.
        opens = typed.size() == stored->size() &&
                Kit::Crypto::EqualConstantTime(Kit::Crypto::Bytes(typed), Kit::Crypto::Bytes(*stored));
    }
    if (rounds < cost) {
        // The rest of the work, against the record of no account; its
        // result is thrown away.
        std::array<uint8_t, 32> unused;
        Hash(typed, NoAccountSalt, cost - rounds, unused);
    }
    return opens;
}

uint64_t PasswordHash::RoundsHashed() { return roundsHashed; }

bool PasswordHash::Outdated(const std::string& stored) {
    const std::optional<Record> record = Parse(stored);
    // A record that does not parse is outdated, and so is a hashed record with fewer rounds than
    // Rounds().
    return !record || record->iterations < Rounds();
}
