; Tune player driver: relocatable 6502 code placed in a free part of memory. The Kernal's reset
; finds the cartridge signature planted at $8000 and jumps here; the driver starts the tune's init
; routine and then calls its play routine from the raster or CIA 1 timer A interrupt.
;
; Parameter block (offsets from the base), filled in before every reset:
;   +0  JMP entry          +3  9 bytes saved from $8000-$8008
;   +12 tune (1-based)     +13 number of songs     +14 load address   +16 init   +18 play
;   +20 speed bits (LSB first)   +24 1 when PAL     +25 $01 value for play
;   +26 vectors for $0314 (IRQ), $0316 (BRK), $0318 (NMI)

VIC_CTRL1   = $D011
VIC_RASTER  = $D012
VIC_IRQ     = $D019
VIC_IRQ_EN  = $D01A
SID_VOLUME  = $D418
CIA1_TA_LO  = $DC04
CIA1_TA_HI  = $DC05
CIA1_ICR    = $DC0D
CIA1_CRA    = $DC0E
CIA2_ICR    = $DD0D
CART_SIG    = $8000
IRQ_VECTOR  = $0314

.segment "CODE"

base:
        jmp entry
saved:  .res 9, 0
tune:   .byte 0
songs:  .byte 0
load:   .word 0
init:   .word 0
play:   .word 0
speed:  .byte 0, 0, 0, 0
pal:    .byte 0
playcfg: .byte $36
vectors: .word irq, brk_handler, nmi_handler
        .res base + $20 - *, 0          ; the entry sits at +$20

entry:
        sei
        cld
        ; Silence and acknowledge every interrupt source.
        lda #0
        sta VIC_IRQ_EN
        lda VIC_IRQ
        sta VIC_IRQ
        lda #$7F
        sta CIA1_ICR
        sta CIA2_ICR
        lda CIA1_ICR
        lda CIA2_ICR

        ; Give the tune back what the signature covered.
        ldx #8
@restore:
        lda saved,x
        sta CART_SIG,x
        dex
        bpl @restore

        ; Our vectors, unless the tune itself covers them.
        lda load+1
        cmp #>$031A
        bcc @no_vectors
        bne @vectors
        lda load
        cmp #<$031A
        bcc @no_vectors
@vectors:
        ldx #5
@copy_vectors:
        lda vectors,x
        sta IRQ_VECTOR,x
        dex
        bpl @copy_vectors
@no_vectors:

        lda #$1B
        sta VIC_CTRL1
        lda #0
        sta VIC_RASTER
        ; Timer A at 60 Hz of either clock.
        ldx #$25
        ldy #$40
        lda pal
        bne @set_timer
        ldx #$95
        ldy #$42
@set_timer:
        stx CIA1_TA_LO
        sty CIA1_TA_HI
        lda #$0F
        sta SID_VOLUME

        ; Song index: tune - 1, or 0 when that is not below the number of songs.
        ldx tune
        dex
        cpx songs
        bcc @index_ok
        ldx #0
@index_ok:
        stx song_index

        ; The song's speed bit (index clipped to 31): set means CIA timer.
        txa
        cmp #32
        bcc @bit_ok
        lda #31
@bit_ok:
        pha
        lsr
        lsr
        lsr
        tay
        pla
        and #7
        tax
        lda speed,y
@shift:
        dex
        bmi @shifted
        lsr
        bpl @shift                      ; after a shift bit 7 is clear: always taken
@shifted:
        and #1
        bne @use_cia
        lda play+1
        beq @use_cia
        lda #$81
        sta VIC_IRQ_EN
        bne @source_set                 ; always
@use_cia:
        lda #$81
        sta CIA1_ICR
        lda #$01
        sta CIA1_CRA
@source_set:

        lda #$2F
        sta $00
        lda init+1
        jsr config_for
        sta $01
        lda song_index
        jsr call_init

        lda play+1
        beq @no_play
        jsr config_for
        sta playcfg
        lda #$36
        sta $01
@no_play:
        cli
@idle:
        jmp @idle

; The $01 value that shows RAM at the routine's address (A = its high byte), I/O kept where it can.
config_for:
        cmp #$E0
        bcs @kernal_area
        cmp #$D0
        bcs @io_area
        lda #$36
        rts
@kernal_area:
        lda #$35
        rts
@io_area:
        lda #$34
        rts

; JMP (abs) written as bytes: the assembler cannot check page crossing of a relocatable operand,
; and these words never cross one (the base is page-aligned).
call_init:
        .byte $6C
        .word init
call_play:
        .byte $6C
        .word play

; Entered through $0314 after the Kernal pushed A, X and Y.
irq:
        lda play+1
        beq @ack
        lda playcfg
        sta $01
        jsr call_play
        lda #$36
        sta $01
@ack:
        lda VIC_IRQ
        sta VIC_IRQ
        lda CIA1_ICR
restore_registers:
        pla
        tay
        pla
        tax
        pla
        rti

brk_handler:
        jmp restore_registers

nmi_handler:
        pha
        lda CIA2_ICR
        pla
        rti

song_index:
        .byte 0
