; start $8000
; A generic 8 KB cartridge: the Kernal finds the CBM80 mark, the cold start sets up the machine and
; prints a line through the Kernal.
        .include "../../asm/loadaddr.inc"
CHROUT = $FFD2
        .org $8000

        .word cold, cold
        .byte $C3, $C2, $CD, $38, $30
cold:   sei
        jsr $FDA3               ; I/O
        jsr $FD50               ; RAM test and pointers
        jsr $FD15               ; vectors
        jsr $FF5B               ; screen editor
        cli
        ldx #0
print:  lda text,x
        beq done
        jsr CHROUT
        inx
        bne print
done:   jmp done
text:   .byte "CARTRIDGE 8K RUNS", 0
        .res $A000 - *, $EA
