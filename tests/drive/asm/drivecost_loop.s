; start $8000
; A 32 KB ROM of our own for a 1541 whose loop ends an instruction run where a chip's handler or the I flag asks it
; to. The test puts a probe device at $6000: a read of $6000 raises its IRQ, a read of $6001 acknowledges it, a
; store of n to $6000 arms its alarm n cycles on; the probe logs the drive's clock at each of them and when the alarm
; fires. RAM $0200 picks the program:
;   0  stores that arm the alarm, between plain instructions
;   1  reads that raise the IRQ, served at once (I clear)
;   2  reads that raise the IRQ under SEI, let in by CLI and by PLP
;   3  an IRQ handler that returns with the IRQ still raised every other time (RTI lets it in again)
;   4  INX at $D000 for ever (the test changes the drive's map under it)
        .include "../../asm/loadaddr.inc"

probe_raise = $6000
probe_ack   = $6001
probe_alarm = $6000
program     = $0200
countdown   = $10

rom:
        .res $4000, $EA         ; the code sits where a 1541's processor fetches straight from the ROM
reset:  sei
        ldx #$FF
        txs
        lda #2
        sta countdown
        ldx program
        lda entries_hi,x
        pha
        lda entries_lo,x
        pha
        ldx #0
        ldy #0
        rts

entries_lo:
        .byte <(arm-1), <(raise-1), <(held-1), <(again-1), <(spin-1)
entries_hi:
        .byte >(arm-1), >(raise-1), >(held-1), >(again-1), >(spin-1)

arm:    txa
        and #$1F
        sta probe_alarm         ; the alarm n cycles on (moved there when still armed)
        inx
        iny
        inx
        nop
        inx
        jmp arm

raise:  cli
:       lda probe_raise
        inx
        iny
        jmp :-

held:   sei
        lda probe_raise         ; held off by the I flag
        inx
        inx
        cli                     ; served after the next instruction
        inx
        inx
        inx
        sei
        lda probe_raise
        inx
        lda #$00
        pha
        plp                     ; I clear again: served after the next instruction
        inx
        iny
        jmp held

again:  cli
:       lda probe_raise
        inx
        jmp :-

spin = rom + $5000
        .res spin - *, $EA
        inx
        jmp spin

irq:    pha
        lda program
        cmp #3
        bne ack
        dec countdown
        bne back                ; returns with the IRQ raised
        lda #2
        sta countdown
ack:    lda probe_ack
back:   pla
        rti

        .res $7FFA - (* - rom), $EA
        .word reset             ; NMI
        .word reset             ; RESET
        .word irq               ; IRQ
