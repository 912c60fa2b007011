// The PC's start: the multiboot header and entry, then the machine set up
// in the order a kernel needs it — descriptor tables, exception handlers,
// memory and heap, paging, the C++ runtime and global constructors, the
// system's kernel object, interrupts and timer, the console, then the
// devices, each announced by a progress line — and the system's kernel run.
// StartMachine at the end of this file lists those steps.
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "platform/kit/Console.h"
#include "platform/kit/Ipv4Text.h"
#include "platform/kit/Kernel.h"
#include "platform/kit/Machine.h"
#include "platform/kit/TextScreen.h"
#include "platform/pc/Ahci.h"
#include "platform/pc/Ata.h"
#include "platform/pc/BootOptions.h"
#include "platform/pc/Clock.h"
#include "platform/pc/Cpu.h"
#include "platform/pc/Entropy.h"
#include "platform/pc/Heap.h"
#include "platform/pc/Io.h"
#include "platform/pc/Keyboard.h"
#include "platform/pc/Memory.h"
#include "platform/pc/Multiboot.h"
#include "platform/pc/Pc.h"
#include "platform/pc/Pci.h"
#include "platform/pc/Pcnet.h"
#include "platform/pc/Pic.h"
#include "platform/pc/Power.h"
#include "platform/pc/Runtime.h"
#include "platform/pc/Serial.h"
#include "platform/pc/TestHooks.h"
#include "platform/pc/Timer.h"
#include "platform/pc/Vga.h"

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

[[noreturn]] void Halt(const char* why) {
    const char* lines[] = {why, "The machine has been halted."};
    ShowPanic(lines, 2);
}

// The x87 unit: the compiler may use it for floating-point arithmetic. SSE
// state too, where the processor has it: the kernel itself is built without
// SIMD, but a routine that checks the processor's features (the SHA-256
// instructions) may use them. One thread, nothing to save.
void StartFloatingPoint() {
    asm volatile(
        "mov %%cr0, %%eax\n"
        "and $~0x4, %%eax\n" // no emulation
        "or $0x22, %%eax\n"  // monitor coprocessor, native errors
        "mov %%eax, %%cr0\n"
        "fninit\n"
        :
        :
        : "eax");
    if (const CpuidResult features = Cpuid(1); (features.edx & (1u << 24)) && (features.edx & (1u << 25))) {
        asm volatile(
            "mov %%cr4, %%eax\n"
            "or $0x600, %%eax\n" // FXSAVE/SSE on, SIMD exceptions reported
            "mov %%eax, %%cr4\n"
            :
            :
            : "eax");
    }
}

// The RAM, the heap in it and paging; what lies in the first page (the
// firmware's data) is read before paging unmaps it.
Memory::Layout StartMemory(const Multiboot::Info* info) {
    RememberBiosDataArea();
    RememberKeyboardFlags();
    const Memory::Layout layout = Memory::Discover(info);
    KernelHeap().Initialize(layout.heapStart, layout.heapEnd);
    Memory::EnablePaging(layout);
    RefreshDoubleFaultPaging();
    return layout;
}

// The C++ runtime: what ends an escaped exception, and the global
// constructors.
void StartRuntime() {
    InstallTerminateHandler();
    for (auto* ctor = __init_array_start; ctor != __init_array_end; ++ctor) (*ctor)();
}

Machine* CreateMachine(const Memory::Layout& layout) {
    auto* machine = new Machine;
    Kit::Machine::Board& board = machine->board;
    board.clock = &machine->clock;
    board.keyboard = &machine->keyboard;
    board.display = &machine->display;
    board.power = &machine->power;
    board.entropy = &machine->entropy;
    board.ramMegabytes = layout.ramMegabytes;
    return machine;
}

void StartInterrupts() {
    Pic::Initialize();
    StartTimer();
    EnableInterrupts();
}

// The board goes in, the screen is cleared, and the first progress line says
// what the machine has.
void StartConsole(Machine& machine, const Memory::Layout& layout) {
    Kit::Machine::Install(machine.board);
    Kit::System::Console::ResetColor();
    Kit::System::Console::Clear();
    Progress("NorvixOS for the PC: " + std::to_string(layout.ramMegabytes) + " MB of memory, kernel " +
             std::to_string((reinterpret_cast<uintptr_t>(__kernel_end) - reinterpret_cast<uintptr_t>(__kernel_start)) /
                            1024) +
             " KB");
}

std::vector<Pci::Function> ScanPci() {
    std::vector<Pci::Function> functions = Pci::Scan();
    Progress("PCI: " + std::to_string(functions.size()) + " devices");
    return functions;
}

void StartBoardDevices(Machine& machine) {
    Progress(machine.power.Initialize());
    Progress(machine.keyboard.Initialize());
    Progress(machine.entropy.Initialize());
}

