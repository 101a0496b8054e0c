; NMIs that meet a BRK or an IRQ sequence: CIA2's timer B (one shot, latch 2 + d, d = 0..15) raises the
; NMI around a BRK, and around an IRQ that CIA1's timer A raises at a fixed cycle. The NMI handler notes
; the stacked return address minus the runway's start and the stacked flags AND $14 (B and I). The rows
; are printed as hex, two digits per case: "NB" / "BF" (address / flags, BRK), "NI" / "IF" (address /
; flags, IRQ), then "DONE". The display is off and the Kernal banked out while measuring, so that no bad
; line and no Kernal entry code adds cycles.
        .include "../../asm/basic_sys.inc"

LATCH0   = 2
IRQ_LATCH = 12
CASES    = 16
chrout   = $FFD2

        jmp main

delay:    .byte 0
saved_sp: .byte 0
results:  .res 4 * CASES

; One case's set-up: vectors, both CIAs quiet, CIA2 timer B loaded with LATCH0 + delay and its interrupt
; enabled. The caller starts the timer.
.macro prepare brk_vector, nmi_handler
        lda #<brk_vector
        sta $FFFE
        lda #>brk_vector
        sta $FFFF
        lda #<nmi_handler
        sta $FFFA
        lda #>nmi_handler
        sta $FFFB
        lda #0
        sta $DC0E
        sta $DD0F
        lda #$7F
        sta $DC0D
        sta $DD0D
        lda $DC0D
        lda $DD0D
        lda delay
        clc
        adc #LATCH0
        sta $DD06
        lda #0
        sta $DD07
        lda #$82
        sta $DD0D
        tsx
        stx saved_sp
.endmacro

; The NMI handler of a row: stacked PC low minus the runway's start, stacked flags AND $14.
.macro note runway, row
        tsx
        lda $0102, x
        sec
        sbc #<runway
        ldy delay
        sta results + row * CASES, y
        lda $0101, x
        and #$14
        sta results + (row + 1) * CASES, y
.endmacro

; What a case notes when no NMI came.
.macro none row
        lda #$FF
        ldy delay
        sta results + row * CASES, y
        sta results + (row + 1) * CASES, y
.endmacro

; Ends a case: both chips acknowledged, the stack as before, the next delay.
.macro next_case loop
        lda $DC0D
        lda $DD0D
        ldx saved_sp
        txs
        sei
        ldy delay
        iny
        sty delay
        cpy #CASES
        beq :+
        jmp loop
:
.endmacro

main:   jsr measure_begin

; Row 0/1: a BRK four NOPs after the timer starts; its vector leads to a runway of NOPs at +$10.
        lda #0
        sta delay
brk_loop:
        prepare brk_run, brk_nmi
        lda #$19                ; start, one shot, force load
        sta $DD0F
brk_runway:
        nop                     ; +0
        nop                     ; +1
        nop                     ; +2
        nop                     ; +3
        brk                     ; +4, 7 cycles; returns to +6
        nop                     ; +5
        nop                     ; +6
        .res brk_runway + $10 - *, $EA
brk_run:
        .res 12, $EA            ; +$10 ...
        none 0
        jmp brk_done
brk_nmi:
        note brk_runway, 0
brk_done:
        next_case brk_loop

; Row 2/3: CIA1 timer A raises the IRQ at a fixed cycle of a runway of NOPs; its vector leads to a
; runway of NOPs at +$20.
        lda #0
        sta delay
irq_loop:
        prepare irq_run, irq_nmi
        lda #IRQ_LATCH
        sta $DC04
        lda #0
        sta $DC05
        lda #$81
        sta $DC0D
        cli
        lda #$19
        sta $DC0E               ; CIA1 timer A: 4 cycles before CIA2 timer B
        sta $DD0F
irq_runway:
        .res $20, $EA           ; +0 ...
irq_run:
        .res 12, $EA            ; +$20 ...
        none 2
        jmp irq_done
irq_nmi:
        note irq_runway, 2
irq_done:
        next_case irq_loop

        jsr measure_end
        jmp print_rows

        .include "../../asm/measure.inc"
labels: .byte "NBNI", "BFIF"
