; PLUS60K check (register at $D100): bit 7 of a store anywhere in $D100-$D1FF shows the expansion's
; RAM at $1000-$FFFF; $D100-$D1FF read $FF and $D200-$D3FF their page number.
; Prints "PLUS60K OK", or "PLUS60K FAIL" and the number of the first failed check.
        .include "../../asm/basic_sys.inc"

        jmp main
        .include "../../cart/asm/verdict.inc"

main:
        expect $D100, $FF, $FF, 1
        expect $D200, $FF, $D2, 2
        expect $D3FF, $FF, $D3, 3
        lda #$11
        sta $2000
        lda #$80
        sta $D1FF
        lda #$22
        sta $2000
        lda #$00
        sta $D100
        expect $2000, $FF, $11, 4
        lda #$80
        sta $D1C0
        expect $2000, $FF, $22, 5
        ; below $1000 the computer's RAM stays
        lda #$33
        sta $0FF0
        lda #0
        sta $D100
        expect $0FF0, $FF, $33, 6
        jmp pass

ok_text:   .byte 13, "PLUS60K OK", 13, 0
fail_text: .byte 13, "PLUS60K FAIL ", 0