// The disk: the first hard disk where a PC's firmware looks for one, the
// four IDE positions in order (CD drives passed over), then every port of
// every AHCI controller. "ide=pio" keeps the IDE disk off DMA.
void FindDisk(Machine& machine, const std::vector<Pci::Function>& functions) {
    const std::array<IdeChannel, 2> channels = IdeChannels(functions, BootOptions::Value("ide") == "pio");
    static const char* const positions[4] = {"primary master", "primary slave", "secondary master",
                                             "secondary slave"};
    for (int p = 0; p < 4 && !machine.disk; ++p) {
        machine.disk = AtaDisk::Probe(channels[static_cast<std::size_t>(p / 2)], p % 2 == 1);
        if (!machine.disk) continue;
        machine.board.disks.push_back(machine.disk.get());
        Progress(std::string("Disk: ATA ") + positions[p] + ", " + Megabytes(machine.disk->SectorCount()) +
                 (machine.disk->Lba48() ? ", LBA48" : ", LBA28") + (machine.disk->Dma() ? ", DMA" : ", PIO"));
    }
    if (machine.disk) return;
    for (const auto& f : functions) {
        if (f.classCode != Pci::MassStorage || f.subclass != Pci::SataController || f.progIf != Pci::AhciInterface) {
            continue;
        }
        machine.sataDisk = AhciDisk::Probe(f);
        if (machine.sataDisk) break;
    }
    if (machine.sataDisk) {
        machine.board.disks.push_back(machine.sataDisk.get());
        Progress("Disk: AHCI port " + std::to_string(machine.sataDisk->Port()) + ", " +
                 Megabytes(machine.sataDisk->SectorCount()));
    } else {
        Progress("Disk: none found");
    }
}

// The network card eth0: the first AMD PCnet card on the bus.
void FindCard(Machine& machine, const std::vector<Pci::Function>& functions) {
    bool cardOnBus = false;
    for (const auto& f : functions) {
        if (f.vendorId != Kit::Machine::PcnetIds.vendorId || f.deviceId != Kit::Machine::PcnetIds.deviceId) continue;
        cardOnBus = true;
        machine.card = PcnetCard::Start(f);
        break;
    }
    if (!machine.card) {
        Progress(cardOnBus ? "Network: the AMD PCnet card did not start; no network" : "Network: no card found");
        return;
    }
    machine.board.network = machine.card.get();
    machine.board.networkIds = Kit::Machine::PcnetIds;
    static const char digits[] = "0123456789ABCDEF";
    std::string mac;
    for (uint8_t b : machine.card->MacAddress()) {
        if (!mac.empty()) mac += ':';
        mac += digits[b >> 4];
        mac += digits[b & 15];
    }
    Progress("Network: eth0, AMD PCnet, MAC " + mac);
}

// "resolver=A.B.C.D": the public resolver the system falls back on.
void SetResolver(Kit::Machine::Board& board, const std::string& text) {
    if (const auto address = Kit::Network::ParseAddress(text)) {
        board.publicResolver = address->bytes;
    } else {
        Progress("Network: resolver=" + text + " is not an IPv4 address; ignored");
    }
}

// "rounds=N": the rounds of password hashing instead of the system's own
// strength (test machines, where a sign-in under emulation would otherwise
// take seconds). N runs from 1 to 10000000, the most a stored record may ask
// for; any other value keeps the system's own strength and says so, as the
// Linux machine's --password-rounds refuses it.
void SetPasswordRounds(Kit::Machine::Board& board, const std::string& text) {
    constexpr uint32_t MostRounds = 10000000;
    bool ok = true;
    uint32_t value = 0;
    for (char c : text) {
        ok = ok && c >= '0' && c <= '9';
        if (ok && value <= MostRounds) value = value * 10 + static_cast<uint32_t>(c - '0'); // past it, it stays past
    }
    if (!ok || value == 0 || value > MostRounds) {
        Progress("rounds=" + text + " is not a number of rounds from 1 to " + std::to_string(MostRounds) + "; ignored");
        return;
    }
    board.passwordRounds = value;
}

// The command line's settings of the board; a word that is no setting says
// so in a progress line.
void ApplyBoardOptions(Kit::Machine::Board& board) {
    if (const std::string text = BootOptions::Value("resolver"); !text.empty()) SetResolver(board, text);
    if (const std::string text = BootOptions::Value("rounds"); !text.empty()) SetPasswordRounds(board, text);
}

// The progress lines stay on the screen but are left out of the transcript.
void StartTranscript(Machine& machine) {
    const int progressRows = Kit::System::Console::CursorTop();
    machine.display.StartTranscript(progressRows);
    Serial::Event("run " + std::to_string(progressRows));
}

} // namespace

extern "C" [[noreturn]] void StartMachine(uint32_t magic, const Multiboot::Info* info) {
    Serial::Initialize();
    Serial::Event("boot");
    BootOptions::Keep(info);
    SetUpDescriptorTables();
    SetUpExceptionTable();
    if (magic != Multiboot::LoaderMagic) Halt("NorvixOS must be started by a multiboot loader.");
    StartFloatingPoint();
    const Memory::Layout layout = StartMemory(info);
    StartRuntime();

    Machine* machine = CreateMachine(layout);
    std::unique_ptr<Kit::System::Kernel> kernel = Kit::System::CreateKernel();
    StartInterrupts();
    StartConsole(*machine, layout);
    const std::vector<Pci::Function> functions = ScanPci();
    StartBoardDevices(*machine);
    FindDisk(*machine, functions);
    FindCard(*machine, functions);
    ApplyBoardOptions(machine->board);
    StartTranscript(*machine);
    RunTestHooks(machine->disk.get(), machine->card.get());

    Kit::System::RunKernel(*kernel);
    Halt("The kernel returned; this should never happen.");
}
