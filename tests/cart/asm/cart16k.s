; start $8000
; A generic 16 KB cartridge: the start code sits in ROML, the text it prints in ROMH at $A000, so the
; line shows only when both halves are mapped.
        .include "../../asm/loadaddr.inc"
CHROUT = $FFD2
        .org $8000

        .word cold, cold
        .byte $C3, $C2, $CD, $38, $30
cold:   sei
        jsr $FDA3
        jsr $FD50
        jsr $FD15
        jsr $FF5B
        cli
        ldx #0
print:  lda text,x
        beq done
        jsr CHROUT
        inx
        bne print
done:   jmp done
        .res $A000 - *, $EA
text:   .byte "CARTRIDGE 16K RUNS", 0
        .res $C000 - *, $EA
