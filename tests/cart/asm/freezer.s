; start $8000
; One 8 KB bank of a freezer cartridge. Seen at $8000 it is a cartridge whose cold start prints a line and
; waits; seen at $E000 (the Ultimax mapping a freeze applies) its NMI handler writes FROZEN to the screen
; and the bytes read from the three addresses at $FFF0 below it, then waits. The test patches those
; addresses per cartridge type.
        .include "../../asm/loadaddr.inc"
        .include "cbm80_start.inc"
text:   .byte "FREEZER RUNS", 0
        .res $9000 - *, $EA

        .org $F000
nmi:    sei
        ldx #0
show:   lda frozen,x
        beq reads
        sta $0400,x
        inx
        bne show
reads:  ldx #0
        ldy #0
next:   lda probes,y
        sta $FB
        lda probes+1,y
        sta $FC
        sty $FD
        ldy #0
        lda ($FB),y
        sta $0428,x
        ldy $FD
        iny
        iny
        inx
        cpx #3
        bne next
hang:   jmp hang
irq:    rti
frozen: .byte 6, 18, 15, 26, 5, 14, 0   ; FROZEN in screen codes
        ; Page $1E and $1F of the bank, as the I/O windows show them: $D0 + n and $E0 + n.
        .res $FE00 - *, $EA
        .repeat 16, n
        .byte $D0 + n
        .endrepeat
        .res $FF00 - *, $EA
        .repeat 16, n
        .byte $E0 + n
        .endrepeat
        .res $FFF0 - *, $EA
probes: .word $8005, $8005, $8005
        .res $FFFA - *, $EA
        .word nmi, hang, irq
