; start $8000
; A 4 KB IEEE-488 interface cartridge ROM of our own: its cold start sets the machine up as the Kernal's
; reset would, points the Kernal's LOAD vector at a loader that fetches files of device 8 over the
; IEEE-488 bus (every other device keeps the Kernal's serial LOAD), and starts BASIC.
        .include "../../asm/loadaddr.inc"

ptr     = $FB           ; text pointer
namelen = $02A7
eoiflag = $02A8         ; non-zero: the next byte sent carries EOI
atnbits = $02A9         ; $00 while ATN is held, $08 once released
lastin  = $02AA         ; EOI seen on the byte just taken
savesp  = $02AB         ; the stack at the loader's entry, for a handshake that never completes
name    = $033C         ; the file name, ended by 0 (tape buffer)

status  = $90
eal     = $AE           ; where the next byte goes
secaddr = $B9
device  = $BA
fnlen   = $B7
fnadr   = $BB
memuss  = $C3           ; the caller's load address
loadvec = $0330
KERNAL_LOAD = $F4A5

        .org $8000
        .word cold, cold
        .byte $C3, $C2, $CD, $38, $30
cold:   sei
        jsr $FDA3               ; I/O
        jsr $FD50               ; RAM test and pointers
        jsr $FD15               ; vectors
        jsr $FF5B               ; screen editor
        lda #<ieee_load
        sta loadvec
        lda #>ieee_load
        sta loadvec+1
        cli
        jmp $E394               ; BASIC cold start

        .include "ieee_controller.inc"

; LOAD (A non-zero: VERIFY): a LOAD from device 8 over the bus, anything else the Kernal's way.
ieee_load:
        ldx device
        cpx #8
        bne serial
        cmp #0
        beq bus
serial: jmp KERNAL_LOAD
bus:    tsx
        stx savesp
        ldy #0
:       cpy fnlen
        beq :+
        lda (fnadr),y
        sta name,y
        iny
        bne :-
:       lda #0
        sta name,y
        sta atnbits
        ; OPEN 0 with the name, then TALK 8 on channel 0.
        under_atn listen_open0
        jsr release_atn
        lda name
        beq :+
        point_at name
        jsr send_text
:       under_atn unlisten
        jsr release_atn
        under_atn talk0
        jsr listen_after_talk
        jsr take_byte
        sta eal
        jsr take_byte
        sta eal+1
        lda secaddr
        bne next
        lda memuss              ; LOAD "name",8: where BASIC asked
        sta eal
        lda memuss+1
        sta eal+1
next:   lda lastin
        bne loaded
        jsr take_byte
        ldy #0
        sta (eal),y
        inc eal
        bne next
        inc eal+1
        jmp next
loaded: under_atn untalk_close0
        jsr release_atn
        jsr idle
        lda #0
        sta status
        ldx eal
        ldy eal+1
        clc
        rts

timeout:
        ldx savesp
        txs
        jsr idle
        lda #4                  ; FILE NOT FOUND
        sec
        rts

listen_open0:   .byte $28, $F0, 0
unlisten:       .byte $3F, 0
talk0:          .byte $48, $60, 0
untalk_close0:  .byte $5F, $28, $E0, $3F, 0

        .res $9000 - *, $FF
