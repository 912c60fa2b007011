/*
 * Computes SHA-256 digests, HMAC-SHA256 and PBKDF2-HMAC-SHA256 on top of one block compression.
 * Sha256 gathers input into 64-byte blocks and compresses each into its eight-word state, and
 * Final sends the padding and bit length through Update itself. HmacSha256 keeps two Sha256
 * objects already fed with the key's inner and outer pads, copies the inner one for each
 * signature, and finishes the outer hash with one prepared block. Pbkdf2HmacSha256 reads those
 * saved states through friendship and runs each further iteration as two compressions on words,
 * choosing at run time between the portable rounds and the x86-64 SHA instructions.
 */
#include "platform/crypto/Sha256.h"

#include <algorithm>
#include <cstring>
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace Kit::Crypto {
namespace {

// The 64 round constants, read one per round by the portable rounds and four at a time by the SHA
// instructions.
constexpr std::array<uint32_t, 64> K = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// The state every fresh Sha256 starts from.
constexpr std::array<uint32_t, 8> InitialState = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};

// n must be in 1..31, since a shift by 32 would be undefined; every call here passes a constant in
// that range.
inline uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Reads the most significant byte first, so the result does not depend on the host's byte order.
inline uint32_t LoadBE(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

inline void StoreBE(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// One round of the compression, with the working variables renamed instead
// of shifted: eight rounds in a row bring them back to their places.
#define NORVIX_SHA256_ROUND(a, b, c, d, e, f, g, h, k, w)                                  \
    do {                                                                                     \
        uint32_t t1 = h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + (g ^ (e & (f ^ g))) + k + w; \
        uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) | (c & (a | b)));   \
        d += t1;                                                                             \
        h = t1 + t2;                                                                         \
    } while (0)

// The message schedule as a rolling window of 16 words: word i (i >= 16)
// replaces word i - 16 in place.
#define NORVIX_SHA256_SCHEDULE(i)                                                            \
    (w[(i) & 15] += (Rotr(w[((i) - 2) & 15], 17) ^ Rotr(w[((i) - 2) & 15], 19) ^ (w[((i) - 2) & 15] >> 10)) + \
                    w[((i) - 7) & 15] +                                                      \
                    (Rotr(w[((i) - 15) & 15], 7) ^ Rotr(w[((i) - 15) & 15], 18) ^ (w[((i) - 15) & 15] >> 3)))
// Eight rounds with the variable names rotated one place each time. W yields word i either
// straight from the block (FIRST, rounds 0-15) or from the rolling schedule (SCHEDULE, rounds
// 16-63).
#define NORVIX_SHA256_EIGHT(i, W)                                       \
    NORVIX_SHA256_ROUND(a, b, c, d, e, f, g, h, K[(i) + 0], W((i) + 0)); \
    NORVIX_SHA256_ROUND(h, a, b, c, d, e, f, g, K[(i) + 1], W((i) + 1)); \
    NORVIX_SHA256_ROUND(g, h, a, b, c, d, e, f, K[(i) + 2], W((i) + 2)); \
    NORVIX_SHA256_ROUND(f, g, h, a, b, c, d, e, K[(i) + 3], W((i) + 3)); \
    NORVIX_SHA256_ROUND(e, f, g, h, a, b, c, d, K[(i) + 4], W((i) + 4)); \
    NORVIX_SHA256_ROUND(d, e, f, g, h, a, b, c, K[(i) + 5], W((i) + 5)); \
    NORVIX_SHA256_ROUND(c, d, e, f, g, h, a, b, K[(i) + 6], W((i) + 6)); \
    NORVIX_SHA256_ROUND(b, c, d, e, f, g, h, a, K[(i) + 7], W((i) + 7))
#define NORVIX_SHA256_FIRST(i) w[i]

// The compression over a block given as 16 big-endian words, every round
// written out so each index is a constant the compiler can keep in a register.
inline __attribute__((always_inline)) void CompressWordsInline(std::array<uint32_t, 8>& state, const uint32_t* block) {
    // A local copy, so the schedule can overwrite words in place without touching the caller's
    // block.
    uint32_t w[16];
    for (int i = 0; i < 16; ++i) w[i] = block[i];
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    NORVIX_SHA256_EIGHT(0, NORVIX_SHA256_FIRST);
    NORVIX_SHA256_EIGHT(8, NORVIX_SHA256_FIRST);
    NORVIX_SHA256_EIGHT(16, NORVIX_SHA256_SCHEDULE);
    NORVIX_SHA256_EIGHT(24, NORVIX_SHA256_SCHEDULE);
    NORVIX_SHA256_EIGHT(32, NORVIX_SHA256_SCHEDULE);
    NORVIX_SHA256_EIGHT(40, NORVIX_SHA256_SCHEDULE);
    NORVIX_SHA256_EIGHT(48, NORVIX_SHA256_SCHEDULE);
    NORVIX_SHA256_EIGHT(56, NORVIX_SHA256_SCHEDULE);
    // The rounds' result is added to the incoming state rather than stored over it.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
}

// An out-of-line entry to the inlined rounds, used for ordinary blocks loaded from bytes.
void CompressWords(std::array<uint32_t, 8>& state, const uint32_t* block) { CompressWordsInline(state, block); }

// The last block of an HMAC over a 32-byte message (after the 64-byte pad):
// the message, then padding words that are the same every time, written as
// constants so the compiler folds the schedule terms they feed.
void CompressDigestBlock(std::array<uint32_t, 8>& state, const uint32_t* message) {
    // Word 8 is the 0x80 marker right after the 32 message bytes. The last word is the bit length
    // of pad plus message: (64 + 32) * 8 = 768.
    const uint32_t block[16] = {message[0], message[1], message[2], message[3], message[4], message[5],
                                message[6], message[7], 0x80000000u, 0, 0, 0, 0, 0, 0,
                                (Sha256::BlockSize + Sha256::DigestSize) * 8};
    CompressWordsInline(state, block);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// x86-64 processors with the SHA extensions compress a block in a few dozen
// instructions; the portable rounds above stay the answer everywhere else
// (the PC kernel runs without the vector registers enabled).
bool CpuHasShaExtensions() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    // Leaf 1's ECX carries SSSE3 (bit 9) and SSE4.1 (bit 19), and leaf 7's EBX bit 29 marks the
    // SHA instructions. A leaf the processor does not report means the portable path.
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    const bool ssse3 = (c & (1u << 9)) != 0, sse41 = (c & (1u << 19)) != 0;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    return ssse3 && sse41 && (b & (1u << 29)) != 0;
}

// Compiled for the SHA and SSE4.1 instructions, so it may run only after CpuHasShaExtensions has
// said yes; ChooseDigestBlockCompressor is its only way in.
__attribute__((target("sha,sse4.1"))) void CompressWordsSha(std::array<uint32_t, 8>& state, const uint32_t* block) {
    // The instructions keep the state as ABEF and CDGH.
    __m128i tmp = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0])), 0xB1);
    __m128i state1 = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4])), 0x1B);
    // Starting from BADC and the reversed HGFE, state0 becomes ABEF and state1 CDGH. The shuffles
    // at the end undo this to store ABCD and EFGH again.
    __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);
    state1 = _mm_blend_epi16(state1, tmp, 0xF0);
    const __m128i saved0 = state0, saved1 = state1;
    __m128i msg[4];
