// Password hashing: SHA-256, HMAC-SHA256 and PBKDF2-HMAC-SHA256 against
// published test vectors, and the stored password record built on them; the
// characters refused in account and host names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/crypto/Sha256.h"
#include "platform/kit/Machine.h"
#include "src/Crypto/PasswordHash.h"
#include "src/Users.h"

using namespace Kit::Crypto;

namespace {

// Turns bytes into lowercase hex, two digits per byte with the high nibble first: a byte 0x3c
// gives "3c", and an empty span gives "". The expected digests and the stored record's hash are
// written in this form.
std::string Hex(std::span<const uint8_t> bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

// n copies of one byte, for the keys and data that are one value repeated.
std::vector<uint8_t> Repeat(uint8_t byte, std::size_t n) { return std::vector<uint8_t>(n, byte); }

} // namespace

// Each message is hashed in one call, and the failure note gives only its length, since one
// message is a million bytes.
TEST(Sha256, PublishedVectors) {
    struct Case {
        std::string message;
        const char* digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Hex(Sha256::Hash(c.message)), c.digest) << "length " << c.message.size();
    }
}

TEST(Sha256, PiecewiseUpdatesMatchOneShot) {
    // Every split of a message spanning the 55/56/64-byte padding boundaries.
    std::string message;
    for (int i = 0; i < 130; ++i) message += char('a' + i % 26);
    // The lengths sit on both sides of where padding needs one more block: 55 bytes plus the 0x80
    // marker and the 8-byte length fill exactly 64, while 56 spills into a second block.
    for (std::size_t length : {55u, 56u, 63u, 64u, 65u, 119u, 120u, 130u}) {
        std::string m = message.substr(0, length);
        auto expected = Sha256::Hash(m);
        // Cuts step by 7 from 0, so cut 0 always gives an empty first piece. A cut equal to the
        // length, and so an empty second piece, comes only at lengths 56, 63 and 119, which are
        // multiples of 7.
        for (std::size_t cut = 0; cut <= length; cut += 7) {
            Sha256 h;
            h.Update(std::string_view(m).substr(0, cut));
            h.Update(std::string_view(m).substr(cut));
            EXPECT_EQ(h.Final(), expected) << length << "/" << cut;
        }
    }
}

