; GEORAM check on a 64 KB unit: the window at $DE00 follows the page and block registers, which
; repeat through $DF80-$DFFF and wrap at 64 pages and the unit's number of blocks.
; Prints "GEORAM OK", or "GEORAM FAIL" and the number of the first failed check.
        .include "../../asm/basic_sys.inc"

        jmp main
        .include "verdict.inc"

; Selects block b, page p and stores v at window offset o.
.macro put b, p, o, v
        lda #b
        sta $DFFF
        lda #p
        sta $DFFE
        lda #v
        sta $DE00 + o
.endmacro

main:
        ; a byte in each of two blocks and two pages, then read back in another order
        put 0, 0, $10, $A1
        put 1, 0, $10, $B2
        put 0, 1, $10, $C3
        put 3, 63, $FF, $D4
        lda #0
        sta $DFFF
        sta $DFFE
        expect $DE10, $FF, $A1, 1
        lda #1
        sta $DFFE
        expect $DE10, $FF, $C3, 2
        lda #0
        sta $DFFE
        lda #1
        sta $DFFF
        expect $DE10, $FF, $B2, 3
        ; the registers read back at every even and odd address of $DF80-$DFFF
        expect $DF81, $FF, $01, 4
        expect $DFFF, $FF, $01, 5
        expect $DF80, $FF, $00, 6
        ; $DF80 is the page register too
        lda #1
        sta $DF80
        lda #0
        sta $DF81
        expect $DE10, $FF, $C3, 7
        ; a block number wraps at the unit's 4 blocks, a page number at 64
        lda #7
        sta $DFFF
        expect $DFFF, $FF, $03, 8
        lda #200
        sta $DFFE
        expect $DFFE, $FF, $08, 9
        lda #127
        sta $DFFE
        expect $DEFF, $FF, $D4, 10
        jmp pass

ok_text:   .byte 13, "GEORAM OK", 13, 0
fail_text: .byte 13, "GEORAM FAIL ", 0
