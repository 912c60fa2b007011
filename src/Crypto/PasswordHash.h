// Stored passwords: a salted, deliberately slow PBKDF2-HMAC-SHA256 hash kept
// as one line of text, "pbkdf2-sha256$<iterations>$<salt hex>$<hash hex>".
// The text holds neither ">" nor a line break, so it fits any record of the
// key-and-value files. A stored value not in this form is an older plain-text
// password and is compared as it stands.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>

class PasswordHash {
public:
    static constexpr const char* Scheme = "pbkdf2-sha256";
    // New and changed records: the count today's guidance asks of
    // PBKDF2-HMAC-SHA256. Each record keeps its own count, so records made
    // with another one (80,000 before) still verify.
    static constexpr uint32_t Iterations = 600000;
    static constexpr std::size_t SaltBytes = 16;
    // Records asking for more work than this are not taken as hashes, so a
    // damaged file cannot stall the login for minutes.
    static constexpr uint32_t MaxIterations = 10000000;
    // The strength of new records and the least work of every sign-in:
    // Iterations, unless the machine sets another count (test machines).
    static uint32_t Rounds();

    // A fresh record for password, with a random salt.
    static std::string Make(const std::string& password);
    // The record for a given salt and iteration count (tests, benchmarks).
    static std::string Make(const std::string& password, std::span<const uint8_t> salt, uint32_t iterations);
    // Whether the typed password is the one stored: checked against the hash
    // for a hashed record, compared exactly otherwise.
    static bool Matches(const std::string& typed, const std::string& stored);
    // Whether a record that opened its account is to be stored again as a
    // current one: an older plain-text record, or a hash of fewer rounds
    // than Rounds(). A hash of more rounds stays as it is.
    static bool Outdated(const std::string& stored);
    // The sign-in's check: whether typed opens an account whose record is
    // stored, never when there is none (no account, or no record). A
    // missing record, an older plain-text one, or a hashed one of fewer
    // rounds than cost is made up for by hashing against a fixed record of
    // no account: the answer costs cost rounds either way (a record of more
    // rounds costs its own), so the time a refusal takes does not tell
    // whether the name exists. The login passes the largest count among
    // the machine's records, so that no record costs more than a refusal.
    static bool Check(const std::string& typed, const std::optional<std::string>& stored, uint32_t cost);
    // Check at the cost of Rounds().
    static bool Check(const std::string& typed, const std::optional<std::string>& stored);
    // The rounds a stored record costs to check: its count when it is a
    // hashed record, 0 for anything else (an older plain-text record, or a
    // count beyond MaxIterations, which is no hash).
    static uint32_t RecordRounds(const std::string& stored);
    // Rounds of PBKDF2 hashed since the machine started (tests count the
    // work of a sign-in with it).
    static uint64_t RoundsHashed();
};
