; Blitter: A ($010000) XOR B ($011000) into $012000, 64 bytes, one byte per step; then A shifted
; right by 4 bits, B off, into $013000 with the zero bytes of A left unwritten. Each transfer is
; started through $D33A and waited for through the busy bit of $D33F. Ends in a jump to itself.
        .include "../../asm/loadaddr.inc"
        lda #$2f
        sta $00
        lda #$35
        sta $01
        ldx #$1e
set1:   lda xorregs,x
        sta $d320,x
        dex
        bpl set1
        lda #$0f                ; all streams forward, start
        sta $d33a
wait1:  lda $d33f
        and #$01
        bne wait1
        ldx #$1e
set2:   lda shiftregs,x
        sta $d320,x
        dex
        bpl set2
        lda #$0f
        sta $d33a
wait2:  lda $d33f
        and #$01
        bne wait2
done:   jmp done

; A address, modulo, line length, step; B; destination; length; control (0: written at the
; start); transparency; two unused; shift and minterm.
xorregs:
        .byte $00,$00,$01, $00,$00, $ff,$ff, $10
        .byte $00,$10,$01, $00,$00, $ff,$ff, $10
        .byte $00,$20,$01, $00,$00, $ff,$ff, $10
        .byte 64,0, $00, $00, $00,$00, 4 << 3
shiftregs:
        .byte $00,$00,$01, $00,$00, $ff,$ff, $10
        .byte $00,$10,$01, $00,$00, $ff,$ff, $10
        .byte $00,$30,$01, $00,$00, $ff,$ff, $10
        .byte 64,0, $00, $05, $00,$00, (3 << 3) | 4
