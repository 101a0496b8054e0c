; start $D000
; A 12 KB ROM of our own for a 4040: through its RIOTs (data at $0200, control at $0280) it acknowledges
; ATN, takes the bytes under ATN as a listener, becomes the talker after a TALK of its own and sends one
; directory listing with EOI on the last byte, and as a listener takes (and drops) the data bytes.
        .include "../../asm/loadaddr.inc"

data_in   = $0200               ; RIOT1 port A: the bus byte
data_ddra = $0201
data_out  = $0202               ; RIOT1 port B: the drive's byte
data_ddrb = $0203
ctl_pa    = $0280               ; RIOT2 port A: 0 ATN ack, 1 NDAC out, 2 NRFD out, 3 EOI out, 4 DAV out,
ctl_ddra  = $0281               ;   5 EOI in, 6 DAV in, 7 ATN in
ctl_pb    = $0282               ; RIOT2 port B: 6 NDAC in, 7 NRFD in
ctl_ddrb  = $0283

lines  = ctl_pa
bus_in = data_in

mode = $10
byte = $11

ST_IDLE   = $1C                 ; NRFD ready, NDAC released
ST_LISTEN = $1E                 ; NRFD ready, NDAC held
ST_ATN    = $1F                 ; ATN acknowledged, ready for a byte
ST_TAKEN  = $19                 ; byte taken under ATN: NRFD held, NDAC released
ST_TAKEN_DATA = $18
ST_TALK   = $1C                 ; DAV and EOI released
ST_DAV    = $0C
ST_DAV_EOI = $04

rom:
reset:  sei
        cld
        ldx #$FF
        txs
        lda #0
        sta mode
        sta data_ddra
        lda #$FF
        sta data_out
        sta data_ddrb
        lda #ST_IDLE
        sta lines
        lda #$1F
        sta ctl_ddra
        lda #0
        sta ctl_ddrb

        .include "ieee_listener.inc"

talk:   lda #ST_TALK
        sta lines
        ldy #0
send:   lda lines
        bmi talk_end
        lda ctl_pb
        bpl send                ; NRFD held: wait
        lda listing,y
        eor #$FF
        sta data_out
        ldx #ST_DAV
        cpy #LISTING_LEN - 1
        bne :+
        ldx #ST_DAV_EOI
:       stx lines
:       lda lines
        bmi talk_end
        bit ctl_pb
        bvc :-                  ; NDAC held: not accepted yet
        lda #ST_TALK
        sta lines
        lda #$FF
        sta data_out
        iny
        cpy #LISTING_LEN
        bne send
talk_end:
        lda #0
        sta mode
        lda #$FF
        sta data_out
        lda #ST_IDLE
        sta lines
        jmp loop

        .include "ieee_listing.inc"

        .res $2FFA - (* - rom), $EA
        .word reset
        .word reset
        .word reset
