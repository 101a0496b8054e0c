; Sends a 60-byte broadcast frame "KTR-TFE" through the Ethernet cartridge at $DE00 every ten jiffies; behind a
; BASIC line "10 SYS 2061".
.include "../../asm/basic_sys.inc"

rxtx    = $DE00                 ; frame data, low byte then high byte
txcmd   = $DE04
txlen   = $DE06
pointer = $DE0A
ppdata  = $DE0C
jiffy   = $A2

        ldx #$12                ; LineCTL ($0112): transmitter and receiver on
        ldy #$01
        jsr set_pointer
        lda #$C0
        sta ppdata
        lda #$00
        sta ppdata+1

frame:  lda #$C9                ; transmit after the whole frame
        sta txcmd
        lda #$00
        sta txcmd+1
        lda #60
        sta txlen
        lda #$00
        sta txlen+1
        ldx #$38                ; BusST ($0138): wait for Rdy4TxNOW
        ldy #$01
        jsr set_pointer
ready:  lda ppdata
        lda ppdata+1
        and #$01
        beq ready
        ldx #0
bytes:  lda packet,x
        sta rxtx
        lda packet+1,x
        sta rxtx+1
        inx
        inx
        cpx #60
        bne bytes

        ldx #10
tick:   lda jiffy
same:   cmp jiffy
        beq same
        dex
        bne tick
        jmp frame

set_pointer:
        stx pointer
        sty pointer+1
        rts

packet: .byte $FF, $FF, $FF, $FF, $FF, $FF      ; broadcast
        .byte $02, $00, $00, $00, $00, $01      ; source
        .byte $88, $B5                          ; a local experimental type
        .byte "KTR-TFE"
        .res 60 - 21, 0
