; IEEE-488 interface cartridge check: drives the cartridge's TPI at $DF00 as a controller does (ATN,
; LISTEN/TALK, secondary address, three-wire handshake of each byte) to read the directory of device 8,
; prints "NAME:" and the first file name in it, then writes that name into the SEQ file "FOUND" on the
; same device. Prints "DONE", or "TIMEOUT" when a handshake never completes.
        .include "../../asm/basic_sys.inc"

chrout = $FFD2

ptr     = $FB           ; text pointer
quotes  = $02           ; quotes seen in the listing
namelen = $03
eoiflag = $04           ; non-zero: the next byte sent carries EOI
atnbits = $05           ; $00 while ATN is held, $08 once released
lastin  = $06           ; EOI seen on the byte just taken

        jmp main

        .include "ieee_controller.inc"

; ---- the check -----------------------------------------------------------------------------------

main:
        lda #0
        sta atnbits
        ; OPEN 0 "$" on device 8.
        under_atn listen_open0
        jsr release_atn
        point_at dollar
        jsr send_text
        under_atn unlisten
        jsr release_atn
        ; TALK 8, channel 0: the listing.
        under_atn talk0
        jsr listen_after_talk
        lda #0
        sta quotes
        sta namelen
        ldx #2                  ; the load address
skip_addr:
        txa
        pha
        jsr take_byte
        pla
        tax
        dex
        bne skip_addr
next_byte:
        lda lastin
        bne listing_done
        jsr take_byte
        cmp #'"'
        bne not_quote
        inc quotes
        jmp next_byte
not_quote:
        ldx quotes
        cpx #3                  ; between the third and fourth quote: the first file's name
        bne next_byte
        ldx namelen
        sta name,x
        inc namelen
        jmp next_byte
listing_done:
        ldx namelen
        lda #0
        sta name,x
        under_atn untalk_close0
        jsr release_atn
        jsr idle

        point_at name_text
        jsr print
        point_at name
        jsr print
        lda #13
        jsr chrout

        ; OPEN 1 "FOUND,S,W", the name as data, CLOSE 1.
        under_atn listen_open1
        jsr release_atn
        point_at found_file
        jsr send_text
        under_atn unlisten
        under_atn listen_data1
        jsr release_atn
        point_at name
        jsr send_text
        under_atn unlisten
        under_atn listen_close1
        jsr idle

        point_at done_text
        jsr print
        rts

print:
        ldy #0
:       lda (ptr),y
        beq :+
        jsr chrout
        iny
        bne :-
:       rts

timeout:
        jsr idle
        point_at timeout_text
        jsr print
        rts

listen_open0:   .byte $28, $F0, 0
listen_open1:   .byte $28, $F1, 0
listen_data1:   .byte $28, $61, 0
listen_close1:  .byte $28, $E1, $3F, 0
unlisten:       .byte $3F, 0
talk0:          .byte $48, $60, 0
untalk_close0:  .byte $5F, $28, $E0, $3F, 0
dollar:         .byte "$", 0
found_file:     .byte "FOUND,S,W", 0
name_text:      .byte "NAME:", 0
done_text:      .byte "DONE", 13, 0
timeout_text:   .byte "TIMEOUT", 13, 0
name:           .res 20
