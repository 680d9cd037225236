# The program's start on MS-DOS, for an .EXE of the small model built by dos.ld: code in its own
# segment, data, .bss and the stack in one 64 KiB segment that DS, ES and SS all name, since the
# compiler's code takes the three for one. Sets up what the C++ code assumes, then calls
# main(argc, argv) and ends the process with its result as the exit status.
    .code16
    .section .start, "ax"
    .globl _start
_start:
    # DOS enters with DS = ES = the PSP and SS:SP from the header: SS is the data segment.
    movw    %ds, %dx
    movw    %ss, %ax
    # Locals are addressed through ESP: its upper half must be zero.
    movzwl  %sp, %esp
    # The whole data segment must lie below the end of the memory DOS gave (PSP offset 2).
    movw    %ax, %bx
    addw    $0x1000, %bx
    jc      too_little_memory
    cmpw    %es:2, %bx
    ja      too_little_memory
    movw    %ax, %cs:data_segment
    # DOS does not clear .bss.
    movw    %ax, %es
    cld
    movw    $__bss_start, %di
    movw    $__bss_end, %cx
    subw    %di, %cx
    xorb    %al, %al
    rep stosb
    # The command tail, before anything uses the default DTA that shares its place in the PSP.
    movw    $0x80, %si
    movw    $dos_command_tail, %di
    movw    $128, %cx
    rep movsb
    movw    %es, %ax
    movw    %ax, %ds
    movw    %dx, dos_psp
    # Constructors of static objects: a table of 32-bit addresses.
    movw    $__init_array_start, %si
1:  cmpw    $__init_array_end, %si
    jae     2f
    calll   *(%si)
    addw    $4, %si
    jmp     1b
2:  calll   dos_arguments
    pushl   $dos_argv
    pushl   %eax
    calll   main
    movb    $0x4c, %ah
    int     $0x21

too_little_memory:
    pushw   %cs
    popw    %ds
    movw    $memory_message, %dx
    movb    $0x09, %ah
    int     $0x21
    movw    $0x4c01, %ax
    int     $0x21

# Ctrl-C and Ctrl-Break as DOS reports them: noted for the program to see between blocks,
# never ending it with an output half-written. DOS calls this with the data segment of
# whatever was running, so the program's own is kept in the code segment.
    .globl dos_break_handler
dos_break_handler:
    pushw   %ds
    movw    %cs:data_segment, %ds
    movb    $1, dos_break_flag
    popw    %ds
    iret

# A critical error (a drive not ready, a write-protected disk) fails the call that met it, as
# DOS 3.3 and later allow, in place of DOS's "Abort, Retry, Fail" that could end the program
# with an output half-written. Its code (the low byte of DI) is noted, with 1 in the high byte,
# since the failed call itself only says that a critical error failed it.
    .globl dos_critical_error_handler
dos_critical_error_handler:
    pushw   %ds
    movw    %cs:data_segment, %ds
    movw    %di, dos_critical_error
    movb    $1, dos_critical_error + 1
    popw    %ds
    movb    $3, %al
    iret

data_segment:
    .word   0
memory_message:
    .ascii  "Not enough memory\r\n$"

    .section .note.GNU-stack, "", @progbits

    .bss
    .globl dos_break_flag, dos_psp, dos_command_tail, dos_critical_error
dos_break_flag:
    .byte   0
    .balign 2
dos_psp:
    .word   0
dos_critical_error:
    .word   0
dos_command_tail:
    .space  128
