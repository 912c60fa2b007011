/*
 * Runs test requests given as boot options: a deliberate processor fault, a disk throughput
 * measurement sent as a serial event, and a disturbance of the network card. The disk and network
 * hooks run only when their option is set and their device pointer is non-null.
 */
#include "platform/pc/TestHooks.h"

#include <string>
#include <vector>

#include "platform/pc/Ata.h"
#include "platform/pc/BootOptions.h"
#include "platform/pc/Pcnet.h"
#include "platform/pc/Serial.h"
#include "platform/pc/Timer.h"

namespace Pc {
namespace {

volatile int recursionLimit = 1 << 30; // never reached: the stack runs out first

// The volatile 1 KB frame and the addition after the call keep every frame on the stack, so the
// depth grows until the stack overflows.
[[gnu::noinline]] int Recurse(int depth) {
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    if (depth >= recursionLimit) return frame[0];
    return Recurse(depth + 1) + frame[0];
}

void FaultOnPurpose(const std::string& kind) {
    if (kind == "page") {
        volatile uint32_t* nowhere = nullptr;
        // The empty asm hides that the pointer is null, so the write to address zero is kept.
        asm("" : "+r"(nowhere));
        *nowhere = 1;
    } else if (kind == "divide") {
        // Divides 1 by the zero held in ecx.
        asm volatile("xor %%ecx, %%ecx; mov $1, %%eax; xor %%edx, %%edx; div %%ecx" : : : "eax", "ecx", "edx");
    } else if (kind == "opcode") {
        asm volatile("ud2");
    } else if (kind == "protection") {
        asm volatile("mov %0, %%ds" : : "r"(0x1234));
    } else if (kind == "stack") {
        Recurse(0);
    }
}

// The first 16 MB after the first MB, read and written back as read.
void MeasureDisk(Kit::Machine::BlockDevice& disk) {
    constexpr uint32_t Chunk = 256;     // sectors per transfer
    constexpr uint32_t Total = 32768;   // 16 MB
    if (disk.SectorCount() < 2048 + Total) return;
    std::vector<uint8_t> data(static_cast<std::size_t>(Total) * 512);
    uint64_t start = Ticks();
    // The reads are 128 transfers of 256 sectors each, and Ticks counts milliseconds.
    for (uint32_t s = 0; s < Total; s += Chunk) disk.Read(2048 + s, Chunk, data.data() + s * 512ull);
    const uint64_t readMs = Ticks() - start;
    start = Ticks();
    for (uint32_t s = 0; s < Total; s += Chunk) disk.Write(2048 + s, Chunk, data.data() + s * 512ull);
    // The flush is counted in the write time.
    disk.Flush();
    const uint64_t writeMs = Ticks() - start;
    // The event reads, for example, "bench-disk 16777216 R W": the bytes moved, then the read and
    // write milliseconds.
    Serial::Event("bench-disk " + std::to_string(Total * 512ull) + " " + std::to_string(readMs) + " " +
                  std::to_string(writeMs));
}

} // namespace

void RunTestHooks(AtaDisk* ideDisk, PcnetCard* card) {
    if (const std::string fault = BootOptions::Value("fault"); !fault.empty()) FaultOnPurpose(fault);
    if (BootOptions::Value("bench") == "disk" && ideDisk) MeasureDisk(*ideDisk);
    if (const std::string fault = BootOptions::Value("netfault"); !fault.empty() && card) card->Disturb(fault);
}

} // namespace Pc
