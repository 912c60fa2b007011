/*
 * Builds the flat segment table with two task-state segments, the interrupt table whose first 48
 * vectors lead to assembly stubs, and a double-fault task that runs on a stack of its own.
 * SetUpDescriptorTables comes first: it loads the segment table and the main task register, into
 * whose segment a switch to the double-fault task saves the interrupted state. SetUpExceptionTable
 * then fills the interrupt table, and RefreshDoubleFaultPaging follows whenever CR3 changes. Every
 * stub reaches InterruptDispatch, which halts with a report on a CPU exception and hands any other
 * vector to the interrupt controllers.
 */
#include "platform/pc/Cpu.h"

#include <cstring>

#include "platform/pc/Io.h"
#include "platform/pc/Pc.h"
#include "platform/pc/Pic.h"

namespace Pc {

namespace {

// The operand of lgdt and lidt: the table's size in bytes minus one, then its base; packed so the
// base follows the limit directly.
struct [[gnu::packed]] TableRegister {
    uint16_t limit;
    uint32_t base;
};

// The 32-bit task-state segment, 104 bytes; an ioMap equal to its size lies past the limit, so the
// task has no I/O permission bitmap.
struct [[gnu::packed]] TaskState {
    uint32_t link, esp0, ss0, esp1, ss1, esp2, ss2, cr3, eip, eflags;
    uint32_t eax, ecx, edx, ebx, esp, ebp, esi, edi;
    uint32_t es, cs, ss, ds, fs, gs, ldt;
    uint16_t trap, ioMap;
};

// Selectors are the index in gdt times 8: entries 1 to 4.
constexpr uint16_t KernelCode = 0x08;
constexpr uint16_t KernelData = 0x10;
constexpr uint16_t MainTask = 0x18;
constexpr uint16_t DoubleFaultTask = 0x20;

alignas(8) uint64_t gdt[5];
alignas(8) uint64_t idt[256];
TaskState mainTask;
TaskState doubleFaultTask;
alignas(16) uint8_t doubleFaultStack[16384];

// Scatters base and limit into the descriptor's split fields; with flags 0xC (4 KB granularity,
// 32-bit) the limit 0xFFFFF spans the whole 4 GB.
constexpr uint64_t Segment(uint32_t base, uint32_t limit, uint8_t access, uint8_t flags) {
    return (static_cast<uint64_t>(limit & 0xFFFF)) | (static_cast<uint64_t>(base & 0xFFFFFF) << 16) |
           (static_cast<uint64_t>(access) << 40) | (static_cast<uint64_t>((limit >> 16) & 0xF) << 48) |
           (static_cast<uint64_t>(flags & 0xF) << 52) | (static_cast<uint64_t>((base >> 24) & 0xFF) << 56);
}

// The offset is split around selector and type; 0x8E is a present ring-0 32-bit interrupt gate,
// which clears IF on entry.
uint64_t Gate(uint32_t offset, uint16_t selector, uint8_t type) {
    return (offset & 0xFFFF) | (static_cast<uint64_t>(selector) << 16) | (static_cast<uint64_t>(type) << 40) |
           (static_cast<uint64_t>(offset >> 16) << 48);
}

const char* const exceptionNames[32] = {
    "Divide error", "Debug", "Non-maskable interrupt", "Breakpoint", "Overflow", "Bound range exceeded",
    "Invalid opcode", "Device not available", "Double fault", "Coprocessor segment overrun",
    "Invalid TSS", "Segment not present", "Stack-segment fault", "General protection fault",
    "Page fault", "Reserved", "x87 floating-point error", "Alignment check", "Machine check",
    "SIMD floating-point error", "Virtualization exception", "Control protection exception",
    "Reserved", "Reserved", "Reserved", "Reserved", "Reserved", "Reserved", "Hypervisor injection",
    "VMM communication", "Security exception", "Reserved",
};

// The stubs' macro tests the same vectors; the two must agree, or the frame's fields shift by one
// word.
bool HasErrorCode(int vector) {
    return vector == 8 || (vector >= 10 && vector <= 14) || vector == 17 || vector == 21 || vector == 29 ||
           vector == 30;
}

uint32_t ReadCr2() {
    uint32_t v;
    asm volatile("mov %%cr2, %0" : "=r"(v));
    return v;
}
uint32_t ReadCr3() {
    uint32_t v;
    asm volatile("mov %%cr3, %0" : "=r"(v));
    return v;
}

// The double fault runs as its own task; the interrupted state is in mainTask.
[[noreturn]] void DoubleFault() {
    // The task switch stored the interrupted registers in mainTask, so its eip locates the fault.
    ReportCpuException("Double fault", 8, mainTask.eip, 0, false, 0);
}

} // namespace

extern "C" void InterruptDispatch(InterruptFrame* frame);
extern "C" uint32_t interruptStubs[48];

// One small stub per vector pushes a uniform frame and jumps to the common
// path, which saves the registers and calls InterruptDispatch.
asm(R"(
    .section .text
    .macro STUB n
    .if (\n == 8) || ((\n >= 10) && (\n <= 14)) || (\n == 17) || (\n == 21) || (\n == 29) || (\n == 30)
      stub\n: pushl $\n
    .else
      stub\n: pushl $0
      pushl $\n
    .endif
      jmp interruptCommon
    .endm
    .altmacro
    .set i, 0
    .rept 48
      STUB %i
      .set i, i + 1
    .endr
interruptCommon:
    pushal
    cld
    pushl %esp
    call InterruptDispatch
    addl $4, %esp
    popal
    addl $8, %esp
    iret

    .section .rodata
    .align 4
    .global interruptStubs
interruptStubs:
    .macro STUBADDR n
      .long stub\n
    .endm
    .set i, 0
    .rept 48
      STUBADDR %i
      .set i, i + 1
    .endr
    .noaltmacro
    .section .text
)");

// Vectors 0 to 31 never come back, since ReportCpuException halts; for a page fault CR2 holds the
// address accessed.
extern "C" void InterruptDispatch(InterruptFrame* frame) {
    const uint32_t vector = frame->vector;
    if (vector < 32) {
        const bool page = vector == 14;
        ReportCpuException(exceptionNames[vector], vector, frame->eip, frame->errorCode, page,
                           page ? ReadCr2() : 0);
    }
    Pic::Interrupt(static_cast<int>(vector) - Pic::MasterVector);
}

void SetUpDescriptorTables() {
    gdt[0] = 0;
    gdt[1] = Segment(0, 0xFFFFF, 0x9A, 0xC);
    gdt[2] = Segment(0, 0xFFFFF, 0x92, 0xC);
    // Limit 103, byte-granular; access 0x89 is an available 32-bit task segment.
    gdt[3] = Segment(reinterpret_cast<uint32_t>(&mainTask), sizeof(TaskState) - 1, 0x89, 0);
    gdt[4] = Segment(reinterpret_cast<uint32_t>(&doubleFaultTask), sizeof(TaskState) - 1, 0x89, 0);
    TableRegister gdtr{sizeof(gdt) - 1, reinterpret_cast<uint32_t>(gdt)};
    // The far jump reloads CS with the new code selector; the data registers are set by hand, as
    // they keep their old descriptors until reloaded.
    asm volatile(
        "lgdt %0\n"
        "ljmp %1, $1f\n"
        "1:\n"
        "mov %2, %%ax\n"
        "mov %%ax, %%ds\n"
        "mov %%ax, %%es\n"
        "mov %%ax, %%fs\n"
        "mov %%ax, %%gs\n"
        "mov %%ax, %%ss\n"
        :
        : "m"(gdtr), "i"(KernelCode), "i"(KernelData)
        : "eax", "memory");

    // ltr needs a valid task segment, and this one receives the running state when the double
    // fault switches tasks.
    std::memset(&mainTask, 0, sizeof mainTask);
    mainTask.ioMap = sizeof(TaskState);
    asm volatile("ltr %0" : : "r"(MainTask));
}

void SetUpExceptionTable() {
    std::memset(&doubleFaultTask, 0, sizeof doubleFaultTask);
    // A task switch loads CR3 from here, so this must match the page tables in use.
    doubleFaultTask.cr3 = ReadCr3();
    doubleFaultTask.eip = reinterpret_cast<uint32_t>(&DoubleFault);
    // Only the always-set bit 1: the handler runs with interrupts off.
    doubleFaultTask.eflags = 0x2;
    // The stack grows down from the array's end, rounded down to 16 bytes.
    doubleFaultTask.esp = reinterpret_cast<uint32_t>(doubleFaultStack + sizeof doubleFaultStack) & ~15u;
    doubleFaultTask.cs = KernelCode;
    doubleFaultTask.ss = doubleFaultTask.ds = doubleFaultTask.es = KernelData;
    doubleFaultTask.fs = doubleFaultTask.gs = KernelData;
    doubleFaultTask.ioMap = sizeof(TaskState);

    // Vectors 48 to 255 stay zero, marked not present.
    for (int v = 0; v < 48; ++v) idt[v] = Gate(interruptStubs[v], KernelCode, 0x8E);
    // A task gate switches to doubleFaultStack even when the kernel's own stack overflowed.
    idt[8] = Gate(0, DoubleFaultTask, 0x85); // task gate
    TableRegister idtr{sizeof(idt) - 1, reinterpret_cast<uint32_t>(idt)};
    asm volatile("lidt %0" : : "m"(idtr));
}

void RefreshDoubleFaultPaging() { doubleFaultTask.cr3 = ReadCr3(); }

void ReportCpuException(const char* name, uint32_t vector, uint32_t eip, uint32_t errorCode, bool hasFaultAddress,
                        uint32_t faultAddress) {
    DisableInterrupts();
    // No allocation here: the fault may have come from the heap itself.
    FixedLine lines[4];
    lines[0].Append("CPU exception ").AppendDecimal(vector).Append(": ").Append(name);
    lines[1].Append("at address 0x").AppendHex(eip);
    // Vector 8 is left out: its error code is always zero, and DoubleFault passes 0.
    if (HasErrorCode(static_cast<int>(vector)) && vector != 8) lines[1].Append(", error code 0x").AppendHex(errorCode);
    if (hasFaultAddress) lines[2].Append("while accessing address 0x").AppendHex(faultAddress);
    lines[3].Append("The machine has been halted.");
    const char* text[4] = {lines[0].Text(), lines[1].Text(), lines[2].Text(), lines[3].Text()};
    ShowPanic(text, 4);
}

} // namespace Pc
