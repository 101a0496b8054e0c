; A BASIC program "10 SYS 2061" whose machine code switches the C64DTV's video extension on and has
; the DMA engine copy a message into the first screen line at the next frame start, waits for the
; copy, switches the extension off again and returns to BASIC.
        .include "../../asm/basic_sys.inc"
        lda #$01                ; extension on: $D300 is the DMA engine's
        sta $d03f
        ldx #$1e
set:    lda regs,x
        sta $d300,x
        dex
        bpl set
        lda #$4c                ; at frame start, destination and source forward
        sta $d31f
wait:   lda $d31f
        and #$01
        bne wait
        lda #$00                ; no more transfers, extension off
        sta $d31f
        sta $d03f
        rts

; Source: the message in RAM; destination: the screen at $0400; steps 1; the message's length.
regs:   .byte <message, >message, $40, $00, $04, $40, $01, $00, $01, $00, message_end - message, $00
        .byte $00,$00, $00,$00, $00,$00, $00,$00
        .res 11, 0
; "DTV DMA OK" in screen codes.
message:
        .byte $04, $14, $16, $20, $04, $0D, $01, $20, $0F, $0B
message_end:
