; RAM expansion unit check: stash, fetch, swap and verify through $DF00-$DF0A against the memory map
; (I/O included), the register write-back, the $FF00 trigger, autoload and a fixed computer address.
; Prints "REU OK", or "REU FAIL" and the number of the first failed check.
        .include "../../asm/basic_sys.inc"

chrout = $FFD2

        jmp main

; Programs one transfer and writes the command.
.macro xfer host, unit, bank, len, cmd
        lda #<host
        sta $DF02
        lda #>host
        sta $DF03
        lda #<unit
        sta $DF04
        lda #>unit
        sta $DF05
        lda #bank
        sta $DF06
        lda #<len
        sta $DF07
        lda #>len
        sta $DF08
        lda #cmd
        sta $DF01
.endmacro

; (addr AND mask) must equal value, else check number step fails.
.macro expect addr, mask, value, step
        .local ok
        lda addr
        and #mask
        cmp #value
        beq ok
        ldx #step
        jmp fail
ok:
.endmacro

; Every byte of page pa equals the byte of page pb.
.macro same_page pa, pb, step
        .local loop
        ldx #0
loop:   lda pa,x
        cmp pb,x
        beq :+
        ldx #step
        jmp fail
:       inx
        bne loop
.endmacro

; Every byte of the page holds value.
.macro filled page, value, count, step
        .local loop
        ldx #0
loop:   lda page,x
        cmp #value
        beq :+
        ldx #step
        jmp fail
:       inx
        cpx #<count
        bne loop
.endmacro

main:
        lda #0
        sta $DF0A
        sta $DF09
        ldx #0
fill:   txa
        eor #$5A
        sta $C000,x
        lda #0
        sta $C100,x
        lda #$33
        sta $C200,x
        inx
        bne fill

        ; stash $C000-$C0FF to $010000; the registers point after the block, length 1
        xfer $C000, $0000, 1, $0100, $90
        expect $DF00, $E0, $40, 1
        expect $DF02, $FF, $00, 2
        expect $DF03, $FF, $C1, 3
        expect $DF04, $FF, $00, 4
        expect $DF05, $FF, $01, 5
        expect $DF06, $FF, $F9, 6
        expect $DF07, $FF, $01, 7
        expect $DF08, $FF, $00, 8

        ; fetch it back to $C100
        xfer $C100, $0000, 1, $0100, $91
        same_page $C000, $C100, 9

        ; verify equal: end of block, no fault
        xfer $C000, $0000, 1, $0100, $93
        expect $DF00, $E0, $40, 10

        ; verify with a difference at $C010: fault, no end, stopped after it
        inc $C010
        xfer $C000, $0000, 1, $0100, $93
        expect $DF00, $E0, $20, 11
        expect $DF02, $FF, $11, 12
        expect $DF03, $FF, $C0, 13
        expect $DF07, $FF, $EF, 14
        expect $DF08, $FF, $00, 15
        expect $DF00, $E0, $00, 16
        dec $C010

        ; swap $C200 (all $33) with $010000
        xfer $C200, $0000, 1, $0100, $92
        same_page $C000, $C200, 17
        xfer $C300, $0000, 1, $0100, $91
        filled $C300, $33, 256, 18

        ; armed stash to bank 2: nothing until a store to $FF00
        lda $DF00
        xfer $C000, $0000, 2, $0100, $80
        expect $DF00, $40, $00, 19
        lda $FF00
        sta $FF00
        expect $DF00, $40, $40, 20
        xfer $C100, $0000, 2, $0100, $91
        same_page $C000, $C100, 21

        ; autoload: the programmed values stay
        xfer $C000, $1234, 3, $0100, $B0
        expect $DF02, $FF, $00, 22
        expect $DF03, $FF, $C0, 23
        expect $DF04, $FF, $34, 24
        expect $DF05, $FF, $12, 25
        expect $DF06, $FF, $FB, 26
        expect $DF07, $FF, $00, 27
        expect $DF08, $FF, $01, 28

        ; a fetch into the I/O area sets the border colour
        lda #$07
        sta $C400
        xfer $C400, $0000, 4, $0001, $90
        xfer $D020, $0000, 4, $0001, $91
        expect $D020, $0F, $07, 29
        lda #$0E
        sta $D020

        ; a fixed computer address fills the unit with one byte
        lda #$80
        sta $DF0A
        expect $DF0A, $FF, $BF, 30
        xfer $C400, $0000, 5, $0010, $90
        lda #0
        sta $DF0A
        xfer $C500, $0000, 5, $0010, $91
        filled $C500, $07, 16, 31

        ldx #0
:       lda ok_text,x
        beq done
        jsr chrout
        inx
        bne :-
done:   rts

fail:   stx step
        ldx #0
:       lda fail_text,x
        beq :+
        jsr chrout
        inx
        bne :-
:       lda step
        lsr
        lsr
        lsr
        lsr
        jsr hex
        lda step
        and #$0F
        jsr hex
        lda #13
        jsr chrout
        rts

hex:    cmp #10
        bcc :+
        adc #6
:       adc #$30
        jmp chrout

step:      .byte 0
ok_text:   .byte 13, "REU OK", 13, 0
fail_text: .byte 13, "REU FAIL ", 0
