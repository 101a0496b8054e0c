; Bytes both ways over the parallel cable: drive code sent with M-W and started with M-E waits for each byte the
; computer strobes onto the user port (CIA2 port B, PC2 into the drive's VIA1 CA1), reads it from VIA1 port A
; (which acknowledges on the computer's FLAG), and answers with the byte plus one, written with the CA2 handshake
; (FLAG again). The computer prints "PARALLEL" and the eight answers in hex.
        .include "../../asm/basic_sys.inc"

SETLFS = $FFBA
SETNAM = $FFBD
OPEN   = $FFC0
CHKOUT = $FFC9
CHROUT = $FFD2
CLRCHN = $FFCC

ptr       = $FB                 ; source of the next M-W chunk
daddr     = $FD                 ; its address in the drive
cia2_prb  = $DD01
cia2_ddrb = $DD03
cia2_icr  = $DD0D
COUNT     = 8

        lda #0
        jsr SETNAM
        lda #15
        ldx #8
        ldy #15
        jsr SETLFS
        jsr OPEN
        .include "upload.inc"

        sei
        ldx #5                  ; five frames for the DOS to leave the bus and start the drive code
:       lda $D011
        bpl :-
:       lda $D011
        bmi :-
        dex
        bne :--
        lda #$7F                ; no CIA2 interrupts: FLAG is polled
        sta cia2_icr
        lda cia2_icr
        ldx #0
send:   lda #$FF
        sta cia2_ddrb
        lda values,x
        sta cia2_prb            ; the write strobes PC2
:       lda cia2_icr            ; FLAG: the drive has read it
        and #$10
        beq :-
        lda #$00                ; let the drive's answer through
        sta cia2_ddrb
:       lda cia2_icr            ; FLAG: the answer is on the cable
        and #$10
        beq :-
        lda cia2_prb
        sta answers,x
        ldy #0                  ; give the drive time to clear the read's strobe
:       dey
        bne :-
        inx
        cpx #COUNT
        bne send
        cli

        ldy #0
:       lda title,y
        jsr CHROUT
        iny
        cpy #9
        bne :-
        ldx #0
print:  lda answers,x
        lsr
        lsr
        lsr
        lsr
        jsr hex
        lda answers,x
        and #$0F
        jsr hex
        lda #' '
        jsr CHROUT
        inx
        cpx #COUNT
        bne print
        lda #13
        jmp CHROUT

hex:    cmp #10
        bcc :+
        adc #6
:       adc #'0'
        jmp CHROUT

chunks: .byte (drive_end - drive_start + CHUNK - 1) / CHUNK
title:  .byte "PARALLEL "
values: .byte $00, $11, $22, $7F, $80, $A5, $FE, $FF
answers: .res COUNT

; ---- Drive code, run at $0500 -------------------------------------------------------------------
via1_pra  = $1801
via1_ddra = $1803
via1_pcr  = $180C
via1_ifr  = $180D

drive_image:
        .org $0500
drive_start:
        sei
        lda via1_pcr
        pha
        and #$F1
        ora #$0A                ; CA2 pulses on every port A access through register 1
        sta via1_pcr
        ldx #COUNT
@byte:  lda #$00                ; port A listens
        sta via1_ddra
        lda #$02
@wait:  bit via1_ifr            ; CA1: the computer strobed a byte
        beq @wait
        lda via1_pra            ; clears CA1 and acknowledges
        clc
        adc #1
        ldy #$FF
        sty via1_ddra
        sta via1_pra            ; the answer, with its handshake
        lda #$02
@read:  bit via1_ifr            ; the computer's read strobes once more
        beq @read
        sta via1_ifr
        dex
        bne @byte
        lda #$00
        sta via1_ddra
        pla
        sta via1_pcr
        cli
        rts
drive_end:
