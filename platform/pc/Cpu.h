// The processor's tables: segments (GDT), the double-fault task, and the
// interrupt table (IDT) with every CPU exception and the stubs of the
// interrupt controllers' lines.
#pragma once
#include <cstdint>

namespace Pc {

// What the interrupt stubs push: the registers, then the vector and the error
// code, then what the processor pushed.
struct InterruptFrame {
    uint32_t edi, esi, ebp, espAtPush, ebx, edx, ecx, eax;
    uint32_t vector, errorCode;
    uint32_t eip, cs, eflags;
};

// Flat segments and the task for double faults (a kernel stack overflow
// faults again while pushing, so that fault runs on a stack of its own).
void SetUpDescriptorTables();
// Exception gates: any CPU exception stops the machine with a report.
void SetUpExceptionTable();
// The double-fault task takes the page tables in use; once paging is on.
void RefreshDoubleFaultPaging();
// Shown when a CPU exception stops the machine.
[[noreturn]] void ReportCpuException(const char* name, uint32_t vector, uint32_t eip, uint32_t errorCode,
                                     bool hasFaultAddress, uint32_t faultAddress);

} // namespace Pc
