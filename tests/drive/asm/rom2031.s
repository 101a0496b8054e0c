; start $C000
; A 16 KB ROM of our own for a 2031: through its IEEE VIA at $1800 it acknowledges ATN, takes the bytes
; under ATN as a listener, becomes the talker after a TALK of its own and sends one directory listing
; with EOI on the last byte, and as a listener takes (and drops) the data bytes of a LISTEN.
        .include "../../asm/loadaddr.inc"

via_prb  = $1800                ; 0 ATN ack, 1 NRFD, 2 NDAC, 3 EOI, 4 talk, 6 DAV, 7 ATN in
via_pra  = $1801
via_ddrb = $1802
via_ddra = $1803
via_pcr  = $180C

lines  = via_prb
bus_in = via_pra

mode = $10                      ; 0 not addressed, 1 listener, 2 talker
byte = $11

; Port B bits 1, 2, 3 and 6 are outputs of the talker and inputs of the listener.
DDRB_LISTEN = $17
DDRB_TALK   = $59
ST_IDLE   = $4E                 ; listener, NRFD and NDAC released
ST_LISTEN = $4A                 ; listener ready: NRFD released, NDAC held
ST_ATN    = $4B                 ; ATN acknowledged, ready for a byte
ST_TAKEN  = $4D                 ; byte taken under ATN: NRFD held, NDAC released
ST_TAKEN_DATA = $4C             ; the same without ATN
ST_TALK   = $58                 ; talker, DAV and EOI released
ST_DAV    = $18                 ; talker, DAV held
ST_DAV_EOI = $10                ; talker, DAV and EOI held

rom:
reset:  sei
        cld
        ldx #$FF
        txs
        lda #$0E                ; CA2 high: port B bit 0 is the ATN acknowledge
        sta via_pcr
        lda #0
        sta via_ddra
        sta mode
        lda #ST_IDLE
        sta lines
        lda #DDRB_LISTEN
        sta via_ddrb

        .include "ieee_listener.inc"

talk:   lda #$FF
        sta via_ddra
        lda #ST_TALK
        sta lines
        lda #DDRB_TALK
        sta via_ddrb
        ldy #0
send:   lda lines
        bmi talk_end
        and #$02                ; NRFD released: the listeners are ready
        beq send
        lda listing,y
        eor #$FF
        sta via_pra
        ldx #ST_DAV
        cpy #LISTING_LEN - 1
        bne :+
        ldx #ST_DAV_EOI
:       stx lines
:       lda lines
        bmi talk_end
        and #$04                ; NDAC released: the byte was accepted
        beq :-
        lda #ST_TALK
        sta lines
        iny
        cpy #LISTING_LEN
        bne send
talk_end:
        lda #0
        sta mode
        sta via_ddra
        lda #ST_IDLE
        sta lines
        lda #DDRB_LISTEN
        sta via_ddrb
        jmp loop

        .include "ieee_listing.inc"

        .res $3FFA - (* - rom), $EA
        .word reset
        .word reset
        .word reset
