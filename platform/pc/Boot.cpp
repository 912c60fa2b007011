// The PC's start: the multiboot header and entry, then the machine set up
// in the order a kernel needs it — descriptor tables, exception handlers,
// memory and heap, paging, the C++ runtime and global constructors, the
// system's kernel object, interrupts and timer, the console, then the
// devices, each announced by a progress line — and the system's kernel run.
#include <cstring>
#include <memory>

#include "platform/kit/Console.h"
#include "platform/kit/Hardware.h"
#include "platform/kit/Kernel.h"
#include "platform/kit/Machine.h"
#include "platform/kit/TextScreen.h"
#include "platform/pc/Cpu.h"
#include "platform/pc/Devices.h"
#include "platform/pc/Heap.h"
#include "platform/pc/Io.h"
#include "platform/pc/Memory.h"
#include "platform/pc/Multiboot.h"
#include "platform/pc/Pc.h"

extern "C" {
extern void (*__init_array_start[])();
extern void (*__init_array_end[])();
extern char __kernel_start[];
extern char __kernel_end[];
extern char __bss_start[];
extern char __bss_end[];
}

namespace {
constexpr uint32_t HeaderMagic = 0x1BADB002;
constexpr uint32_t HeaderFlags = 0x00000003; // modules page-aligned, memory map wanted
} // namespace

// The multiboot header: within the first 8 KB of the image, 4-byte aligned.
[[gnu::section(".multiboot"), gnu::used]] alignas(4) const uint32_t multibootHeader[3] = {
    HeaderMagic, HeaderFlags, static_cast<uint32_t>(-(HeaderMagic + HeaderFlags))};

// The loader jumps here in protected mode, paging off, interrupts off, with
// its magic in EAX and its information in EBX.
asm(R"(
    .section .text.boot, "ax"
    .global _start
_start:
    cli
    cld
    mov $__stack_top, %esp
    mov %eax, %esi
    mov %ebx, %ebp
    # Before anything built for the i686 runs: on an older processor this
    # says so and halts.
    call CheckProcessor
    # The loader is not trusted to have cleared the kernel's zeroed data.
    mov $__bss_start, %edi
    mov $__bss_end, %ecx
    sub %edi, %ecx
    xor %eax, %eax
    rep stosb
    push %ebp
    push %esi
    call StartMachine
1:  cli
    hlt
    jmp 1b
    .section .text
)");

namespace Pc {
void InstallTerminateHandler();
void RefreshDoubleFaultPaging();
} // namespace Pc

