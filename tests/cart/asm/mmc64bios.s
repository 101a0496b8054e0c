; start $8000
; A stand-in MMC64 BIOS (8 KB at $8000 with its load address): at the cold start it reads block
; $200 of the card (the test's image holds byte (i * 5 + i / 256) AND $FF at offset i) through the
; SPI register, and checks the identification register and the unlock sequence that hides the BIOS.
; Prints "MMC64 OK", or "MMC64 FAIL" and the number of the first failed check.
ram_code_at = $C000

        .include "../../asm/loadaddr.inc"
        .org $8000
        .word cold, cold
        .byte $C3, $C2, $CD, $38, $30

cold:   sei
        jsr $FDA3               ; I/O
        jsr $FD50               ; RAM test and pointers
        jsr $FD15               ; vectors
        jsr $FF5B               ; screen editor
        cli
        jsr checks
done:   jmp done

        .include "verdict.inc"

checks:
        ; card present and writable, no flash jumper; identification off, then revision 0
        expect $DF12, $FF, $06, 1
        expect $DF13, $FF, $64, 2
        lda #$42                ; read-trigger mode and identification on, BIOS stays on
        sta $DF11
        expect $DF13, $FF, $01, 3

        ; block read of $200 in read-trigger mode: $FE $FE, 512 data bytes, then 0 1 0 0
        ldx #0
:       lda command,x
        sta $DF10
        inx
        cpx #10
        bne :-
        expect $DF10, $FF, $FE, 4
        expect $DF10, $FF, $FE, 5
        expect $DF10, $FF, $02, 6
        expect $DF10, $FF, $07, 7
        expect $DF10, $FF, $0C, 8
        ldx #253                ; the other 509 data bytes: 253, then 256
:       lda $DF10
        dex
        bne :-
:       lda $DF10
        dex
        bne :-
        expect $DF10, $FF, $00, 9
        expect $DF10, $FF, $01, 10
        expect $DF10, $FF, $00, 11
        expect $DF10, $FF, $00, 12

        ; the BIOS hides itself after the unlock sequence; the code runs from RAM meanwhile
        lda #$3C
        sta $8000               ; a store reaches the RAM beneath
        ldx #ram_code_end - ram_code
:       lda ram_code - 1,x
        sta ram_code_at - 1,x
        dex
        bne :-
        jsr ram_code_at
        expect seen_control, $FF, $80, 13
        expect seen_control_later, $FF, $80, 14
        expect seen_roml, $FF, $3C, 15
        expect $8000, $FF, <cold, 16
        expect $DF11, $80, $00, 17
        jmp pass

; Copied to ram_code_at: it has no jump of its own, so it runs wherever it lies.
ram_code:
        lda #$55
        sta $DF13
        lda #$AA
        sta $DF13
        lda #$80
        sta $DF11               ; disabled
        lda $DF11
        sta seen_control
        lda #$01
        sta $DF11               ; ignored while disabled
        lda $DF11
        sta seen_control_later
        lda $8000
        sta seen_roml
        lda #$0A
        sta $DF13
        lda #$1C
        sta $DF13               ; enabled again
        rts
ram_code_end:

command:   .byte $FF, $51, $00, $00, $02, $00, $FF, $FF, $FF, $FF
ok_text:   .byte "MMC64 OK", 13, 0
fail_text: .byte "MMC64 FAIL ", 0

seen_control = $02A7
seen_control_later = $02A8
seen_roml = $02A9

        .res $A000 - *, $FF
