/* The kernel as the multiboot loader places it: at 1 MiB, in one piece. */
ENTRY(_start)

SECTIONS
{
    . = 1M;
    __kernel_start = .;

    .text ALIGN(4K) : {
        KEEP(*(.multiboot))
        /* The entry and the processor check: the only code that must run on
           any 32-bit x86 (tests read this range). */
        __boot_text_start = .;
        *(.text.boot)
        __boot_text_end = .;
        *(.text .text.*)
    }

    .rodata ALIGN(4K) : {
        *(.rodata .rodata.*)
    }

    /* The unwinder finds every frame description through this table. */
    .eh_frame_hdr : {
        __eh_frame_hdr_start = .;
        *(.eh_frame_hdr)
        __eh_frame_hdr_end = .;
    }
    .eh_frame : {
        KEEP(*(.eh_frame))
    }
    .gcc_except_table : {
        *(.gcc_except_table .gcc_except_table.*)
    }

    .init_array ALIGN(4) : {
        __init_array_start = .;
        KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
        KEEP(*(.init_array .ctors))
        __init_array_end = .;
    }

    .data ALIGN(4K) : {
        *(.data .data.*)
    }

    .bss ALIGN(4K) (NOLOAD) : {
        __bss_start = .;
        *(.bss .bss.*)
        *(COMMON)
        __bss_end = .;
    }

    /* The boot stack, with one unmapped page below it: an overflow faults
       instead of overwriting the kernel's data. */
    .stack ALIGN(4K) (NOLOAD) : {
        __stack_guard = .;
        . += 4K;
        __stack_bottom = .;
        . += 512K;
        __stack_top = .;
    }

    __kernel_end = .;

    /DISCARD/ : {
        *(.note .note.*)
        *(.comment)
    }
}
