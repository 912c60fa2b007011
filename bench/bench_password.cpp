// The cost of one sign-in: PBKDF2-HMAC-SHA256 over a 16-byte salt, 32 bytes
// out, against Python's hashlib.pbkdf2_hmac (OpenSSL underneath) on the same
// machine. In-process against in-process: each side times only its own
// derivations (Python starts once and times inside itself). Runs are
// interleaved and the medians compared; the ratio is ours / peer per
// iteration (goal: at most 1.3). Then one derivation at the count new
// password records use, which is what a sign-in costs here.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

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

// Python times one derivation of the same inputs inside itself.
double PeerNsPerIteration() {
    const std::string command =
        "python3 -c 'import hashlib,time\n"
        "t=time.perf_counter()\n"
        "hashlib.pbkdf2_hmac(\"sha256\",b\"correct horse\",bytes(range(1,17))," +
        std::to_string(MeasuredIterations) +
        ")\n"
        "print((time.perf_counter()-t)*1e9/" + std::to_string(MeasuredIterations) + ")'";
    FILE* pipe = popen(command.c_str(), "r");
    double ns = 0;
    if (!pipe || std::fscanf(pipe, "%lf", &ns) != 1) std::fprintf(stderr, "python3 did not answer\n");
    if (pipe) pclose(pipe);
    return ns;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main() {
    std::vector<double> ours, peer;
    for (int run = 0; run < 7; ++run) {
        ours.push_back(OursNsPerIteration());
        peer.push_back(PeerNsPerIteration());
    }
    const double o = Median(ours), p = Median(peer);
    std::printf("PBKDF2-HMAC-SHA256, one iteration (two SHA-256 compressions), medians of 7 interleaved runs of %u:\n",
                MeasuredIterations);
    std::printf("  ours %.1f ns   hashlib (OpenSSL) %.1f ns   ours / peer = %.2f (goal: at most 1.3)\n", o, p, o / p);
    std::printf("  each side pays: the key pads compressed once, then two compressions per iteration\n");
    std::printf("one sign-in at %u iterations (new records): about %.0f ms here\n", PasswordHash::Iterations,
                o * PasswordHash::Iterations / 1e6);
    return 0;
}
