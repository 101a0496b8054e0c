; start $8000
; A 32 KB ROM of our own for a 1581: it shows the memory map (8 KB of RAM without mirrors, the CIA at $4000 with
; its registers repeating every 16 bytes, the WD1770 at $6000 repeating every 4) and the CIA's port A inputs.
        .include "../../asm/loadaddr.inc"

cia_pra   = $4000
cia_ddra  = $4002
cia_tal   = $4004
wd_track  = $6001
result    = $0300               ; what the test reads back

rom:
reset:  sei
        ldx #$FF
        txs
        lda #$11                ; RAM: the two bytes must stay apart
        sta $0800
        lda #$22
        sta $1800
        lda $0800
        sta result+0            ; $11
        lda $1800
        sta result+1            ; $22
        lda #$41                ; PA0 side, PA6 LED as outputs
        sta cia_ddra
        lda #$40                ; LED on, side 0
        sta cia_pra
        lda cia_pra             ; jumpers in bits 3-4, disk change in bit 7
        sta result+2
        lda cia_ddra+$10        ; the CIA's mirror at $4012
        sta result+3            ; $41
        lda #$27
        sta wd_track            ; the track register
        lda wd_track+$1C        ; and its mirror at $601D
        sta result+4            ; $27
        lda $3000               ; nothing there: the page's own high byte
        sta result+5            ; $30
        lda #$A5
        sta result+6            ; done
idle:   jmp idle

        .res $7FFA - (* - rom), $EA
        .word reset
        .word reset
        .word reset
