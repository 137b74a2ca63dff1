/* The dos build's MZ executable: a 32-byte header with no relocations,
   code at CS:0 (at most 64 KB), then one segment for data, bss, heap and
   stack (DS = SS = ES, top at most FFF0h). The start-up code finds the
   data segment at CS + __code_paras. DOS_HEAP_SIZE and DOS_STACK_SIZE come
   from the makefile. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

SECTIONS
{
    .header 0 : AT(0) {
        SHORT(0x5A4D)
        SHORT(__file_size % 512)          /* bytes in the last page */
        SHORT((__file_size + 511) / 512)  /* pages */
        SHORT(0)                          /* relocations */
        SHORT(2)                          /* header paragraphs */
        SHORT(__extra_paras)              /* bss, heap and stack */
        SHORT(0xFFFF)                     /* the start-up shrinks the block */
        SHORT(__code_paras)               /* SS */
        SHORT(__stack_top)                /* SP */
        SHORT(0)                          /* checksum */
        SHORT(_start)                     /* IP */
        SHORT(0)                          /* CS */
        SHORT(0x1C)                       /* relocation table */
        SHORT(0)                          /* overlay */
        LONG(0)
    }

    /* The resident part first: what stays in memory while the door is
       swapped out (platform.h, PLAT_RESIDENT). */
    .text 0 : AT(32) {
        KEEP(*(.stub.text.asm))
        *(.stub.text .stub.text.*)
        *(.stub.rodata .stub.rodata.*)
        *(.stub.data .stub.data.*)
        *(.stub.bss .stub.bss.*)
        . = ALIGN(16);
        __stub_end = .;
        KEEP(*(.text.entry))
        *(.text .text.*)
        . = ALIGN(16);
    }
    __code_size = SIZEOF(.text);
    ASSERT(__stub_end <= 4096, "the resident part is over 4 KB")
    __code_paras = __code_size / 16;

    .data 0 : AT(32 + __code_size) {
        LONG(0) LONG(0) LONG(0) LONG(0)   /* no object lives at DS:0 */
        *(.rodata .rodata.*)
        . = ALIGN(4);
        __init_array_start = .;
        KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
        KEEP(*(.init_array))
        __init_array_end = .;
        __fini_array_start = .;
        KEEP(*(SORT_BY_INIT_PRIORITY(.fini_array.*)))
        KEEP(*(.fini_array))
        __fini_array_end = .;
        *(.data .data.*)
        . = ALIGN(16);
    }
    __data_size = SIZEOF(.data);
    __file_size = 32 + __code_size + __data_size;

    .bss __data_size (NOLOAD) : {
        __bss_start = .;
        *(.bss .bss.*)
        *(COMMON)
        . = ALIGN(16);
        __bss_end = .;
        __heap_start = .;
        . += DOS_HEAP_SIZE;
        __heap_end = .;
        . += DOS_STACK_SIZE;
        . = ALIGN(16);
        __stack_top = .;
    }
    __extra_paras = (__stack_top - __data_size) / 16;
    __mem_paras = 0x10 + __code_paras + __stack_top / 16;

    /* Tables of position-independent code: the linker makes them, our code
       must leave them empty. */
    .got (NOLOAD) : { *(.got) *(.got.plt) *(.igot.plt) *(.iplt) }
    ASSERT(SIZEOF(.got) == 0, "position-independent code in the dos build: compile with -fno-pic")

    /DISCARD/ : {
        *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) *(.debug*) *(.rel.*)
    }
}
