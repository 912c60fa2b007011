#include "platform/pc/Cpu.h"

#include <cstring>

#include "platform/pc/Io.h"
#include "platform/pc/Pc.h"

namespace Pc {

namespace {

struct [[gnu::packed]] TableRegister {
    uint16_t limit;
    uint32_t base;
};

struct [[gnu::packed]] TaskState {
    uint32_t link, esp0, ss0, esp1, ss1, esp2, ss2, cr3, eip, eflags;
    uint32_t eax, ecx, edx, ebx, esp, ebp, esi, edi;
    uint32_t es, cs, ss, ds, fs, gs, ldt;
    uint16_t trap, ioMap;
};

constexpr uint16_t KernelCode = 0x08;
constexpr uint16_t KernelData = 0x10;
constexpr uint16_t MainTask = 0x18;
constexpr uint16_t DoubleFaultTask = 0x20;

alignas(8) uint64_t gdt[5];
alignas(8) uint64_t idt[256];
TaskState mainTask;
TaskState doubleFaultTask;
alignas(16) uint8_t doubleFaultStack[16384];
IrqHandler irqHandlers[16];

constexpr uint64_t Segment(uint32_t base, uint32_t limit, uint8_t access, uint8_t flags) {
    return (static_cast<uint64_t>(limit & 0xFFFF)) | (static_cast<uint64_t>(base & 0xFFFFFF) << 16) |
           (static_cast<uint64_t>(access) << 40) | (static_cast<uint64_t>((limit >> 16) & 0xF) << 48) |
           (static_cast<uint64_t>(flags & 0xF) << 52) | (static_cast<uint64_t>((base >> 24) & 0xFF) << 56);
}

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

extern "C" void InterruptDispatch(InterruptFrame* frame) {
    const uint32_t vector = frame->vector;
    if (vector < 32) {
        const bool page = vector == 14;
        ReportCpuException(exceptionNames[vector], vector, frame->eip, frame->errorCode, page,
                           page ? ReadCr2() : 0);
    }
    const int irq = static_cast<int>(vector) - 32;
    if (irq == 7 || irq == 15) {
        // A spurious line: the controller's in-service bit is clear.
        const uint16_t command = irq == 7 ? 0x20 : 0xA0;
        Out8(command, 0x0B);
        if (!(In8(command) & 0x80)) {
            if (irq == 15) Out8(0x20, 0x20);
            return;
        }
    }
    if (irq >= 0 && irq < 16 && irqHandlers[irq]) irqHandlers[irq]();
    if (irq >= 8) Out8(0xA0, 0x20);
    Out8(0x20, 0x20);
}

void SetUpDescriptorTables() {
    gdt[0] = 0;
    gdt[1] = Segment(0, 0xFFFFF, 0x9A, 0xC);
    gdt[2] = Segment(0, 0xFFFFF, 0x92, 0xC);
    gdt[3] = Segment(reinterpret_cast<uint32_t>(&mainTask), sizeof(TaskState) - 1, 0x89, 0);
    gdt[4] = Segment(reinterpret_cast<uint32_t>(&doubleFaultTask), sizeof(TaskState) - 1, 0x89, 0);
    TableRegister gdtr{sizeof(gdt) - 1, reinterpret_cast<uint32_t>(gdt)};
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

    std::memset(&mainTask, 0, sizeof mainTask);
    mainTask.ioMap = sizeof(TaskState);
    asm volatile("ltr %0" : : "r"(MainTask));
}

void SetUpExceptionTable() {
    std::memset(&doubleFaultTask, 0, sizeof doubleFaultTask);
    doubleFaultTask.cr3 = ReadCr3();
    doubleFaultTask.eip = reinterpret_cast<uint32_t>(&DoubleFault);
    doubleFaultTask.eflags = 0x2;
    doubleFaultTask.esp = reinterpret_cast<uint32_t>(doubleFaultStack + sizeof doubleFaultStack) & ~15u;
    doubleFaultTask.cs = KernelCode;
    doubleFaultTask.ss = doubleFaultTask.ds = doubleFaultTask.es = KernelData;
    doubleFaultTask.fs = doubleFaultTask.gs = KernelData;
    doubleFaultTask.ioMap = sizeof(TaskState);

    for (int v = 0; v < 48; ++v) idt[v] = Gate(interruptStubs[v], KernelCode, 0x8E);
    idt[8] = Gate(0, DoubleFaultTask, 0x85); // task gate
    TableRegister idtr{sizeof(idt) - 1, reinterpret_cast<uint32_t>(idt)};
    asm volatile("lidt %0" : : "m"(idtr));
}

void RefreshDoubleFaultPaging() { doubleFaultTask.cr3 = ReadCr3(); }

void SetUpInterruptControllers() {
    // ICW1..ICW4: edge triggered, cascaded, vectors 32 and 40, 8086 mode.
    Out8(0x20, 0x11); IoWait();
    Out8(0xA0, 0x11); IoWait();
    Out8(0x21, 32); IoWait();
    Out8(0xA1, 40); IoWait();
    Out8(0x21, 0x04); IoWait();
    Out8(0xA1, 0x02); IoWait();
    Out8(0x21, 0x01); IoWait();
    Out8(0xA1, 0x01); IoWait();
    // Everything masked but the cascade line; drivers unmask their own.
    Out8(0x21, 0xFB);
    Out8(0xA1, 0xFF);
}

void SetIrqHandler(int irq, IrqHandler handler) {
    InterruptGuard guard;
    irqHandlers[irq] = handler;
    const uint16_t port = irq < 8 ? 0x21 : 0xA1;
    Out8(port, In8(port) & ~(1u << (irq & 7)));
}

void ReportCpuException(const char* name, uint32_t vector, uint32_t eip, uint32_t errorCode, bool hasFaultAddress,
                        uint32_t faultAddress) {
    DisableInterrupts();
    // No allocation here: the fault may have come from the heap itself.
    FixedLine lines[4];
    lines[0].Append("CPU exception ").AppendDecimal(vector).Append(": ").Append(name);
    lines[1].Append("at address 0x").AppendHex(eip);
    if (HasErrorCode(static_cast<int>(vector)) && vector != 8) lines[1].Append(", error code 0x").AppendHex(errorCode);
    if (hasFaultAddress) lines[2].Append("while accessing address 0x").AppendHex(faultAddress);
    lines[3].Append("The machine has been halted.");
    const char* text[4] = {lines[0].Text(), lines[1].Text(), lines[2].Text(), lines[3].Text()};
    ShowPanic(text, 4);
}

} // namespace Pc
