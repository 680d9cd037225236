# SQUEEZE.COM, for the tests in DOSBox: runs a program with little memory left for it.
#     SQUEEZE kb program arguments ...
# Holds a block of kb kilobytes of conventional memory, runs the program (its full name, with
# the extension) with the arguments as its command tail, and ends with the program's status:
# 255 when the memory cannot be held, 254 when the program cannot be run.
    .code16
    .text
    .globl start
start:
    movw    $stack_top, %sp
    # A .COM program is given all memory: keep only its own 64 KiB segment.
    movw    $0x1000, %bx
    movb    $0x4a, %ah
    int     $0x21
    # The kilobytes, in decimal.
    movw    $0x81, %si
    call    skip_blanks
    xorw    %bx, %bx
1:  movb    (%si), %al
    subb    $'0', %al
    cmpb    $9, %al
    ja      2f
    imulw   $10, %bx
    cbtw
    addw    %ax, %bx
    incw    %si
    jmp     1b
    # The block: 64 paragraphs a kilobyte.
2:  shlw    $6, %bx
    movb    $0x48, %ah
    int     $0x21
    movb    $255, %al
    jc      end
    # The program's name, up to a blank or the tail's end, NUL-terminated.
    call    skip_blanks
    movw    $program, %di
3:  movb    (%si), %al
    cmpb    $' ', %al
    je      4f
    cmpb    $'\r', %al
    je      4f
    movb    %al, (%di)
    incw    %si
    incw    %di
    jmp     3b
4:  movb    $0, (%di)
    # The rest of the tail, its blank before included, with its CR: the program's tail.
    movw    $tail + 1, %di
    xorb    %cl, %cl
5:  movb    (%si), %al
    movb    %al, (%di)
    cmpb    $'\r', %al
    je      6f
    incb    %cl
    incw    %si
    incw    %di
    jmp     5b
6:  movb    %cl, tail
    movw    %ds, %ax
    movw    %ax, parameters + 4
    movw    %ax, parameters + 8
    movw    %ax, parameters + 12
    # EXEC: DOS 2 kept no register; SS:SP are kept where the program's run cannot reach them.
    movw    %sp, %cs:saved_sp
    movw    $program, %dx
    movw    $parameters, %bx
    movw    $0x4b00, %ax
    int     $0x21
    cli
    movw    %cs, %bx
    movw    %bx, %ss
    movw    %cs:saved_sp, %sp
    sti
    movw    %bx, %ds
    movw    %bx, %es
    movb    $254, %al
    jc      end
    movb    $0x4d, %ah
    int     $0x21
end:
    movb    $0x4c, %ah
    int     $0x21

skip_blanks:
    cmpb    $' ', (%si)
    jne     1f
    incw    %si
    jmp     skip_blanks
1:  ret

saved_sp:
    .word   0
# The EXEC block: the parent's environment, the tail, the two FCBs of the PSP.
parameters:
    .word   0
    .word   tail, 0
    .word   0x5c, 0
    .word   0x6c, 0
program:
    .space  80
tail:
    .space  130
    .balign 2
    .space  256
stack_top:
    .section .note.GNU-stack, "", @progbits
