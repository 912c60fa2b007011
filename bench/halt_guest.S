# The idle benchmark's peer: a multiboot guest that does nothing but halt,
# woken by the interval timer at 100 Hz (the rate a conventional kernel
# idles at). Flat segments, the interrupt controllers moved above the
# exceptions, one handler that only acknowledges.
#include "tools/guest_start.inc"
        mov $stack_top, %esp
        mov $0x11, %al
        out %al, $0x20
        out %al, $0xA0
        mov $32, %al
        out %al, $0x21
        mov $40, %al
        out %al, $0xA1
        mov $4, %al
        out %al, $0x21
        mov $2, %al
        out %al, $0xA1
        mov $1, %al
        out %al, $0x21
        out %al, $0xA1
        mov $0xFE, %al
        out %al, $0x21
        mov $0xFF, %al
        out %al, $0xA1
        mov $idt, %edi
        mov $48, %ecx
2:      mov $tick, %eax
        mov %ax, (%edi)
        movw $0x08, 2(%edi)
        movw $0x8E00, 4(%edi)
        shr $16, %eax
        mov %ax, 6(%edi)
        add $8, %edi
        loop 2b
        lidt idtr
        mov $0x34, %al
        out %al, $0x43
        mov $(11932 & 0xFF), %al
        out %al, $0x40
        mov $(11932 >> 8), %al
        out %al, $0x40
3:      sti
        hlt
        jmp 3b
tick:   push %eax
        mov $0x20, %al
        out %al, $0x20
        pop %eax
        iret
        .section .data
idtr:   .word 48 * 8 - 1
        .long idt
        .section .bss
        .align 8
idt:    .space 48 * 8
        .space 4096
stack_top:
