; RAMCART check on a 128 KB unit: the window at $DF00 follows the page ($DE00) and bank ($DE01)
; registers, which repeat through $DE00-$DEFF; the ROML area shows the computer's RAM.
; Prints "RAMCART OK", or "RAMCART FAIL" and the number of the first failed check.
        .include "../../asm/basic_sys.inc"

        jmp main
        .include "verdict.inc"

main:
        lda #2
        sta $DE00
        lda #1
        sta $DE01
        lda #$5A
        sta $DF05
        lda #0
        sta $DE01
        lda #$A5
        sta $DF05
        expect $DF05, $FF, $A5, 1
        lda #1
        sta $DE01
        expect $DF05, $FF, $5A, 2
        ; the registers read back at $DE02 and $DE03 as well
        expect $DE02, $FF, $02, 3
        expect $DE03, $FF, $01, 4
        ; another page of the same bank is another window
        lda #3
        sta $DEFE
        expect $DE00, $FF, $03, 5
        lda #$77
        sta $DF05
        lda #2
        sta $DE00
        expect $DF05, $FF, $5A, 6
        ; ROML shows the RAM beneath
        lda #$3C
        sta $8123
        expect $8123, $FF, $3C, 7
        lda #0
        sta $DE00
        sta $DE01
        jmp pass

ok_text:   .byte 13, "RAMCART OK", 13, 0
fail_text: .byte 13, "RAMCART FAIL ", 0
