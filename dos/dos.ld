/* An MS-DOS .EXE of the small model, without relocations: the 32-byte header, then the code
   segment (up to 64 KiB, addresses from 0), then the data segment's initialised part (addresses
   from 0 again, each section placed by AT() so that the file and its header agree). .bss and the
   stack follow in memory only: DOS gives exactly what completes the 64 KiB data segment. Link
   with --no-check-sections, since the two segments' addresses overlap by design. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

dos_stack_top = 0xFFF0;
/* The deepest call chain takes about 8.9 KiB (the frames that -fcallgraph-info=su gives for the
   linked program and the backend, the calls through the selection's and the blocks' callbacks
   added; the walk of subfolders and the names a dry run takes are in the run's static workspace),
   and a stack that reaches below __bss_end overwrites the records of the run. */
dos_stack_least = 0x2500;

SECTIONS
{
  .header 0 : AT(0)
  {
    SHORT(0x5A4D)                               /* "MZ" */
    SHORT(dos_file_size % 512)                  /* bytes in the last page */
    SHORT((dos_file_size + 511) / 512)          /* pages in the file */
    SHORT(0)                                    /* relocations */
    SHORT(2)                                    /* header paragraphs */
    SHORT(0x1000 - dos_data_paragraphs)         /* paragraphs needed beyond the file */
    SHORT(0x1000 - dos_data_paragraphs)         /* and no more, so that 48h finds the rest */
    SHORT(dos_code_paragraphs)                  /* SS: the data segment */
    SHORT(dos_stack_top)                        /* SP */
    SHORT(0)                                    /* checksum */
    SHORT(_start)                               /* IP */
    SHORT(0)                                    /* CS */
    SHORT(0x1C)                                 /* relocation table */
    SHORT(0)                                    /* overlay */
    LONG(0)
  }

  .text 0 : AT(0x20)
  {
    KEEP(*(.start))
    *(.text .text.*)
    . = ALIGN(16);
  }
  dos_code_paragraphs = SIZEOF(.text) / 16;

  .data 0 : AT(0x20 + SIZEOF(.text))
  {
    LONG(0)   /* no object at address 0, so that no object's address is a null pointer */
    *(.rodata .rodata.*)
    . = ALIGN(4);
    __init_array_start = .;
    KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*) .init_array))
    __init_array_end = .;
    *(.data .data.*)
    . = ALIGN(16);
  }
  dos_data_paragraphs = SIZEOF(.data) / 16;
  dos_file_size = 0x20 + SIZEOF(.text) + SIZEOF(.data);

  .bss (NOLOAD) :
  {
    __bss_start = .;
    *(.bss .bss.* COMMON)
    . = ALIGN(16);
    __bss_end = .;
  }

  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.fini_array*) }
}

ASSERT(SIZEOF(.text) <= 0x10000, "the code exceeds its 64 KiB segment")
ASSERT(__bss_end + dos_stack_least <= dos_stack_top, "data and .bss leave too little stack")
