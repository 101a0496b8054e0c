; PLUS256K check: bits 7-6 of a store to $D100-$D1FF choose the 64 KB bank behind $1000-$FFFF; bit
; 4 locks the register until the next reset; $D100-$D1FF read $FF and $D200-$D3FF their page number.
; Prints "PLUS256K OK", or "PLUS256K FAIL" and the number of the first failed check.
        .include "../../asm/basic_sys.inc"

        jmp main
        .include "../../cart/asm/verdict.inc"

main:
        expect $D100, $FF, $FF, 1
        expect $D200, $FF, $D2, 2
        lda #$11
        sta $2000
        lda #$40
        sta $D100
        lda #$22
        sta $2000
        lda #$C0
        sta $D1FF
        lda #$33
        sta $2000
        lda #$40
        sta $D100
        expect $2000, $FF, $22, 3
        lda #$00
        sta $D100
        expect $2000, $FF, $11, 4
        ; locked with high bank 0: a later choice of bank 3 is ignored
        lda #$10
        sta $D100
        lda #$C0
        sta $D100
        expect $2000, $FF, $11, 5
        jmp pass

ok_text:   .byte 13, "PLUS256K OK", 13, 0
fail_text: .byte 13, "PLUS256K FAIL ", 0
