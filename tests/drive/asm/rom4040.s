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

mode = $10
byte = $11

PA_IDLE   = $1C                 ; NRFD ready, NDAC released
PA_LISTEN = $1E                 ; NRFD ready, NDAC held
PA_ATN    = $1F                 ; ATN acknowledged, ready for a byte
PA_TAKEN  = $19                 ; byte taken under ATN: NRFD held, NDAC released
PA_TAKEN_DATA = $18
PA_TALK   = $1C                 ; DAV and EOI released
PA_DAV    = $0C
PA_DAV_EOI = $04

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
        lda #PA_IDLE
        sta ctl_pa
        lda #$1F
        sta ctl_ddra
        lda #0
        sta ctl_ddrb

loop:   lda ctl_pa
        bpl no_atn
        jsr under_atn
        jmp loop
no_atn: lda mode
        cmp #2
        bne :+
        jmp talk
:       cmp #1
        bne loop
        lda ctl_pa
        and #$40
        bne loop
        lda #PA_TAKEN_DATA
        sta ctl_pa
:       lda ctl_pa
        bmi :+
        and #$40
        beq :-
:       lda #PA_LISTEN
        sta ctl_pa
        jmp loop

under_atn:
        lda #PA_ATN
        sta ctl_pa
next:   lda ctl_pa
        bpl atn_over
        and #$40
        bne next
        lda data_in
        eor #$FF
        sta byte
        lda #PA_TAKEN
        sta ctl_pa
:       lda ctl_pa
        and #$40
        beq :-
        lda #PA_ATN
        sta ctl_pa
        jsr command
        jmp next
atn_over:
        lda mode
        cmp #1
        beq :+
        lda #PA_IDLE
        sta ctl_pa
        rts
:       lda #PA_LISTEN
        sta ctl_pa
        rts

        .include "ieee_command.inc"

talk:   lda #PA_TALK
        sta ctl_pa
        ldy #0
send:   lda ctl_pa
        bmi talk_end
        lda ctl_pb
        bpl send                ; NRFD held: wait
        lda listing,y
        eor #$FF
        sta data_out
        ldx #PA_DAV
        cpy #LISTING_LEN - 1
        bne :+
        ldx #PA_DAV_EOI
:       stx ctl_pa
:       lda ctl_pa
        bmi talk_end
        bit ctl_pb
        bvc :-                  ; NDAC held: not accepted yet
        lda #PA_TALK
        sta ctl_pa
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
        lda #PA_IDLE
        sta ctl_pa
        jmp loop

        .include "ieee_listing.inc"

        .res $2FFA - (* - rom), $EA
        .word reset
        .word reset
        .word reset
