; IEEE-488 interface cartridge check: drives the cartridge's TPI at $DF00 as a controller does (ATN,
; LISTEN/TALK, secondary address, three-wire handshake of each byte) to read the directory of device 8,
; prints "NAME:" and the first file name in it, then writes that name into the SEQ file "FOUND" on the
; same device. Prints "DONE", or "TIMEOUT" when a handshake never completes.
        .include "../../asm/loadaddr.inc"
        .word basic_end         ; link to the next line
        .word 10                ; line number
        .byte $9E, "2061", 0    ; SYS 2061
basic_end:
        .word 0                 ; end of the program

chrout = $FFD2

tpi_pa   = $DF00
tpi_pb   = $DF01
tpi_ddra = $DF03
tpi_ddrb = $DF04

; Port A: bit 0 ATN as input, 1 talk, 3 ATN, 4 DAV, 5 EOI, 6 NDAC, 7 NRFD (lines active low).
TALK_DDRA   = $3B       ; talker: ATN, DAV, EOI and the direction bits out, NDAC and NRFD in
LISTEN_DDRA = $CB       ; listener: ATN, NDAC, NRFD and the direction bits out, DAV and EOI in
PA_NDAC = $40
PA_DAV  = $10
PA_EOI  = $20

ptr     = $FB           ; text pointer
quotes  = $02           ; quotes seen in the listing
namelen = $03
eoiflag = $04           ; non-zero: the next byte sent carries EOI
atnbits = $05           ; $00 while ATN is held, $08 once released
lastin  = $06           ; EOI seen on the byte just taken

        jmp main

; ---- talker side ---------------------------------------------------------------------------------

; Computer talks; ATN held (atnbits = 0) or released (8).
talk_mode:
        lda #$FF
        sta tpi_ddrb
        lda #$32
        ora atnbits
        sta tpi_pa
        lda #TALK_DDRA
        sta tpi_ddra
        rts

; Sends A with the handshake; EOI with it when eoiflag is set.
send_byte:
        eor #$FF
        sta tpi_pb
        lda #$22                ; DAV low, talk
        ldx eoiflag
        beq :+
        and #$DF                ; EOI low as well
:       ora atnbits
        sta tpi_pa
        ldx #0
        ldy #0
wait_accepted:
        lda tpi_pa
        and #PA_NDAC
        bne accepted
        dex
        bne wait_accepted
        dey
        bne wait_accepted
        jmp timeout
accepted:
        lda #$32                ; DAV and EOI released
        ora atnbits
        sta tpi_pa
        lda #$FF
        sta tpi_pb
        rts

; ATN held, then the bytes of the list at ptr (ended by 0) under it; ATN stays held.
attention:
        lda #0
        sta atnbits
        sta eoiflag
        jsr talk_mode
        ldy #0
:       lda (ptr),y
        beq :+
        sty namelen
        jsr send_byte
        ldy namelen
        iny
        bne :-
:       rts

release_atn:
        lda #8
        sta atnbits
        lda #$3A
        sta tpi_pa
        rts

; The text at ptr (ended by 0) as data bytes, EOI with the last.
send_text:
        ldy #0
:       lda #0
        sta eoiflag
        iny
        lda (ptr),y
        bne :+
        inc eoiflag
:       dey
        lda (ptr),y
        sty namelen
        jsr send_byte
        ldy namelen
        iny
        lda (ptr),y
        bne :--
        rts

; Ends with ATN let go (the port shows the bus's ATN again).
idle:
        lda #$3B
        sta tpi_pa
        rts

.macro point_at text
        lda #<text
        sta ptr
        lda #>text
        sta ptr+1
.endmacro

.macro under_atn bytes
        point_at bytes
        jsr attention
.endmacro

; ---- listener side -------------------------------------------------------------------------------

; Computer listens with NDAC and NRFD held, ATN still held; then ATN released.
listen_after_talk:
        lda #0
        sta tpi_ddrb
        lda #$00                ; listen, ATN low, NDAC and NRFD low
        sta tpi_pa
        lda #LISTEN_DDRA
        sta tpi_ddra
        lda #$08                ; ATN released
        sta tpi_pa
        rts

; Takes one byte into A; lastin non-zero when it came with EOI.
take_byte:
        lda #$88                ; ready for data (NRFD high), NDAC low
        sta tpi_pa
        ldx #0
        ldy #0
wait_dav:
        lda tpi_pa
        and #PA_DAV
        beq got_dav
        dex
        bne wait_dav
        dey
        bne wait_dav
        jmp timeout
got_dav:
        lda tpi_pa
        and #PA_EOI
        eor #PA_EOI
        sta lastin
        lda tpi_pb
        eor #$FF
        pha
        lda #$08                ; NRFD low: busy
        sta tpi_pa
        lda #$48                ; NDAC high: accepted
        sta tpi_pa
        ldx #0
        ldy #0
wait_dav_high:                  ; the talker lets DAV go before NDAC is pulled again
        lda tpi_pa
        and #PA_DAV
        bne dav_high
        dex
        bne wait_dav_high
        dey
        bne wait_dav_high
        jmp timeout
dav_high:
        lda #$08                ; NDAC low for the next byte
        sta tpi_pa
        pla
        rts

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
