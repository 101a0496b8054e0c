; Plays a 440 Hz sawtooth on SID voice 1 at full volume and then waits forever (PAL: frequency 7492).
.include "../../asm/loadaddr.inc"

        sei
        ldx #$18
        lda #0
clear:  sta $D400,x         ; silence every register first
        dex
        bpl clear
        lda #$0F
        sta $D418           ; volume 15, no filter
        lda #<7492
        sta $D400
        lda #>7492
        sta $D401
        lda #$00
        sta $D405           ; attack 0, decay 0
        lda #$F0
        sta $D406           ; sustain 15, release 0
        lda #$21
        sta $D404           ; sawtooth, gate on
wait:   jmp wait
