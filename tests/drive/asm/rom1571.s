; start $8000
; A 32 KB ROM of our own for a 1571: the drive switches to 2 MHz and to side 1 through VIA1 port A, reads the
; track-0 sensor, then counts loop rounds in $10-$11 so a test can tell how fast the processor runs.
        .include "../../asm/loadaddr.inc"

via1_pa   = $1801
via1_ddra = $1803
count     = $10
sensor    = $12

rom:
reset:  sei
        ldx #$FF
        txs
        lda #0
        sta count
        sta count+1
        lda via1_pa             ; before the switch: bit 0 is the track-0 sensor
        sta sensor
        lda #$24                ; PA5 2 MHz, PA2 side 1
        sta via1_ddra
        sta via1_pa
loop:   inc count               ; 5 cycles
        bne loop                ; 3 cycles taken
        inc count+1
        jmp loop

        .res $7FFA - (* - rom), $EA
        .word reset             ; NMI
        .word reset             ; RESET
        .word reset             ; IRQ