#pragma GCC unroll 16
    // Each pass runs four rounds (two per sha256rnds2) with message group g, words 4g to 4g+3, so
    // sixteen passes cover all 64 rounds. Groups 0-3 are loaded from the block, and the rest are
    // built ahead in the four-slot ring msg.
    for (int g = 0; g < 16; ++g) {
        __m128i& current = msg[g % 4];
        if (g < 4) current = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 4 * g));
        __m128i m = _mm_add_epi32(current, _mm_loadu_si128(reinterpret_cast<const __m128i*>(&K[4 * g])));
        state1 = _mm_sha256rnds2_epu32(state1, state0, m);
        // Group g+1 is finished here from groups g and g+3 (mod 4). Only groups 4-15 need this,
        // hence g runs from 3 to 14.
        if (g >= 3 && g <= 14) {
            __m128i& next = msg[(g + 1) % 4];
            next = _mm_add_epi32(next, _mm_alignr_epi8(current, msg[(g + 3) % 4], 4));
            next = _mm_sha256msg2_epu32(next, current);
        }
        // Shuffle 0x0E moves the upper two words of m down for the second pair of rounds.
        state0 = _mm_sha256rnds2_epu32(state0, state1, _mm_shuffle_epi32(m, 0x0E));
        // The slot holding group g-1 starts becoming group g+3 with msg1; g from 1 to 12 starts
        // groups 4 to 15.
        if (g >= 1 && g <= 12) msg[(g + 3) % 4] = _mm_sha256msg1_epu32(msg[(g + 3) % 4], current);
    }
    // As in the portable rounds, the starting state is added back.
    state0 = _mm_add_epi32(state0, saved0);
    state1 = _mm_add_epi32(state1, saved1);
    tmp = _mm_shuffle_epi32(state0, 0x1B);
    state1 = _mm_shuffle_epi32(state1, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), _mm_blend_epi16(tmp, state1, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), _mm_alignr_epi8(state1, tmp, 8));
}