namespace {

using namespace Pc;

void Progress(const std::string& line) {
    Kit::System::Console::WriteLine(line);
    Serial::Event("progress " + line);
}

std::string Megabytes(uint64_t sectors) {
    return std::to_string(sectors * 512 / (1024 * 1024)) + " MB";
}

// The devices and their board; they live for the machine's life.
struct Machine {
    PcClock clock;
    PcKeyboard keyboard;
    VgaDisplay display;
    PcPower power;
    PcEntropy entropy;
    std::unique_ptr<AtaDisk> disk;
    std::unique_ptr<AhciDisk> sataDisk;
    std::unique_ptr<PcnetCard> card;
    Kit::Machine::Board board;
};

char commandLine[256];

// The loader's command line is copied at once: it may lie where the heap
// goes.
void KeepCommandLine(const Multiboot::Info* info) {
    if (!(info->flags & (1u << 2)) || info->commandLine == 0) return;
    const char* text = reinterpret_cast<const char*>(info->commandLine);
    std::size_t n = 0;
    while (n + 1 < sizeof commandLine && text[n]) {
        commandLine[n] = text[n];
        ++n;
    }
    commandLine[n] = '\0';
}

// The value of "name=value" among the command line's words, or "".
std::string Option(std::string_view name) {
    std::string_view rest(commandLine);
    while (!rest.empty()) {
        const auto end = rest.find(' ');
        const std::string_view word = rest.substr(0, end);
        if (word.size() > name.size() && word.substr(0, name.size()) == name && word[name.size()] == '=') {
            return std::string(word.substr(name.size() + 1));
        }
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return {};
}

// "fault=KIND" on the command line makes the processor fault once the
// machine is up, to check that a fault stops it with its report.
volatile int recursionLimit = 1 << 30; // never reached: the stack runs out first

[[gnu::noinline]] int Recurse(int depth) {
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    if (depth >= recursionLimit) return frame[0];
    return Recurse(depth + 1) + frame[0];
}

void FaultOnPurpose(const std::string& kind) {
    if (kind == "page") {
        volatile uint32_t* nowhere = nullptr;
        asm("" : "+r"(nowhere));
        *nowhere = 1;
    } else if (kind == "divide") {
        asm volatile("xor %%ecx, %%ecx; mov $1, %%eax; xor %%edx, %%edx; div %%ecx" : : : "eax", "ecx", "edx");
    } else if (kind == "opcode") {
        asm volatile("ud2");
    } else if (kind == "protection") {
        asm volatile("mov %0, %%ds" : : "r"(0x1234));
    } else if (kind == "stack") {
        Recurse(0);
    }
}

// "bench=disk" on the command line: the disk driver's throughput, read and
// write, on the first 16 MB after the first MB (written back as read).
void MeasureDisk(Kit::Machine::BlockDevice& disk) {
    constexpr uint32_t Chunk = 256;     // sectors per transfer
    constexpr uint32_t Total = 32768;   // 16 MB
    if (disk.SectorCount() < 2048 + Total) return;
    std::vector<uint8_t> data(static_cast<std::size_t>(Total) * 512);
    uint64_t start = Ticks();
    for (uint32_t s = 0; s < Total; s += Chunk) disk.Read(2048 + s, Chunk, data.data() + s * 512ull);
    const uint64_t readMs = Ticks() - start;
    start = Ticks();
    for (uint32_t s = 0; s < Total; s += Chunk) disk.Write(2048 + s, Chunk, data.data() + s * 512ull);
    disk.Flush();
    const uint64_t writeMs = Ticks() - start;
    Serial::Event("bench-disk " + std::to_string(Total * 512ull) + " " + std::to_string(readMs) + " " +
                  std::to_string(writeMs));
}

// "resolver=A.B.C.D" on the command line: the public resolver the system
// falls back on (tests keep it inside their own network).
void SetResolver(Kit::Machine::Board& board, const std::string& text) {
    std::array<uint8_t, 4> bytes{};
    std::size_t at = 0;
    for (int i = 0; i < 4; ++i) {
        std::size_t end = at;
        unsigned value = 0;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9' && end - at < 3) {
            value = value * 10 + static_cast<unsigned>(text[end] - '0');
            ++end;
        }
        const bool last = i == 3;
        if (end == at || value > 255 || (last ? end != text.size() : (end >= text.size() || text[end] != '.'))) {
            Progress("Network: resolver=" + text + " is not an IPv4 address; ignored");
            return;
        }
        bytes[static_cast<std::size_t>(i)] = static_cast<uint8_t>(value);
        at = end + 1;
    }
    board.publicResolver = bytes;
}

// "rounds=N" on the command line: the rounds of password hashing instead of
// the system's own strength (test machines, where a sign-in under emulation
// would otherwise take seconds).
void SetPasswordRounds(Kit::Machine::Board& board, const std::string& text) {
    uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9' || value > 1000000) {
            Progress("rounds=" + text + " is not a number of rounds; ignored");
            return;
        }
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    if (value > 0 && value <= 10000000) board.passwordRounds = value;
}

void ReportUnexpectedStop() {
    const char* lines[] = {"The kernel returned; this should never happen.", "The machine has been halted."};
    ShowPanic(lines, 2);
}

} // namespace

