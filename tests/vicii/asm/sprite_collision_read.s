; Sprite-sprite collisions read within the line: for each case (two sprites overlapping at an X
; position, hires, multicolour or x-expanded), 16 frames in which $D01E is read in the sprites' first
; line, one cycle later each time. Right after each read the program pulls CIA1 PB4 low, which latches
; the light pen: its X register tells in which cycle the read was made, whatever the raster wait's
; jitter. Per case one row "<letter>:" of 16 samples, each the light pen X and the value read as two
; hex digits apiece, then "DONE".
        .include "../../asm/basic_sys.inc"

chrout  = $FFD2
LINE    = 101               ; the sprites' first line (Y 100), not a bad line
SLIDE   = 60                ; the delay slide's length in bytes

        jmp main

; Per case: X low byte, $D010 bits, first sprite (0 or 6), $D01D, $D01C, data byte, base delay. The
; first case has no sprites (first sprite 8) and reads $D012 at the end of line LINE instead: where its
; value steps to the next line tells which light pen X belongs to a read in the line's cycle 0.
cases:
        .byte   0, $00, 8, $00, $00, $00, 44
        .byte  24, $00, 0, $00, $00, $FF,  0
        .byte 167, $00, 0, $00, $00, $55, 14
        .byte 167, $00, 0, $00, $03, $55, 14
        .byte 166, $00, 0, $03, $00, $55, 14
        .byte 165, $00, 0, $03, $03, $55, 14
        .byte  44, $C0, 6, $00, $00, $FF, 16
        .byte  48, $C0, 6, $C0, $C0, $FF, 16
CASES   = (* - cases) / 7
CALIBRATION = 0             ; the case that reads $D012

case:     .byte 0
sample:   .byte 0
first:    .byte 0
vec:      .word 0
results:  .res CASES * 32

main:   sei
        lda #$10                ; PB4 an output: the light pen line
        sta $DC03
        lda #$FF
        sta $DC01
        lda #0
        sta case
next_case:
        lda case
        asl
        asl
        asl
        sec
        sbc case                ; case * 7
        tax
        ; The sprites: both of the pair at X, the others off.
        lda cases + 2, x
        sta first
        lda #0
        sta $D015
        lda first
        cmp #8
        bne sprites
        lda #$12                ; the calibration: $D012 at the end of line 120
        sta read + 1
        lda #120
        sta wait_line + 1
        jmp samples
sprites:
        lda #$1E
        sta read + 1
        lda #LINE
        sta wait_line + 1
        ldy first
        tya
        asl
        tay                     ; register offset of the first sprite
        lda cases, x
        sta $D000, y
        sta $D002, y
        lda #100
        sta $D001, y
        sta $D003, y
        lda cases + 1, x
        sta $D010
        lda cases + 3, x
        sta $D01D
        lda cases + 4, x
        sta $D01C
        ldy first
        lda #$80
        sta $07F8, y
        lda #$81
        sta $07F9, y
        ; The data of both sprites ($2000 and $2040).
        lda cases + 5, x
        ldy #127
:       sta $2000, y
        dey
        bpl :-
        ldy first
        lda #$03
        cpy #0
        beq :+
        lda #$C0
:       sta $D015
samples:
        lda #0
        sta sample
next_sample:
        lda case
        asl
        asl
        asl
        sec
        sbc case
        tax
        lda cases + 6, x
        clc
        adc sample              ; cycles of delay
        sta vec
        lda #<(slide + SLIDE)
        sec
        sbc vec
        sta vec
        lda #>(slide + SLIDE)
        sbc #0
        sta vec + 1
        ; A frame: past the sprites, the latch emptied, then the sprites' first line.
        ldx #250
:       cpx $D012
        bne :-
        lda $D01E
wait_line:
        ldx #LINE
:       cpx $D012
        bne :-
        jmp (vec)
slide:  .res SLIDE, $C9         ; entered n bytes before its end: n + 3 cycles
        .byte $C5, $EA
read:   lda $D01E               ; the read
        ldy #$EF
        sty $DC01               ; 4 cycles later: the light pen latches
        ldy #$FF
        sty $DC01
        tay
        lda case
        asl
        asl
        asl
        asl
        asl                     ; case * 32
        sta vec
        lda sample
        asl
        ora vec
        tax
        tya
        sta results + 1, x
        lda $D013
        sta results, x
        inc sample
        lda sample
        cmp #16
        beq :+
        jmp next_sample
:       inc case
        lda case
        cmp #CASES
        beq :+
        jmp next_case
:       lda #0
        sta $D015
        sta $DC03
        cli

        ; The rows: "<letter>:" the 16 light pen X values, "<letter>=" the 16 values read.
        lda #0
        sta case
row:    lda #':'
        jsr print_row
        lda #'='
        jsr print_row
        inc case
        lda case
        cmp #CASES
        bne row
        lda #13
        jsr chrout
        lda #'D'
        jsr chrout
        lda #'O'
        jsr chrout
        lda #'N'
        jsr chrout
        lda #'E'
        jsr chrout
        lda #13
        jmp chrout

; One row of the case: A = ':' for the light pen X values, '=' for the values read.
print_row:
        pha
        lda #13
        jsr chrout
        lda case
        clc
        adc #'A'
        jsr chrout
        pla
        pha
        jsr chrout
        lda case
        asl
        asl
        asl
        asl
        asl
        tax
        pla
        cmp #':'
        beq :+
        inx
:       ldy #16
:       lda results, x
        jsr print_hex
        inx
        inx
        dey
        bne :-
        rts

print_hex:
        pha
        lsr
        lsr
        lsr
        lsr
        jsr print_digit
        pla
        and #$0F
print_digit:
        cmp #10
        bcc :+
        adc #6                  ; carry is set: 'A' - '0' - 10 - 1
:       adc #'0'
        jmp chrout
