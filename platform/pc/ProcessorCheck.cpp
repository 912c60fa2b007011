// The first thing the kernel does after the loader: make sure the processor
// can run it. The rest of the kernel, and the C++ runtime linked into it, are
// built for the i686 (CMOV, FCOMI, 4 MB pages, the time-stamp counter...); an
// older processor would stop at the first such instruction with an
// invalid-opcode fault that tells its user nothing. This file alone is built
// for the 386 (see CMakeLists.txt), calls nothing outside itself and keeps
// its code in the boot section next to the entry, so that it runs on any
// 32-bit x86 and can say plainly what NorvixOS needs.
#include <cstdint>

#include "platform/pc/Uart.h"

extern "C" void CheckProcessor();

// All the code here sits in the boot section, and all but CheckProcessor has
// internal linkage: a shared inline copy could come from a file built for
// the i686.
#define BOOT_CODE [[gnu::section(".text.boot")]]

namespace {

// What the kernel needs of the processor, from CPUID leaf 1 (EDX).
struct Feature {
    uint32_t bit;
    const char* name;
};
constexpr Feature needed[] = {
    {1u << 0, "an x87 FPU"}, {1u << 3, "4 MB pages"}, {1u << 4, "a time-stamp counter"},
    {1u << 8, "CMPXCHG8B"},  {1u << 15, "CMOV"},
};

BOOT_CODE inline void Out(uint16_t port, uint8_t value) { asm volatile("outb %0, %1" : : "a"(value), "Nd"(port)); }
BOOT_CODE inline uint8_t In(uint16_t port) {
    uint8_t v;
    asm volatile("inb %1, %0" : "=a"(v) : "Nd"(port));
    return v;
}

// CPUID exists where the ID flag (bit 21 of EFLAGS) can be changed.
BOOT_CODE bool HasCpuid() {
    uint32_t before, after;
    asm volatile(
        "pushfl\n"
        "popl %0\n"
        "movl %0, %1\n"
        "xorl $0x200000, %1\n"
        "pushl %1\n"
        "popfl\n"
        "pushfl\n"
        "popl %1\n"
        "pushl %0\n"
        "popfl\n"
        : "=&r"(before), "=&r"(after)
        :
        : "cc");
    return ((before ^ after) & 0x200000) != 0;
}

BOOT_CODE uint32_t FeatureBits() {
    uint32_t eax, ebx, ecx, edx;
    asm volatile("cpuid" : "=a"(eax), "=b"(ebx), "=c"(ecx), "=d"(edx) : "a"(0), "c"(0));
    if (eax < 1) return 0;
    asm volatile("cpuid" : "=a"(eax), "=b"(ebx), "=c"(ecx), "=d"(edx) : "a"(1), "c"(0));
    return edx;
}

// The report goes on the screen, in the system's default white on black as
// every screen of its own, and as events on the second serial port (as the panic screen's lines do), set up here since nothing
// else is yet.
using Pc::Uart::Com2;

class Report {
public:
    BOOT_CODE Report() {
        for (int i = 0; i < 80 * 25; ++i) screen_[i] = Blank;
        serial_ = true;
        for (uint8_t value : Pc::Uart::ScratchProbe) {
            Out(Com2 + Pc::Uart::Scratch, value);
            serial_ = serial_ && In(Com2 + Pc::Uart::Scratch) == value;
        }
        if (serial_) {
            for (const Pc::Uart::Write& w : Pc::Uart::Setup) Out(Com2 + w.reg, w.value);
        }
    }
    BOOT_CODE void StartLine() {
        ++row_;
        column_ = 1;
        Send("panic ");
    }
    BOOT_CODE void Write(const char* text) {
        Send(text);
        for (; *text && column_ < 79; ++text, ++column_) {
            screen_[row_ * 80 + column_] = static_cast<uint16_t>(static_cast<uint8_t>(*text) | (Blank & 0xFF00));
        }
    }
    BOOT_CODE void EndLine() { Send("\n"); }
    [[noreturn]] BOOT_CODE void Halt() {
        Send("halt\n");
        for (;;) asm volatile("cli; hlt");
    }

private:
    static constexpr uint16_t Blank = ' ' | (0x0F << 8);
    BOOT_CODE void Send(const char* text) {
        if (!serial_) return;
        for (; *text; ++text) {
            // A port whose line is stuck must not keep the report from the screen.
            int spins = 100000;
            while (!(In(Com2 + Pc::Uart::LineStatus) & Pc::Uart::TransmitterReady) && --spins) {
            }
            if (!spins) {
                serial_ = false;
                return;
            }
            Out(Com2 + Pc::Uart::Data, static_cast<uint8_t>(*text));
        }
    }

    volatile uint16_t* screen_ = reinterpret_cast<volatile uint16_t*>(0xB8000);
    int row_ = 0, column_ = 1;
    bool serial_ = false;
};

} // namespace

// Called from the entry code with the stack set and nothing else done.
// Returns when the processor will do; otherwise stops the machine.
BOOT_CODE void CheckProcessor() {
    const bool cpuid = HasCpuid();
    const uint32_t features = cpuid ? FeatureBits() : 0;
    bool enough = cpuid;
    for (const Feature& f : needed) enough = enough && (features & f.bit);
    if (enough) return;

    Report report;
    report.StartLine();
    report.Write("NorvixOS needs an i686 processor: a Pentium Pro, a Pentium II or newer.");
    report.EndLine();
    report.StartLine();
    if (!cpuid) {
        report.Write("This processor does not identify itself (no CPUID instruction).");
    } else {
        report.Write("This processor lacks ");
        int missing = 0, total = 0;
        for (const Feature& f : needed) total += (features & f.bit) ? 0 : 1;
        for (const Feature& f : needed) {
            if (features & f.bit) continue;
            if (missing > 0) report.Write(missing + 1 == total ? " and " : ", ");
            report.Write(f.name);
            ++missing;
        }
        report.Write(".");
    }
    report.EndLine();
    report.StartLine();
    report.Write("The machine has been halted.");
    report.EndLine();
    report.Halt();
}
