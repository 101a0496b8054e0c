; Counts X down from 5 and stops in a jump to itself: 26 cycles from the first fetch to the loop.
        .include "../../asm/loadaddr.inc"
        ldx #5
loop:   dex
        bne loop
done:   jmp done
