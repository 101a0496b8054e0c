; A BASIC program "10 SYS 2061" whose machine code changes the picture in every frame: three sprites move
; over the text (one behind it) and over each other, the text, its colours and the border change, the
; background changes for one line in the middle of the screen; the collision registers and their
; interrupt flags are read once a frame and shown in the bottom text row.
        .include "../../asm/basic_sys.inc"
        sei
        ldx #62
fill:   txa
        eor #$a5
        sta $0340,x             ; sprite data, pointer 13
        dex
        bpl fill
        lda #13
        sta $07f8
        sta $07f9
        sta $07fa
        lda #1
        sta $d027
        lda #2
        sta $d028
        lda #7
        sta $d029
        lda #$02                ; sprite 1 behind the text
        sta $d01b
        lda #100
        sta $d001
        lda #104
        sta $d003
        lda #160
        sta $d005
        lda #$07
        sta $d015
        ldx #0
text:   txa
        sta $0400,x
        sta $0500,x
        sta $0600,x
        sta $06e8,x
        inx
        bne text

frame:  lda $d012               ; the frame's work starts below the graphics
        cmp #250
        bne frame
        inc count
        lda count
        sta $d000               ; sprite 0 to the right, 1 to the left, 2 at half speed
        eor #$ff
        sta $d002
        lsr
        sta $d004
        lda count
        and #$0f
        sta $d020
        ldx count
        txa
        sta $0400+40*3,x
        sta $d800+40*4,x
        lda $d01e
        sta $0400+40*24
        lda $d01f
        sta $0401+40*24
        lda $d019
        and #$06
        sta $0402+40*24
        sta $d019               ; acknowledged
mid:    lda $d012               ; one line of another background
        cmp #150
        bne mid
        lda count
        and #$0f
        sta $d021
line:   lda $d012
        cmp #151
        bne line
        lda #6
        sta $d021
        jmp frame
count:  .byte 0
