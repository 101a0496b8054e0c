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

mode = $10                      ; 0 not addressed, 1 listener, 2 talker
byte = $11

; Port B bits 1, 2, 3 and 6 are outputs of the talker and inputs of the listener.
DDRB_LISTEN = $17
DDRB_TALK   = $59
PB_IDLE   = $4E                 ; listener, NRFD and NDAC released
PB_LISTEN = $4A                 ; listener ready: NRFD released, NDAC held
PB_ATN    = $4B                 ; ATN acknowledged, ready for a byte
PB_TAKEN  = $4D                 ; byte taken under ATN: NRFD held, NDAC released
PB_TAKEN_DATA = $4C             ; the same without ATN
PB_TALK   = $58                 ; talker, DAV and EOI released
PB_DAV    = $18                 ; talker, DAV held
PB_DAV_EOI = $10                ; talker, DAV and EOI held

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
        lda #PB_IDLE
        sta via_prb
        lda #DDRB_LISTEN
        sta via_ddrb

loop:   lda via_prb
        bpl no_atn
        jsr under_atn
        jmp loop
no_atn: lda mode
        cmp #2
        bne :+
        jmp talk
:       cmp #1
        bne loop
        ; listener: a data byte is taken and dropped
        lda via_prb
        and #$40
        bne loop
        lda #PB_TAKEN_DATA
        sta via_prb
:       lda via_prb
        bmi :+
        and #$40
        beq :-
:       lda #PB_LISTEN
        sta via_prb
        jmp loop

under_atn:
        lda #PB_ATN
        sta via_prb
next:   lda via_prb
        bpl atn_over
        and #$40
        bne next
        lda via_pra
        eor #$FF
        sta byte
        lda #PB_TAKEN
        sta via_prb
:       lda via_prb
        and #$40
        beq :-
        lda #PB_ATN
        sta via_prb
        jsr command
        jmp next
atn_over:
        lda mode
        cmp #1
        beq :+
        lda #PB_IDLE
        sta via_prb
        rts
:       lda #PB_LISTEN
        sta via_prb
        rts

        .include "ieee_command.inc"

talk:   lda #$FF
        sta via_ddra
        lda #PB_TALK
        sta via_prb
        lda #DDRB_TALK
        sta via_ddrb
        ldy #0
send:   lda via_prb
        bmi talk_end
        and #$02                ; NRFD released: the listeners are ready
        beq send
        lda listing,y
        eor #$FF
        sta via_pra
        ldx #PB_DAV
        cpy #LISTING_LEN - 1
        bne :+
        ldx #PB_DAV_EOI
:       stx via_prb
:       lda via_prb
        bmi talk_end
        and #$04                ; NDAC released: the byte was accepted
        beq :-
        lda #PB_TALK
        sta via_prb
        iny
        cpy #LISTING_LEN
        bne send
talk_end:
        lda #0
        sta mode
        sta via_ddra
        lda #PB_IDLE
        sta via_prb
        lda #DDRB_LISTEN
        sta via_ddrb
        jmp loop

        .include "ieee_listing.inc"

        .res $3FFA - (* - rom), $EA
        .word reset
        .word reset
        .word reset
