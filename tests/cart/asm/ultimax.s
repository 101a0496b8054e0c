; start $E000
; An Ultimax cartridge's upper chip: no Kernal is visible, so it starts from its own reset vector, turns
; the screen on and copies the line (screen codes) that the ROML chip holds at $8000 to the screen.
        .include "../../asm/loadaddr.inc"
        .org $E000
        .res $F000 - *, $EA
reset:  sei
        ldx #$FF
        txs
        cld
        lda #$14                ; screen at $0400
        sta $D018
        lda #$1B                ; display on
        sta $D011
        ldx #0
copy:   lda $8000,x
        beq done
        sta $0400,x
        inx
        bne copy
done:   jmp done
nmi:    rti
        .res $FFFA - *, $EA
        .word nmi, reset, nmi