void CompressDigestBlockSha(std::array<uint32_t, 8>& state, const uint32_t* message) {
    const uint32_t block[16] = {message[0], message[1], message[2], message[3], message[4], message[5],
                                message[6], message[7], 0x80000000u, 0, 0, 0, 0, 0, 0,
                                (Sha256::BlockSize + Sha256::DigestSize) * 8};
    CompressWordsSha(state, block);
}
#endif

using DigestBlockCompressor = void (*)(std::array<uint32_t, 8>&, const uint32_t*);
// Chosen once per PBKDF2 call, so the CPU check is not paid on every iteration.
DigestBlockCompressor ChooseDigestBlockCompressor() {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    if (CpuHasShaExtensions()) return CompressDigestBlockSha;
#endif
    return CompressDigestBlock;
}
#undef NORVIX_SHA256_FIRST
#undef NORVIX_SHA256_EIGHT
#undef NORVIX_SHA256_SCHEDULE
#undef NORVIX_SHA256_ROUND

void CompressState(std::array<uint32_t, 8>& state, const uint8_t* block) {
    uint32_t w[16];
    for (int i = 0; i < 16; ++i) w[i] = LoadBE(block + 4 * i);
    CompressWords(state, w);
}

// The digest bytes are the eight state words, written big-endian in order.
Digest256 StateBytes(const std::array<uint32_t, 8>& state) {
    Digest256 out;
    for (int i = 0; i < 8; ++i) StoreBE(out.data() + 4 * i, state[i]);
    return out;
}

// One more block holding a 32-byte message after `prefixBytes` already
// compressed bytes (64 for the HMAC pads): message, 0x80, zeros, bit length.
Digest256 FinishDigestBlock(std::array<uint32_t, 8> state, const Digest256& message, uint64_t prefixBytes) {
    uint8_t block[64] = {};
    std::memcpy(block, message.data(), 32);
    block[32] = 0x80;
    // state is taken by value, so the caller's saved outer state stays ready for the next
    // signature. For HMAC, a prefixBytes of 64 gives (64 + 32) * 8 = 768 bits, written into the
    // last 8 bytes.
    uint64_t bits = (prefixBytes + 32) * 8;
    for (int i = 0; i < 8; ++i) block[63 - i] = uint8_t(bits >> (8 * i));
    CompressState(state, block);
    return StateBytes(state);
}

} // namespace

Sha256::Sha256() : state_(InitialState) {}

void Sha256::Compress(const uint8_t* block) { CompressState(state_, block); }

void Sha256::Update(std::span<const uint8_t> data) {
    if (data.empty()) return; // an empty span may carry a null pointer
    length_ += data.size();
    std::size_t i = 0;
    // A partial block left by an earlier call is filled first; if the new bytes do not complete
    // it, they are only buffered.
    if (buffered_ > 0) {
        std::size_t take = std::min(BlockSize - buffered_, data.size());
        std::memcpy(buffer_.data() + buffered_, data.data(), take);
        buffered_ += take;
        i = take;
        if (buffered_ < BlockSize) return;
        Compress(buffer_.data());
        buffered_ = 0;
    }
    // With 50 bytes buffered and 100 new bytes, 14 complete the buffer and one full block is
    // compressed straight from data (bytes 14-77). The last 22 bytes are then buffered.
    for (; i + BlockSize <= data.size(); i += BlockSize) Compress(data.data() + i);
    if (i < data.size()) {
        buffered_ = data.size() - i;
        std::memcpy(buffer_.data(), data.data() + i, buffered_);
    }
}

void Sha256::Update(std::string_view text) { Update(Bytes(text)); }

Digest256 Sha256::Final() {
    // The length is taken before the padding goes through Update, which adds to length_.
    uint64_t bits = length_ * 8;
    uint8_t pad[BlockSize * 2] = {};
    pad[0] = 0x80;
    // Padding brings the total to a multiple of 64, with the 8 length bytes last. With 10 bytes
    // buffered, 46 pad bytes give 10 + 46 + 8 = 64. With 60 buffered there is no room, so 60 pad
    // bytes lead to 128, two blocks.
    std::size_t padLength = (buffered_ < 56) ? (56 - buffered_) : (120 - buffered_);
    for (int i = 0; i < 8; ++i) pad[padLength + 7 - i] = uint8_t(bits >> (8 * i));
    Update(std::span<const uint8_t>(pad, padLength + 8));
    return StateBytes(state_);
}

Digest256 Sha256::Hash(std::span<const uint8_t> data) {
    Sha256 h;
    h.Update(data);
    return h.Final();
}

