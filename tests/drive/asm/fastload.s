; A two-bit fast loader: drive code sent with M-W and started with M-E reads the disk's first file and sends each
; block over CLK and DATA in cycle-timed slots; the computer sums what arrives and prints "FASTLOAD" with the
; sums and the byte count. Any cycle off in either processor, the drive's VIA or the lines shows in the sums.
        .include "../../asm/basic_sys.inc"

SETLFS = $FFBA
SETNAM = $FFBD
OPEN   = $FFC0
CHKOUT = $FFC9
CHROUT = $FFD2
CLRCHN = $FFCC

ptr    = $FB                    ; source of the next M-W chunk
daddr  = $FD                    ; its address in the drive
r0     = $02                    ; the four raw reads of $DD00 for one byte
r1     = $03
r2     = $04
r3     = $05
res    = $06
sum1   = $07
sum2   = $08
count  = $09                    ; two bytes
last   = $0B                    ; index of the block's last byte
block  = $C000                  ; one block as the drive sends it

        ; The channel opens with "I0": the DOS reads the disk's ID, which the read jobs compare with every header.
        lda #2
        ldx #<init
        ldy #>init
        jsr SETNAM
        lda #15
        ldx #8
        ldy #15
        jsr SETLFS
        jsr OPEN

        .include "upload.inc"

        ; No interrupts and no bad lines while the slots are counted: the screen is blanked from the next frame.
        ; Five frames also give the DOS time to leave the bus and start the drive code.
        sei
        lda $D011
        and #$EF
        sta $D011
        ldx #5
:       lda $D011
        bpl :-
:       lda $D011
        bmi :-
        dex
        bne :--

        lda #0
        sta sum1
        sta sum2
        sta count
        sta count+1
nextblock:
        ldy #0
@get:   jsr getbyte
        sta block,y
        iny
        bne @get
        ldx #$FF
        lda block
        bne :+
        ldx block+1
:       stx last
        ldy #2
@sum:   lda block,y
        clc
        adc sum1
        sta sum1
        clc
        adc sum2
        sta sum2
        inc count
        bne :+
        inc count+1
:       cpy last
        beq :+
        iny
        bne @sum
:       lda block
        bne nextblock

        lda $D011
        ora #$10
        sta $D011
        cli
        ldx #0
:       lda message,x
        beq :+
        jsr CHROUT
        inx
        bne :-
:       lda sum2
        jsr hex
        lda sum1
        jsr hex
        lda #' '
        jsr CHROUT
        lda count+1
        jsr hex
        lda count
        jsr hex
        lda #13
        jmp CHROUT

hex:    pha
        lsr
        lsr
        lsr
        lsr
        jsr digit
        pla
        and #$0F
digit:  cmp #10
        bcc :+
        adc #6
:       adc #'0'
        jmp CHROUT

init:   .byte "I0"
message:
        .byte 13, "FASTLOAD ", 0
chunks: .byte (drive_end - drive_start + CHUNK - 1) / CHUNK

; One byte: wait for the drive to let DATA go, ask with CLK, and when the drive answers by pulling DATA, read the
; four bit pairs at fixed cycles from the cycle that saw the answer (C0); only the wait loop may cross a page. The drive puts a pair on the lines every
; 16 of its cycles from its answer; each read falls in the middle of its pair's slot.
; Sixteen cycles: keep the last read, then read the lines again on the last cycle.
.macro read kept
        sta kept
        nop
        nop
        nop
        bit $00
        lda $DD00
.endmacro

getbyte:
:       bit $DD00
        bpl :-
        lda #$13                ; CLK low: ready for a byte
        sta $DD00
:       bit $DD00               ; C0: the read that sees DATA low
        bmi :-
        lda #$03                ; let CLK go (written at C0+8)
        sta $DD00
        nop
        nop
        nop
        nop
        lda $DD00               ; read at C0+20
        read r0                 ; C0+36
        read r1                 ; C0+52
        read r2                 ; C0+68
        sta r3
        ; A released line reads 1: invert, then DATA (bit 7) is a pair's high bit and CLK (bit 6) its low bit.
        lda r3
        eor #$FF
        asl
        rol res
        asl
        rol res
        lda r2
        eor #$FF
        asl
        rol res
        asl
        rol res
        lda r1
        eor #$FF
        asl
        rol res
        asl
        rol res
        lda r0
        eor #$FF
        asl
        rol res
        asl
        rol res
        lda res
        rts

; ---- Drive code, run at $0500 -------------------------------------------------------------------
drive_image:
        .org $0500
drive_start:
        lda #0                  ; both lines free
        sta $1800
        lda #18                 ; the directory's first sector names the first file's first block
        sta $06
        lda #1
        sta $07
        jsr readjob
        lda $0303
        sta $06
        lda $0304
        sta $07
@block: jsr readjob
        sei
        ldy #0
@send:  lda $0300,y
        jsr sendbyte
        iny
        bne @send
        lda $0300
        beq @done
        sta $06
        lda $0301
        sta $07
        jmp @block
@done:  cli
        rts

; Reads the block named by $06/$07 into $0300 through the job queue, which the interrupt runs.
readjob:
        lda #$80
        sta $00
        cli
:       lda $00
        bmi :-
        sei
        rts

; Sixteen cycles: a pair's line value from memory onto the lines, written on the last cycle.
.macro slot value
        lda value
        nop
        nop
        nop
        nop
        sta $1800
.endmacro

; The line value of the byte's lowest pair not yet taken.
.macro pair value
        lda cur
        and #3
        tax
        lda pairs,x
        sta value
        lsr cur
        lsr cur
.endmacro

sendbyte:
        sta cur
        pair v0
        pair v1
        pair v2
        pair v3
:       lda $1800               ; wait for CLK low
        and #$04
        beq :-
        lda #$02                ; D0: answer with DATA low
        sta $1800
        slot v0                 ; D0+16
        slot v1                 ; D0+32
        slot v2                 ; D0+48
        slot v3                 ; D0+64
        lda #0
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        sta $1800               ; D0+80: both lines free again
        rts

; A pair's high bit goes on DATA ($02), its low bit on CLK ($08); the lines are pulled for a 1.
pairs:  .byte $00, $08, $02, $0A
cur:    .byte 0
v0:     .byte 0
v1:     .byte 0
v2:     .byte 0
v3:     .byte 0
drive_end:
        .reloc
