; start $1000
; A small tune for the tune player tests. init ($1000) starts voice 1 with a sawtooth at the song's
; note (song 1: 440 Hz, song 2: 660 Hz, song 3: 880 Hz on a PAL clock); play ($1003) counts its
; calls at $10F0 and raises the note by an octave at the 25th call.
.include "../../asm/loadaddr.inc"

SID_FREQ_LO = $D400
SID_FREQ_HI = $D401
SID_CTRL    = $D404
SID_AD      = $D405
SID_SR      = $D406
SID_VOLUME  = $D418
calls       = $10F0                     ; RAM beyond the image
freq        = $10F2

        jmp init
        jmp play

init:
        tax
        lda #0
        sta calls
        lda freq_lo,x
        sta freq
        sta SID_FREQ_LO
        lda freq_hi,x
        sta freq+1
        sta SID_FREQ_HI
        lda #$00
        sta SID_AD
        lda #$F0
        sta SID_SR
        lda #$21                        ; sawtooth, gate on
        sta SID_CTRL
        lda #$0F
        sta SID_VOLUME
        rts

play:
        inc calls
        lda calls
        cmp #25
        bne @done
        asl freq
        rol freq+1
        lda freq
        sta SID_FREQ_LO
        lda freq+1
        sta SID_FREQ_HI
@done:
        rts

; 440, 660 and 880 Hz at 985248 Hz: value = f * 16777216 / 985248.
freq_lo: .byte <7493, <11239, <14985
freq_hi: .byte >7493, >11239, >14985