Digest256 Sha256::Hash(std::string_view text) { return Hash(Bytes(text)); }

HmacSha256::HmacSha256(std::span<const uint8_t> key) {
    std::array<uint8_t, Sha256::BlockSize> block{};
    // A key longer than a block is replaced by its 32-byte digest. Shorter keys, and the digest,
    // are zero-padded to 64 bytes because block starts zeroed.
    if (key.size() > Sha256::BlockSize) {
        Digest256 hashed = Sha256::Hash(key);
        std::copy(hashed.begin(), hashed.end(), block.begin());
    } else {
        std::copy(key.begin(), key.end(), block.begin());
    }
    std::array<uint8_t, Sha256::BlockSize> pad;
    for (std::size_t i = 0; i < pad.size(); ++i) pad[i] = block[i] ^ 0x36;
    // Each pad is exactly one block, so inner_ and outer_ keep only compressed state and an empty
    // buffer; Pbkdf2HmacSha256 relies on that when it reads state_ directly.
    inner_.Update(pad);
    for (std::size_t i = 0; i < pad.size(); ++i) pad[i] = block[i] ^ 0x5c;
    outer_.Update(pad);
}

Digest256 HmacSha256::Sign(std::span<const uint8_t> message) const { return Sign(message, {}); }

Digest256 HmacSha256::Sign(std::span<const uint8_t> message, std::span<const uint8_t> suffix) const {
    // The prepared inner state is copied, so the object stays const and reusable. The empty suffix
    // of the one-argument form adds nothing, because Update returns early on an empty span.
    Sha256 inner = inner_;
    inner.Update(message);
    inner.Update(suffix);
    Digest256 innerDigest = inner.Final();
    // The outer hash is the outer pad, already compressed, plus one block holding the 32-byte
    // inner digest.
    return FinishDigestBlock(outer_.state_, innerDigest, Sha256::BlockSize);
}

Digest256 HmacSha256::Mac(std::span<const uint8_t> key, std::span<const uint8_t> message) {
    return HmacSha256(key).Sign(message);
}

void Pbkdf2HmacSha256(std::span<const uint8_t> password, std::span<const uint8_t> salt, uint32_t iterations,
                      std::span<uint8_t> out) {
    // A count of 0 is treated as 1.
    if (iterations == 0) iterations = 1;
    const HmacSha256 prf(password);
    const DigestBlockCompressor compress = ChooseDigestBlockCompressor();
    uint32_t blockIndex = 1;
    // One 32-byte block T is made per index 1, 2, and so on. A length that is not a multiple of 32
    // takes only the start of the last block: 40 bytes take all of T1 and the first 8 bytes of T2.
    for (std::size_t done = 0; done < out.size(); ++blockIndex) {
        // U1 = PRF(P, S || INT(i)); T = U1 ^ U2 ^ ... ^ Uc
        uint8_t index[4];
        StoreBE(index, blockIndex);
        Digest256 u = prf.Sign(salt, std::span<const uint8_t>(index, 4));
        // The further Us are HMACs of a 32-byte message: with the key's pads
        // compressed once (prf), each costs two compressions, done on words
        // so nothing is converted to bytes and back between them.
        uint32_t message[8], t[8];
        for (int k = 0; k < 8; ++k) t[k] = message[k] = LoadBE(u.data() + 4 * k);
        for (uint32_t c = 1; c < iterations; ++c) {
            // The saved pad states are copied on each iteration. After the first compression,
            // inner holds the inner digest as words and is fed straight in as the outer message.
            std::array<uint32_t, 8> inner = prf.inner_.state_;
            compress(inner, message);
            std::array<uint32_t, 8> outer = prf.outer_.state_;
            compress(outer, inner.data());
            // Each new U becomes the next message and is folded into T.
            for (int k = 0; k < 8; ++k) t[k] ^= message[k] = outer[k];
        }
        Digest256 bytes;
        for (int k = 0; k < 8; ++k) StoreBE(bytes.data() + 4 * k, t[k]);
        std::size_t take = std::min(bytes.size(), out.size() - done);
        std::copy(bytes.begin(), bytes.begin() + take, out.begin() + done);
        done += take;
    }
}

bool EqualConstantTime(std::span<const uint8_t> a, std::span<const uint8_t> b) {
    // Only the lengths decide an early return. For equal lengths every byte is visited, and
    // differences are gathered by OR instead of stopping at the first one.
    if (a.size() != b.size()) return false;
    uint8_t diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= uint8_t(a[i] ^ b[i]);
    return diff == 0;
}

} // namespace Kit::Crypto
