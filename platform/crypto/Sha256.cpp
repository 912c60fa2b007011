#include "platform/crypto/Sha256.h"

#include <algorithm>
#include <cstring>

namespace Kit::Crypto {
namespace {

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

constexpr std::array<uint32_t, 8> InitialState = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};

inline uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

inline uint32_t LoadBE(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

inline void StoreBE(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

void CompressState(std::array<uint32_t, 8>& state, const uint8_t* block) {
    uint32_t w[64];
    for (int i = 0; i < 16; ++i) w[i] = LoadBE(block + 4 * i);
    for (int i = 16; i < 64; ++i) {
        uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int i = 0; i < 64; ++i) {
        uint32_t S1 = Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25);
        uint32_t ch = (e & f) ^ (~e & g);
        uint32_t t1 = h + S1 + ch + K[i] + w[i];
        uint32_t S0 = Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22);
        uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
        uint32_t t2 = S0 + maj;
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
}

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
    if (buffered_ > 0) {
        std::size_t take = std::min(BlockSize - buffered_, data.size());
        std::memcpy(buffer_.data() + buffered_, data.data(), take);
        buffered_ += take;
        i = take;
        if (buffered_ < BlockSize) return;
        Compress(buffer_.data());
        buffered_ = 0;
    }
    for (; i + BlockSize <= data.size(); i += BlockSize) Compress(data.data() + i);
    if (i < data.size()) {
        buffered_ = data.size() - i;
        std::memcpy(buffer_.data(), data.data() + i, buffered_);
    }
}

void Sha256::Update(std::string_view text) { Update(Bytes(text)); }

Digest256 Sha256::Final() {
    uint64_t bits = length_ * 8;
    uint8_t pad[BlockSize * 2] = {};
    pad[0] = 0x80;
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
    if (key.size() > Sha256::BlockSize) {
        Digest256 hashed = Sha256::Hash(key);
        std::copy(hashed.begin(), hashed.end(), block.begin());
    } else {
        std::copy(key.begin(), key.end(), block.begin());
    }
    std::array<uint8_t, Sha256::BlockSize> pad;
    for (std::size_t i = 0; i < pad.size(); ++i) pad[i] = block[i] ^ 0x36;
    inner_.Update(pad);
    for (std::size_t i = 0; i < pad.size(); ++i) pad[i] = block[i] ^ 0x5c;
    outer_.Update(pad);
}

Digest256 HmacSha256::Sign(std::span<const uint8_t> message) const { return Sign(message, {}); }

Digest256 HmacSha256::Sign(std::span<const uint8_t> message, std::span<const uint8_t> suffix) const {
    Sha256 inner = inner_;
    inner.Update(message);
    inner.Update(suffix);
    Digest256 innerDigest = inner.Final();
    return FinishDigestBlock(outer_.state_, innerDigest, Sha256::BlockSize);
}

Digest256 HmacSha256::SignDigest(const Digest256& message) const {
    Digest256 innerDigest = FinishDigestBlock(inner_.state_, message, Sha256::BlockSize);
    return FinishDigestBlock(outer_.state_, innerDigest, Sha256::BlockSize);
}

Digest256 HmacSha256::Mac(std::span<const uint8_t> key, std::span<const uint8_t> message) {
    return HmacSha256(key).Sign(message);
}

void Pbkdf2HmacSha256(std::span<const uint8_t> password, std::span<const uint8_t> salt, uint32_t iterations,
                      std::span<uint8_t> out) {
    if (iterations == 0) iterations = 1;
    const HmacSha256 prf(password);
    uint32_t blockIndex = 1;
    for (std::size_t done = 0; done < out.size(); ++blockIndex) {
        // U1 = PRF(P, S || INT(i)); T = U1 ^ U2 ^ ... ^ Uc
        uint8_t index[4];
        StoreBE(index, blockIndex);
        Digest256 u = prf.Sign(salt, std::span<const uint8_t>(index, 4));
        Digest256 t = u;
        for (uint32_t c = 1; c < iterations; ++c) {
            u = prf.SignDigest(u);
            for (std::size_t k = 0; k < t.size(); ++k) t[k] ^= u[k];
        }
        std::size_t take = std::min(t.size(), out.size() - done);
        std::copy(t.begin(), t.begin() + take, out.begin() + done);
        done += take;
    }
}

bool EqualConstantTime(std::span<const uint8_t> a, std::span<const uint8_t> b) {
    if (a.size() != b.size()) return false;
    uint8_t diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= uint8_t(a[i] ^ b[i]);
    return diff == 0;
}

} // namespace Kit::Crypto