extern "C" [[noreturn]] void StartMachine(uint32_t magic, const Multiboot::Info* info) {
    Serial::Initialize();
    Serial::Event("boot");
    KeepCommandLine(info);
    SetUpDescriptorTables();
    SetUpExceptionTable();
    if (magic != Multiboot::LoaderMagic) {
        const char* lines[] = {"NorvixOS must be started by a multiboot loader.", "The machine has been halted."};
        ShowPanic(lines, 2);
    }
    // The x87 unit: the compiler may use it for floating-point arithmetic.
    asm volatile(
        "mov %%cr0, %%eax\n"
        "and $~0x4, %%eax\n" // no emulation
        "or $0x22, %%eax\n"  // monitor coprocessor, native errors
        "mov %%eax, %%cr0\n"
        "fninit\n"
        :
        :
        : "eax");
    // SSE state too, where the processor has it: the kernel itself is built
    // without SIMD, but a routine that checks the processor's features (the
    // SHA-256 instructions) may use them. One thread, nothing to save.
    if (const CpuidResult features = Cpuid(1); (features.edx & (1u << 24)) && (features.edx & (1u << 25))) {
        asm volatile(
            "mov %%cr4, %%eax\n"
            "or $0x600, %%eax\n" // FXSAVE/SSE on, SIMD exceptions reported
            "mov %%eax, %%cr4\n"
            :
            :
            : "eax");
    }

    RememberBiosDataArea();
    RememberKeyboardFlags();
    const Memory::Layout layout = Memory::Discover(info);
    KernelHeap().Initialize(layout.heapStart, layout.heapEnd);
    Memory::EnablePaging(layout);
    RefreshDoubleFaultPaging();
    InstallTerminateHandler();
    for (auto* ctor = __init_array_start; ctor != __init_array_end; ++ctor) (*ctor)();

    auto* machine = new Machine;
    Kit::Machine::Board& board = machine->board;
    board.clock = &machine->clock;
    board.keyboard = &machine->keyboard;
    board.display = &machine->display;
    board.power = &machine->power;
    board.entropy = &machine->entropy;
    board.ramMegabytes = layout.ramMegabytes;

    std::unique_ptr<Kit::System::Kernel> kernel = Kit::System::CreateKernel();

    SetUpInterruptControllers();
    StartTimer();
    EnableInterrupts();

    Kit::Machine::Install(board);
    Kit::System::Console::ResetColor();
    Kit::System::Console::Clear();
    Progress("NorvixOS for the PC: " + std::to_string(layout.ramMegabytes) + " MB of memory, kernel " +
             std::to_string((reinterpret_cast<uintptr_t>(__kernel_end) - reinterpret_cast<uintptr_t>(__kernel_start)) /
                            1024) +
             " KB");

    const std::vector<Pci::Function> functions = Pci::Scan();
    for (const auto& f : functions) board.pci.push_back(Kit::Machine::PciDeviceInfo{f.vendorId, f.deviceId});
    Progress("PCI: " + std::to_string(functions.size()) + " devices");
    Progress(machine->power.Initialize());
    Progress(machine->keyboard.Initialize());
    Progress(machine->entropy.Initialize());

    // The disk: the first hard disk where a PC's firmware looks for one, the
    // four IDE positions in order (CD drives passed over), then every port
    // of every AHCI controller. "ide=pio" keeps the IDE disk off DMA.
    const std::array<IdeChannel, 2> channels = IdeChannels(functions, Option("ide") == "pio");
    static const char* const positions[4] = {"primary master", "primary slave", "secondary master",
                                             "secondary slave"};
    for (int p = 0; p < 4 && !machine->disk; ++p) {
        machine->disk = AtaDisk::Probe(channels[static_cast<std::size_t>(p / 2)], p % 2 == 1);
        if (!machine->disk) continue;
        board.disks.push_back(machine->disk.get());
        Progress(std::string("Disk: ATA ") + positions[p] + ", " + Megabytes(machine->disk->SectorCount()) +
                 (machine->disk->Lba48() ? ", LBA48" : ", LBA28") + (machine->disk->Dma() ? ", DMA" : ", PIO"));
    }
    if (!machine->disk) {
        for (const auto& f : functions) {
            if (f.classCode != 0x01 || f.subclass != 0x06 || f.progIf != 0x01) continue;
            machine->sataDisk = AhciDisk::Probe(f);
            if (machine->sataDisk) break;
        }
        if (machine->sataDisk) {
            board.disks.push_back(machine->sataDisk.get());
            Progress("Disk: AHCI port " + std::to_string(machine->sataDisk->Port()) + ", " +
                     Megabytes(machine->sataDisk->SectorCount()));
        } else {
            Progress("Disk: none found");
        }
    }
    // The network card eth0: the first AMD PCnet card on the bus.
    constexpr Kit::Machine::PciDeviceInfo pcnet{0x1022, 0x2000};
    bool cardOnBus = false;
    for (const auto& f : functions) {
        if (f.vendorId != pcnet.vendorId || f.deviceId != pcnet.deviceId) continue;
        cardOnBus = true;
        machine->card = PcnetCard::Start(f);
        break;
    }
    if (machine->card) {
        board.network = machine->card.get();
        board.networkIds = pcnet;
        static const char digits[] = "0123456789ABCDEF";
        std::string mac;
        for (uint8_t b : machine->card->MacAddress()) {
            if (!mac.empty()) mac += ':';
            mac += digits[b >> 4];
            mac += digits[b & 15];
        }
        Progress("Network: eth0, AMD PCnet, MAC " + mac);
    } else {
        Progress(cardOnBus ? "Network: the AMD PCnet card did not start; no network" : "Network: no card found");
    }
    if (const std::string resolver = Option("resolver"); !resolver.empty()) SetResolver(board, resolver);
    if (const std::string rounds = Option("rounds"); !rounds.empty()) SetPasswordRounds(board, rounds);
    const int progressRows = Kit::System::Console::CursorTop();
    machine->display.StartTranscript(progressRows);
    Serial::Event("run " + std::to_string(progressRows));
    if (const std::string fault = Option("fault"); !fault.empty()) FaultOnPurpose(fault);
    if (Option("bench") == "disk" && machine->disk) MeasureDisk(*machine->disk);
    if (const std::string fault = Option("netfault"); !fault.empty() && machine->card) machine->card->Disturb(fault);

    Kit::System::RunKernel(*kernel);
    ReportUnexpectedStop();
}
