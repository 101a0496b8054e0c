; start $8000
; One 8 KB bank of a freezer cartridge. Seen at $8000 it is a cartridge whose cold start prints a line and
; waits; seen at $E000 (the Ultimax mapping a freeze applies) its NMI handler writes FROZEN to the screen
; and the bytes read from the three addresses at $FFF0 below it, then waits. The test patches those
; addresses per cartridge type. When the byte at $FFF6 is not 0, the handler then writes it to $DE00 from
; a copy of itself in RAM (an Action Replay lets the computer's ROMs back for it) and saves the screen's
; first 43 bytes as FROZEN on device 8.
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
        lda release
        beq hang
        sta $FE
        ldx #saver_end - saver - 1
copy:   lda saver_rom,x
        sta saver,x
        dex
        bpl copy
        jmp saver
hang:   jmp hang
irq:    rti
frozen: .byte 6, 18, 15, 26, 5, 14, 0   ; FROZEN in screen codes
saver_rom:
        .org $0900              ; below $1000: RAM in the Ultimax mapping too
saver:  lda $FE
        sta $DE00
        lda #1                  ; SETLFS 1, 8, 0
        ldx #8
        ldy #0
        jsr $FFBA
        lda #name_end - name    ; SETNAM
        ldx #<name
        ldy #>name
        jsr $FFBD
        lda #$00                ; SAVE $0400-$042A
        sta $FB
        lda #$04
        sta $FC
        lda #$FB
        ldx #$2B
        ldy #$04
        jsr $FFD8
saved:  jmp saved
name:   .byte "FROZEN"
name_end:
saver_end:
        .org saver_rom + (saver_end - saver)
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
release: .byte 0
        .res $FFFA - *, $EA
        .word nmi, hang, irq
