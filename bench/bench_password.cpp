// The cost of one sign-in: PBKDF2-HMAC-SHA256 over a 16-byte salt, 32 bytes
// out, against OpenSSL in this same program. The peer is a tight PBKDF2 loop
// on OpenSSL's SHA-256: the key pads absorbed once, then per iteration two
// SHA-256 compressions from copies of those states, which is what ours does.
// OpenSSL's own PKCS5_PBKDF2_HMAC is shown too; it sets up an HMAC anew on
// every iteration, so it is the slower of the two and not the measure. Each
// side is timed the same way around one derivation of the same inputs; runs
// are interleaved and the medians compared; the ratio is ours / the tight
// loop per iteration (goal: at most 1.3). Then one derivation at the count
// new password records use, which is what a sign-in costs here.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// The tight loop needs SHA-256's context calls, which OpenSSL 3 marks as
// deprecated in favour of its EVP layer (whose per-call cost is the point).
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/evp.h>
#include <openssl/sha.h>

#include "platform/crypto/Sha256.h"
#include "src/Crypto/PasswordHash.h"

namespace {

constexpr uint32_t MeasuredIterations = 200000;

double OursNsPerIteration() {
    const std::array<uint8_t, 16> salt{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    std::array<uint8_t, 32> out{};
    const auto start = std::chrono::steady_clock::now();
    Kit::Crypto::Pbkdf2HmacSha256(Kit::Crypto::Bytes("correct horse"), salt, MeasuredIterations, out);
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    volatile uint8_t keep = out[0];
    (void)keep;
    return ns / MeasuredIterations;
}

// PBKDF2-HMAC-SHA256 (one 32-byte block) on OpenSSL's SHA-256 context calls.
void TightLoop(uint32_t iterations, unsigned char (&t)[32]) {
    const unsigned char salt[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const char password[] = "correct horse";
    unsigned char pad[64] = {};
    std::memcpy(pad, password, sizeof password - 1); // shorter than a block: the key itself
    SHA256_CTX inner, outer;
    unsigned char block[64];
    for (int i = 0; i < 64; ++i) block[i] = pad[i] ^ 0x36;
    SHA256_Init(&inner);
    SHA256_Update(&inner, block, 64);
    for (int i = 0; i < 64; ++i) block[i] = pad[i] ^ 0x5c;
    SHA256_Init(&outer);
    SHA256_Update(&outer, block, 64);
    // U1 = HMAC(salt || INT(1)); then Ui = HMAC(Ui-1), all XORed together.
    unsigned char u[32];
    SHA256_CTX c = inner;
    const unsigned char one[4] = {0, 0, 0, 1};
    SHA256_Update(&c, salt, sizeof salt);
    SHA256_Update(&c, one, 4);
    SHA256_Final(u, &c);
    c = outer;
    SHA256_Update(&c, u, 32);
    SHA256_Final(u, &c);
    std::memcpy(t, u, 32);
    for (uint32_t i = 1; i < iterations; ++i) {
        c = inner;
        SHA256_Update(&c, u, 32);
        SHA256_Final(u, &c);
        c = outer;
        SHA256_Update(&c, u, 32);
        SHA256_Final(u, &c);
        for (int k = 0; k < 32; ++k) t[k] ^= u[k];
    }
}

double TightLoopNsPerIteration() {
    unsigned char t[32];
    const auto start = std::chrono::steady_clock::now();
    TightLoop(MeasuredIterations, t);
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    volatile uint8_t keep = t[0];
    (void)keep;
    return ns / MeasuredIterations;
}

double LibraryCallNsPerIteration() {
    const unsigned char salt[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const char password[] = "correct horse";
    unsigned char out[32];
    const auto start = std::chrono::steady_clock::now();
    const int ok = PKCS5_PBKDF2_HMAC(password, sizeof password - 1, salt, sizeof salt, MeasuredIterations,
                                     EVP_sha256(), sizeof out, out);
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    if (ok != 1) std::fprintf(stderr, "PKCS5_PBKDF2_HMAC failed\n");
    volatile uint8_t keep = out[0];
    (void)keep;
    return ns / MeasuredIterations;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main() {
    // All three compute the same thing: ours and the tight loop agree with
    // the library call.
    {
        const unsigned char salt[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        std::array<uint8_t, 32> ours{};
        unsigned char loop[32], theirs[32];
        Kit::Crypto::Pbkdf2HmacSha256(Kit::Crypto::Bytes("correct horse"), std::span<const uint8_t>(salt, 16), 1000,
                                      ours);
        TightLoop(1000, loop);
        PKCS5_PBKDF2_HMAC("correct horse", 13, salt, 16, 1000, EVP_sha256(), 32, theirs);
        if (std::memcmp(ours.data(), theirs, 32) != 0 || std::memcmp(loop, theirs, 32) != 0) {
            std::fprintf(stderr, "the three PBKDF2 results disagree\n");
            return 1;
        }
    }
    std::vector<double> ours, loop, call;
    for (int run = 0; run < 7; ++run) {
        ours.push_back(OursNsPerIteration());
        loop.push_back(TightLoopNsPerIteration());
        call.push_back(LibraryCallNsPerIteration());
    }
    const double o = Median(ours), p = Median(loop), c = Median(call);
    std::printf("PBKDF2-HMAC-SHA256, one iteration (two SHA-256 compressions), medians of 7 interleaved runs of %u:\n",
                MeasuredIterations);
    std::printf("  ours %.1f ns   OpenSSL SHA-256 in a tight loop %.1f ns   ours / OpenSSL = %.2f (goal: at most 1.3)\n",
                o, p, o / p);
    std::printf("  (OpenSSL's PKCS5_PBKDF2_HMAC: %.1f ns, an HMAC set up anew every iteration; ours / it = %.2f)\n", c,
                o / c);
    std::printf("  each side pays: one derivation in this process, the key pads absorbed once, then per\n"
                "  iteration two compressions from copies of those states, each side with the processor's\n"
                "  SHA instructions where it has them (OpenSSL also pays its general padding code per hash)\n");
    std::printf("one sign-in at %u iterations (new records): about %.0f ms here\n", PasswordHash::Iterations,
                o * PasswordHash::Iterations / 1e6);
    return 0;
}
