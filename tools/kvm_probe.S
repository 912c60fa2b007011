# The run command's check that KVM can run the PC: a multiboot guest that
# does what the kernel does first (its own flat segments, paging on) and
# then tells QEMU through the isa-debug-exit port, which ends QEMU with
# status 33. Some hosts (nested virtualisation) offer /dev/kvm but cannot
# run such a guest; QEMU then fails or the guest resets, never 33.
#include "tools/guest_start.inc"
        # The first 4 GB mapped one to one in 4 MB pages.
        mov $pd, %edi
        mov $0x83, %eax
        mov $1024, %ecx
2:      mov %eax, (%edi)
        add $0x400000, %eax
        add $4, %edi
        loop 2b
        mov %cr4, %eax
        or $0x10, %eax
        mov %eax, %cr4
        mov $pd, %eax
        mov %eax, %cr3
        mov %cr0, %eax
        or $0x80010000, %eax
        mov %eax, %cr0
        mov $0x10, %al
        out %al, $0xF4
3:      hlt
        jmp 3b
        .section .bss
        .align 4096
pd:     .space 4096
