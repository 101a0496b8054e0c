; An ICR read against a timer underflow: for CIA1 (IRQ) and CIA2 (NMI), timer A and timer B, a one-shot
; timer with its interrupt enabled is started with latch 2 + d (d = 0..15), and the ICR is read by an
; LDA whose read cycle lies 12 cycles after the control store's write cycle, so that the read moves from
; 7 cycles after the underflow to 8 cycles before it. The interrupt is then given 32 cycles to come.
; Per case two bytes: the value the LDA read, and the ICR as the handler found it with bit 6 set, or
; as a read after the wait finds it when no interrupt came. Printed as eight rows of 16 bytes:
;   "IV" "IA" (CIA1 timer A: value, after), "JV" "JA" (CIA1 timer B), "NV" "NA" (CIA2 timer A),
;   "MV" "MA" (CIA2 timer B), then "DONE".
        .include "../../asm/basic_sys.inc"

LATCH0  = 2
CASES   = 16
chrout  = $FFD2

        jmp main

delay:    .byte 0
value:    .byte 0
after:    .byte 0
results:  .res 8 * CASES

; One source: cia = $DC00 or $DD00, treg/creg its timer and control register, mask its ICR bit,
; vector $FFFE or $FFFA, row the index of its value row (the after row follows).
.macro icr_row cia, treg, creg, mask, vector, row
        .local loop, runway, handler, have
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
        sta after
        sta cia + creg
        tya
        clc
        adc #LATCH0
        sta cia + treg
        lda #0
        sta cia + treg + 1
        lda #($80 | mask)
        sta cia + $0D
    .if vector = $FFFE
        cli
    .endif
        lda #$19                ; start, one shot, force load: write cycle 0
        sta cia + creg
runway: nop                     ; 1-2
        nop                     ; 3-4
        nop                     ; 5-6
        nop                     ; 7-8
        lda cia + $0D           ; 9-12, the read in cycle 12
        sta value
        .repeat 16
        nop
        .endrepeat
        sei
        lda after
        bne have
        lda cia + $0D           ; no interrupt came: what is left
have:   ldy delay
        sta results + (row + 1) * CASES, y
        lda value
        sta results + row * CASES, y
        iny
        cpy #CASES
        beq :+
        jmp loop
handler:
        pha
        lda cia + $0D
        ora #$40
        sta after
        pla
        rti
:
.endmacro

main:   jsr measure_begin

        icr_row $DC00, $04, $0E, $01, $FFFE, 0
        icr_row $DC00, $06, $0F, $02, $FFFE, 2
        icr_row $DD00, $04, $0E, $01, $FFFA, 4
        icr_row $DD00, $06, $0F, $02, $FFFA, 6

        jsr measure_end
        ldx #0
row:    lda #13
        jsr chrout
        lda row_labels, x
        jsr chrout
        lda row_labels + 8, x
        jsr chrout
        lda #' '
        jsr chrout
        txa
        asl
        asl
        asl
        asl
        tay
        lda #CASES
        sta count
one:    lda results, y
        jsr print_hex
        iny
        dec count
        bne one
        inx
        cpx #8
        bne row
        lda #13
        jsr chrout
        ldx #0
:       lda done_text, x
        beq :+
        jsr chrout
        inx
        bne :-
:       rts

        .include "../../asm/measure.inc"
labels:     .byte "----", "----"    ; the frame's four-row printer is not used
row_labels: .byte "IIJJNNMM", "VAVAVAVA"
