; A busy program for long window runs: eight sprites sweep across the screen, one a frame, while
; the SID plays a rising and falling tone on two voices and the border changes colour. It never
; returns; the frame pace comes from polling the raster line.
        .include "../../asm/basic_sys.inc"
        sei
        ldx #63                 ; sprite shape at $2000 (block 128): solid
        lda #$ff
fill:   sta $2000,x
        dex
        bpl fill
        ldx #7
setup:  lda #128
        sta $07f8,x             ; sprite pointers
        txa
        clc
        adc #2
        sta $d027,x             ; colours
        txa
        asl a
        asl a
        asl a
        asl a
        asl a
        sta xpos,x              ; spread across the line
        dex
        bpl setup
        ldx #7
ypos:   txa
        asl a
        asl a
        asl a
        asl a
        adc #60
        pha
        txa
        asl a
        tay
        pla
        sta $d001,y
        dex
        bpl ypos
        lda #$ff
        sta $d015               ; all sprites on
        lda #0
        sta $d017
        sta $d01d
        ldx #$18                ; clear the SID
        lda #0
sidclr: sta $d400,x
        dex
        bpl sidclr
        lda #$0f
        sta $d418               ; volume
        lda #$08
        sta $d403               ; pulse width
        lda #$09
        sta $d405               ; attack 0, decay 9
        sta $d40c
        lda #$f0
        sta $d406               ; sustain full
        sta $d40d
        lda #$41
        sta $d404               ; voice 1: pulse, gate
        lda #$11
        sta $d40b               ; voice 2: triangle, gate

frame:  lda $d012               ; wait for line 250 (the bottom border)
        cmp #250
        bne frame
        lda $d011
        bmi frame
        ldx #7                  ; move every sprite, each at its own speed
move:   txa
        lsr a
        adc #1
        clc
        adc xpos,x
        sta xpos,x
        txa
        asl a
        tay
        lda xpos,x
        sta $d000,y
        dex
        bpl move
        lda #0
        sta $d010
        inc tone                ; voice 1 rises, voice 2 falls
        lda tone
        sta $d401
        eor #$ff
        sta $d408
        lda tone
        and #$3f
        bne same
        inc $d020               ; a new border colour now and then
same:   lda $d012               ; leave line 250 before the next wait
        cmp #250
        beq same
        jmp frame

xpos:   .res 8
tone:   .byte 0
