// Port and processor instructions the drivers share.
#pragma once
#include <cstdint>

namespace Pc {

inline void Out8(uint16_t port, uint8_t value) { asm volatile("outb %0, %1" : : "a"(value), "Nd"(port)); }
inline void Out16(uint16_t port, uint16_t value) { asm volatile("outw %0, %1" : : "a"(value), "Nd"(port)); }
inline void Out32(uint16_t port, uint32_t value) { asm volatile("outl %0, %1" : : "a"(value), "Nd"(port)); }
inline uint8_t In8(uint16_t port) {
    uint8_t v;
    asm volatile("inb %1, %0" : "=a"(v) : "Nd"(port));
    return v;
}
inline uint16_t In16(uint16_t port) {
    uint16_t v;
    asm volatile("inw %1, %0" : "=a"(v) : "Nd"(port));
    return v;
}
inline uint32_t In32(uint16_t port) {
    uint32_t v;
    asm volatile("inl %1, %0" : "=a"(v) : "Nd"(port));
    return v;
}
// The firmware's progress-code port, which nothing listens to once it is done.
constexpr uint16_t UnusedPort = 0x80;
// A write to an unused port: about a microsecond, for devices that need a pause.
inline void IoWait() { Out8(UnusedPort, 0); }

inline void EnableInterrupts() { asm volatile("sti" ::: "memory"); }
inline void DisableInterrupts() { asm volatile("cli" ::: "memory"); }
// Sleeps until the next interrupt (the timer's comes every millisecond).
inline void WaitForInterrupt() { asm volatile("sti; hlt" ::: "memory"); }

inline bool InterruptsEnabled() {
    uint32_t flags;
    asm volatile("pushfl; popl %0" : "=r"(flags));
    return flags & 0x200;
}

// Keeps interrupts off for a scope and restores the state it found.
class InterruptGuard {
public:
    InterruptGuard() : wasOn_(InterruptsEnabled()) { DisableInterrupts(); }
    ~InterruptGuard() {
        if (wasOn_) EnableInterrupts();
    }
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

private:
    bool wasOn_;
};

struct CpuidResult {
    uint32_t eax, ebx, ecx, edx;
};
inline CpuidResult Cpuid(uint32_t leaf) {
    CpuidResult r;
    asm volatile("cpuid" : "=a"(r.eax), "=b"(r.ebx), "=c"(r.ecx), "=d"(r.edx) : "a"(leaf), "c"(0));
    return r;
}

inline uint64_t ReadTsc() {
    uint32_t lo, hi;
    asm volatile("rdtsc" : "=a"(lo), "=d"(hi));
    return (static_cast<uint64_t>(hi) << 32) | lo;
}

} // namespace Pc
