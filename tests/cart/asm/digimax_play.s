; Puts $80 on the first DIGIMAX channel at $DE00 for 50 jiffies, then $FF on all four; behind a BASIC line
; "10 SYS 2061".
.include "../../asm/basic_sys.inc"

jiffy   = $A2

        lda #$80
        sta $DE00
        ldx #50
tick:   lda jiffy
same:   cmp jiffy
        beq same
        dex
        bne tick
        lda #$FF
        sta $DE00
        sta $DE01
        sta $DE02
        sta $DE03
forever: jmp forever
