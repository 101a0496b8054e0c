; Never settles in a jump to itself.
        .include "../../asm/loadaddr.inc"
loop:   inx
        jmp loop