TEST(HmacSha256, Rfc4231Vectors) {
    std::vector<uint8_t> key4;
    // key4 holds the bytes 1 through 25 in order. The loop stops at 25, so the uint8_t counter
    // never wraps.
    for (uint8_t b = 1; b <= 25; ++b) key4.push_back(b);
    // Copies a string's bytes without any terminator, so the data is exactly the text.
    auto text = [](std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); };
    struct Case {
        std::vector<uint8_t> key, data;
        const char* mac;
    };
    // The last two cases use a 131-byte key, longer than the 64-byte block, which HMAC must hash
    // down before use.
    const Case cases[] = {
        {Repeat(0x0b, 20), text("Hi There"), "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {text("Jefe"), text("what do ya want for nothing?"),
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {Repeat(0xaa, 20), Repeat(0xdd, 50), "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {key4, Repeat(0xcd, 50), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {Repeat(0xaa, 131), text("Test Using Larger Than Block-Size Key - Hash Key First"),
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {Repeat(0xaa, 131),
         text("This is a test using a larger than block-size key and a larger than block-size data. The key needs "
              "to be hashed before being used by the HMAC algorithm."),
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    // An indexed loop, so a failure names the case number.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(Hex(HmacSha256::Mac(cases[i].key, cases[i].data)), cases[i].mac) << "case " << i;
    }
}

TEST(Pbkdf2HmacSha256, PublishedVectors) {
    struct Case {
        std::string password, salt;
        uint32_t iterations;
        std::size_t length;
        const char* key;
    };
    // The cases run from 1 to 80000 iterations. Outputs of 40 and 64 bytes need more than one
    // 32-byte block, and some cases have a password and salt holding zero bytes, built with
    // explicit lengths so they are not cut at the NUL.
    const Case cases[] = {
        {"password", "salt", 1, 32, "1205e6fc161dddfb14f8287977a37bcd63783cab6d92f937beb974ae29ac28af"},
        {"password", "salt", 2, 32, "ae47278a53b4057655595c429dcdabb20d3bd8ece4dcaa1d80193424c1e15c69"},
        {"password", "salt", 4096, 32, "c5e99f135ad1f1ab1a7a8b1647f2e6c444cbc2788dc83cdd2b05aa5405d79f43"},
        {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 40,
         "348c89dbcbd32b2f32d814b8116e84cf2b17347ebc1800181c4e2a1fb8dd53e1c635518c7dac47e9"},
        {std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096, 16, "89b69d0516f829893c696226650a8687"},
        {"passwd", "salt", 1, 64,
         "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
         "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
        {"Password", "NaCl", 80000, 64,
         "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
         "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d"},
    };
    for (const auto& c : cases) {
        // The size of out sets how many key bytes are derived.
        std::vector<uint8_t> out(c.length);
        Pbkdf2HmacSha256(Bytes(c.password), Bytes(c.salt), c.iterations, out);
        EXPECT_EQ(Hex(out), c.key) << c.password << " x" << c.iterations;
    }
}

TEST(PasswordHash, RecordFormAndCheck) {
    const uint8_t salt[4] = {0x00, 0x11, 0xfe, 0xff};
    // The salt includes 0x00 and 0xff so that both ends of the byte range show in the hex.
    std::string record = PasswordHash::Make("secret", salt, 1);
    // PBKDF2("secret", salt, 1) is HMAC(secret, salt || 00000001).
    const uint8_t block[8] = {0x00, 0x11, 0xfe, 0xff, 0, 0, 0, 1};
    // A record is the scheme, the iteration count, the salt in hex and the hash in hex, joined by
    // '$'. Here that is 1, "0011feff", and the single HMAC block.
    EXPECT_EQ(record, "pbkdf2-sha256$1$0011feff$" + Hex(HmacSha256::Mac(Bytes("secret"), block)));
    EXPECT_TRUE(PasswordHash::Matches("secret", record));
    // The wrong candidates differ by case, by a leading or trailing space, or by being a prefix.
    // The record itself is also tried, so passing a stored record as the password does not match.
    for (const char* wrong : {"", "Secret", "secret ", " secret", "secre", record.c_str()}) {
        EXPECT_FALSE(PasswordHash::Matches(wrong, record)) << wrong;
    }
}

// Fresh records take their salt from the machine's random source.
class FreshPasswordHash : public ::testing::Test {
protected:
    // Hands out 0, 1, 2, ... in turn. The first salt is therefore the bytes from 00 up, and the
    // second record's salt continues where it stopped, so the two records differ.
    struct CountingEntropy : Kit::Machine::Entropy {
        uint8_t next = 0;
        void Fill(std::span<uint8_t> out) override {
            for (auto& b : out) b = next++;
        }
    };
    void SetUp() override {
        board_.entropy = &entropy_;
        Kit::Machine::Install(board_);
    }
    // A static empty board replaces this one, so no later test reaches the fixture's entropy after
    // it is destroyed.
    void TearDown() override {
        static Kit::Machine::Board nothing;
        Kit::Machine::Install(nothing);
    }
    CountingEntropy entropy_;
    Kit::Machine::Board board_;
};

TEST_F(FreshPasswordHash, SaltedAndFitTheFiles) {
    // The shipped iteration count; two records of one password differ.
    std::string a = PasswordHash::Make("False"), b = PasswordHash::Make("False");
    EXPECT_NE(a, b);
    const std::string prefix = "pbkdf2-sha256$" + std::to_string(PasswordHash::Iterations) + "$";
    // rfind at position 0 returning 0 is a prefix test. The expected salt is the first sixteen
    // counter bytes.
    EXPECT_EQ(a.rfind(prefix + "000102030405060708090a0b0c0d0e0f$", 0), 0u) << a;
    // The prefix, two hex digits per salt byte, one '$', then 64 hex digits for the 32-byte hash.
    EXPECT_EQ(a.size(), prefix.size() + 2 * PasswordHash::SaltBytes + 1 + 64);
    EXPECT_EQ(a.find_first_of(">\n\r="), std::string::npos);
    EXPECT_TRUE(PasswordHash::Matches("False", a));
    // An empty password still gets a record that matches it, and the empty password does not match
    // a record made from "False".
    EXPECT_TRUE(PasswordHash::Matches("", PasswordHash::Make("")));
    EXPECT_FALSE(PasswordHash::Matches("", a));
}

TEST(PasswordHash, ValuesNotInTheFormCompareAsPlainText) {
    const std::string hash(64, 'a');
    struct Case {
        std::string stored;
        bool hashed;
    };
    const Case cases[] = {
        {"secret", false},
        {"", false},
        {"False", false},
        {"pbkdf2-sha256$1$00$" + hash, true},
        {"pbkdf2-sha256$1$00$" + hash + "$", false},     // five parts
        {"pbkdf2-sha1$1$00$" + hash, false},             // other scheme
        {"PBKDF2-SHA256$1$00$" + hash, false},           // scheme matched exactly
        {"pbkdf2-sha256$0$00$" + hash, false},           // no iterations
        {"pbkdf2-sha256$01$00$" + hash, false},          // leading zero
        {"pbkdf2-sha256$x$00$" + hash, false},           // not a number
        {"pbkdf2-sha256$99999999$00$" + hash, false},    // beyond the ceiling
        {"pbkdf2-sha256$1$$" + hash, false},             // no salt
        {"pbkdf2-sha256$1$0$" + hash, false},            // odd hex
        {"pbkdf2-sha256$1$zz$" + hash, false},           // not hex
        {"pbkdf2-sha256$1$00$" + hash.substr(2), false}, // short hash
    };
    // Only the cases marked false are checked. Each one matches itself as plain text, and does not
    // match itself with a trailing space added.
    for (const auto& c : cases) {
        if (!c.hashed) {
            EXPECT_TRUE(PasswordHash::Matches(c.stored, c.stored)) << c.stored;
            EXPECT_FALSE(PasswordHash::Matches(c.stored + " ", c.stored)) << c.stored;
        }
    }
    // A plain "False" is a password like any other.
    EXPECT_TRUE(PasswordHash::Matches("False", "False"));
    // The plain-text comparison is case-sensitive.
    EXPECT_FALSE(PasswordHash::Matches("false", "False"));
}

TEST(Users, ForbiddenNameCharacters) {
    // The refused characters by code; every other printable one is allowed.
    const std::string refused = {32, 33, 64, 35, 36, 37, 94, 38, 42, 40, 41, 45, 61, 43, 124,
                                 92, 47, 123, 125, 91, 93, 59, 58, 39, 34, 60, 62, 63, 46, 44};
    // Keeps the table at its count, so an added or dropped code fails here first.
    ASSERT_EQ(refused.size(), 30u);
    // Puts each printable ASCII code, 32 to 126, inside a name. Any code not in the table must be
    // accepted.
    for (int c = 32; c < 127; ++c) {
        const std::string name = std::string("john") + char(c) + "doe";
        const bool expected = refused.find(char(c)) != std::string::npos;
        EXPECT_EQ(Users::HasForbiddenCharacter(name), expected) << "character " << c;
    }
    // An empty name and bytes above 127 are not refused by this check.
    for (const char* name : {"", "john_doe", "12345", "JOHN", "\x80\xff"}) {
        EXPECT_FALSE(Users::HasForbiddenCharacter(name)) << name;
    }
}

TEST(Users, NamesMustFitAFatFileName) {
    // An account's user file is "<name>.conf", and FAT names hold 255 UTF-16
    // units of valid text without control characters.
    struct Case {
        std::string name;
        bool unstorable;
        bool tooLong;
    };
    const std::string e = "\xC3\xA9";           // two bytes, one unit
    const std::string clef = "\xF0\x9D\x84\x9E"; // four bytes, two units
    std::string units249;
    // 249 two-byte characters are 249 units. An "a" makes 250, which with ".conf" gives 255 and
    // fits; the two-unit clef makes 251, which gives 256 and is too long.
    for (int i = 0; i < 249; ++i) units249 += e;
    const Case cases[] = {
        {std::string(250, 'a'), false, false},
        {std::string(251, 'a'), false, true},
        {units249 + "a", false, false},
        {units249 + clef, false, true},
        {"john\tdoe", true, false},
        {std::string("john") + char(0x7F), true, false},
        {"john\x80", true, true},          // a lone continuation byte
        {"john\xC3", true, true},          // cut short
        {"john\xC0\xAF", true, true},      // overlong
        {"john\xED\xA0\x80", true, true},  // a surrogate
        {"j" + e + "hn_doe", false, false},
    };
    // Each name goes through both checks. The malformed byte sequences are expected to count as
    // both unstorable and too long.
    for (const Case& c : cases) {
        EXPECT_EQ(Users::HasUnstorableCharacter(c.name), c.unstorable) << c.name;
        EXPECT_EQ(Users::IsTooLong(c.name), c.tooLong) << c.name;
    }
}
