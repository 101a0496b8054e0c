; CIA interrupts inside instructions: for CIA1 (IRQ) and CIA2 (NMI), timer A and timer B, a one-shot timer
; is started with latch 2 + d (d = 0..15) right before a runway of instructions of known lengths, and the
; handler notes where in the runway the processor was when it took the interrupt (the stacked return
; address minus the runway's start). The four rows of 16 offsets are printed as hex:
;   "IA 0404..", "IB ...", "NA ...", "NB ..." (two hex digits per case), then "DONE".
; The display is off and the Kernal banked out while measuring, so that no bad line and no Kernal entry
; code adds cycles.
        .include "../../asm/basic_sys.inc"

LATCH0  = 2
CASES   = 16
chrout  = $FFD2

        jmp main

delay:    .byte 0
saved_sp: .byte 0
results:  .res 4 * CASES

; One row: cia = $DC00 or $DD00, treg = timer low register, creg = its control register, mask = its
; ICR bit, vector = $FFFE or $FFFA, row = index of the row in results.
.macro timer_row cia, treg, creg, mask, vector, row
        .local loop, runway, branch, after, handler, ack
        ldy #0
loop:   sty delay
        lda #<handler
        sta vector
        lda #>handler
        sta vector + 1
        lda #$7F
        sta cia + $0D
        lda cia + $0D
        lda #0
        sta cia + creg
        tya
        clc
        adc #LATCH0
        sta cia + treg
        lda #0
        sta cia + treg + 1
        lda #($80 | mask)
        sta cia + $0D
        tsx
        stx saved_sp
    .if vector = $FFFE
        cli
    .endif
        lda #$19                ; start, one shot, force load
        sta cia + creg
runway: nop                     ; +0   2 cycles
        nop                     ; +1   2
        nop                     ; +2   2
        nop                     ; +3   2
        lda $C000               ; +4   4
        inc $C000               ; +7   6
        clc                     ; +10  2
branch: bcc after               ; +11  3: taken, same page
after:  nop                     ; +13  2
        ldx #0                  ; +14  2
        nop                     ; +16  2
        nop                     ; +17  2
        nop                     ; +18  2
        nop                     ; +19  2
        nop                     ; +20  2
        nop                     ; +21  2
        nop                     ; +22  2
        nop                     ; +23  2
        lda #$FF                ; +24  no interrupt came
        ldy delay
        sta results + row * CASES, y
        jmp ack
        .assert >branch = >after, error, "the branch must stay within its page"
handler:
        tsx                     ; the stack holds P, PCL, PCH
        lda $0102, x
        sec
        sbc #<runway
        ldy delay
        sta results + row * CASES, y
ack:    lda cia + $0D           ; acknowledge
        ldx saved_sp
        txs
        sei
        ldy delay
        iny
        cpy #CASES
        beq :+
        jmp loop
:
.endmacro

main:   jsr measure_begin

        timer_row $DC00, $04, $0E, $01, $FFFE, 0
        timer_row $DC00, $06, $0F, $02, $FFFE, 1
        timer_row $DD00, $04, $0E, $01, $FFFA, 2
        timer_row $DD00, $06, $0F, $02, $FFFA, 3

        jsr measure_end
        jmp print_rows

        .include "../../asm/measure.inc"
labels: .byte "IINN", "ABAB"
