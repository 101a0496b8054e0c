; 256K expansion check (registers at $DF80): the port registers map 16 KB segments into the
; quarters of the address space; with the control bit clear a write reaches the data direction
; register only; the four registers repeat through 128 bytes.
; Prints "256K OK", or "256K FAIL" and the number of the first failed check.
        .include "../../asm/basic_sys.inc"

        jmp main
        .include "../../cart/asm/verdict.inc"

main:
        ; after reset: port A $DC (segments 12 and 13), port B $FE (14 and 15), control 4
        expect $DF80, $FF, $DC, 1
        expect $DF81, $FF, $04, 2
        expect $DF82, $FF, $FE, 3
        expect $DFFC, $FF, $DC, 4
        ; segment 0 at $4000, then segment 13 again
        lda #$0C
        sta $DF80
        lda #$11
        sta $4000
        lda #$DC
        sta $DF84
        lda #$22
        sta $4000
        ; segment 0 at $8000 shows what was stored through $4000
        lda #$F0
        sta $DF82
        expect $8000, $FF, $11, 5
        lda #$FE
        sta $DF82
        lda #$0C
        sta $DF80
        expect $4000, $FF, $11, 6
        lda #$DC
        sta $DF80
        expect $4000, $FF, $22, 7
        ; control A clear: the write goes to data direction A, which then reads back
        lda #0
        sta $DF81
        lda #$0C
        sta $DF80
        expect $DF80, $FF, $0C, 8
        expect $4000, $FF, $22, 9
        lda #$04
        sta $DF81
        expect $DF80, $FF, $DC, 10
        jmp pass

ok_text:   .byte 13, "256K OK", 13, 0
fail_text: .byte 13, "256K FAIL ", 0
